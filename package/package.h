// The package format: the sub-image table, copying a sub-image out, and the CRC-32 of the image
// data.
#ifndef UPDATE_PACKAGE_PACKAGE_H
#define UPDATE_PACKAGE_PACKAGE_H

#include <stdint.h>

#include "update/update.h"

// Reads the sub-image table of the package. 0 with pstTable filled (an allocated array owned by
// the caller, freed with free()); -1 with pstTable zeroed.
int UPDATE_LoadFileStruct(const char *pszBinFile, FileTable *pstTable);
// Copies ulFileLength bytes from ulFileOffset of the package into a new file. 0 or -1.
int UPDATE_UnpackFile(const char *pszBinFile, u32 ulFileOffset, u32 ulFileLength,
                      const char *pszUnpackFileName);
// 0 when the CRC-32 of the package's image data equals uCrcNum; -1 otherwise.
int UPDATE_CheckCrc(u32 uCrcNum, const char *pszBinFile);
int UPDATE_CalcPacketCrc(int iFd, u32 *puCrc);
u32 UPDATE_CalcCrc(const unsigned char *pucBuf, u32 ulLen, u32 uCrc);

#endif
