// The package format: the sub-image table, copying a sub-image out, and the CRC-32 of the image
// data.
//
// Layout of a package (every integer an unsigned 32-bit little-endian word):
//      0  256 bytes   head: text, fields separated by '$'
//    256  1792 bytes  compatible-board list: board type names separated by '$'
//   2048  4 bytes     sub-image count N, 1 to 14
//   2052  N x 144     sub-image table (FileStruct records)
//   4096  to the end  image data, the only area the CRC covers
//
// The CRC is CRC-32/MPEG-2: polynomial 0x04C11DB7, most significant bit first, no reflection,
// initial register 0xFFFFFFFF, no final XOR ("123456789" gives 0x0376E6E7).
#ifndef UPDATE_PACKAGE_PACKAGE_H
#define UPDATE_PACKAGE_PACKAGE_H

#include <stdint.h>
#include <sys/types.h>

#include "update/update.h"

#define PACKAGE_HEAD_LEN 256
#define PACKAGE_LIST_LEN 1792
#define PACKAGE_LIST_OFFSET 256
#define PACKAGE_COUNT_OFFSET 2048
#define PACKAGE_TABLE_OFFSET 2052
#define PACKAGE_DATA_OFFSET 4096
#define PACKAGE_MAX_FILES 14
#define FILE_STRUCT_LEN 144
#define PACKAGE_IO_BUF_LEN (256 * 1024)  // the one buffer of a copy or a CRC pass
#define PACKAGE_CRC_INIT 0xFFFFFFFFu

// Reads up to ulLen bytes, continuing after short reads and interruptions until the file ends.
// The number of bytes read, or -1 on a read error.
ssize_t UPDATE_ReadFull(int iFd, void *pBuf, size_t ulLen);

// Opens a package for reading. The fetched package's fixed name (g_pstPaths->pszProgramBin) is
// opened without following a symlink: one planted there counts as no package, so a link to
// another file never has that file read as the package (nor its head logged). Any other path,
// such as a package in a local directory, is opened as it is, a link included. A descriptor, or
// -1 with errno set.
int UPDATE_OpenPackage(const char *pszBinFile);
// Reads the sub-image table of the package. 0 with pstTable filled (an allocated array owned by
// the caller, freed with free()); -1 with pstTable zeroed, the reason already reported.
// Entries the file does not supply (it ends inside the table) read as zero, that is as absent.
int UPDATE_LoadFileStruct(const char *pszBinFile, FileTable *pstTable);
// Copies exactly ulFileLength bytes from ulFileOffset of the package into a file created anew
// (an existing file or link at that path is removed first, never followed). 0, or -1 with the
// target removed when fewer bytes could be copied or anything failed.
int UPDATE_UnpackFile(const char *pszBinFile, u32 ulFileOffset, u32 ulFileLength,
                      const char *pszUnpackFileName);
// 0 when the CRC of the package's image data equals uCrcNum; -1 on a mismatch or any failure.
int UPDATE_CheckCrc(u32 uCrcNum, const char *pszBinFile);
// CRC of the image data read through iFd (from offset 4096 to the end). 0 with *puCrc set;
// -1 with *puCrc untouched.
int UPDATE_CalcPacketCrc(int iFd, u32 *puCrc);
// Feeds ulLen bytes through the CRC register uCrc and returns the new register. No I/O.
u32 UPDATE_CalcCrc(const unsigned char *pucBuf, u32 ulLen, u32 uCrc);

#endif
