// Stands in for the package reader until it is built: every package is refused.
#include <string.h>

#include "package/package.h"

int UPDATE_LoadFileStruct(const char *, FileTable *pstTable)
{
    memset(pstTable, 0, sizeof(*pstTable));
    return -1;
}
int UPDATE_UnpackFile(const char *, u32, u32, const char *) { return -1; }
int UPDATE_CheckCrc(u32, const char *) { return -1; }
int UPDATE_CalcPacketCrc(int, u32 *) { return -1; }
u32 UPDATE_CalcCrc(const unsigned char *, u32, u32 uCrc) { return uCrc; }
