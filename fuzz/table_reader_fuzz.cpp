// Fuzzes the sub-image table reader, the copy of each entry it yields and the CRC check. The
// input is the package file itself, kept in a memory file reached by its /proc path.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "package/package.h"

namespace {

int g_iPkgFd = -1;
char g_szPkgPath[64];
char g_szDir[] = "/tmp/fuzzpkg.XXXXXX";
char g_szTarget[64];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        return 1;
    }
    g_iPkgFd = memfd_create("package", 0);
    if (g_iPkgFd < 0 || mkdtemp(g_szDir) == nullptr) {
        abort();
    }
    snprintf(g_szPkgPath, sizeof(g_szPkgPath), "/proc/self/fd/%d", g_iPkgFd);
    snprintf(g_szTarget, sizeof(g_szTarget), "%s/out", g_szDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulLen)
{
    if (ftruncate(g_iPkgFd, 0) != 0 || pwrite(g_iPkgFd, pucData, ulLen, 0) != (ssize_t)ulLen) {
        abort();
    }

    FileTable stTable;
    if (UPDATE_LoadFileStruct(g_szPkgPath, &stTable) == 0) {
        if (stTable.ulCount < 1 || stTable.ulCount > PACKAGE_MAX_FILES ||
            stTable.pstEntries == nullptr) {
            abort();
        }
        for (u32 i = 0; i <= stTable.ulCount; ++i) {
            const FileStruct *pstEntry = UPDATE_GetFileEntry(&stTable, i);
            if ((pstEntry == nullptr) != (i == stTable.ulCount)) {
                abort();
            }
            if (pstEntry == nullptr) {
                break;
            }
            int iRet = UPDATE_UnpackFile(g_szPkgPath, pstEntry->ulFileOffset,
                                         pstEntry->ulFileLength, g_szTarget);
            // A copy either delivers the whole sub-image or leaves nothing behind.
            bool bInside = pstEntry->ulFileLength == 0 ||
                           (uint64_t)pstEntry->ulFileOffset + pstEntry->ulFileLength <= ulLen;
            if ((iRet == 0) != bInside || (iRet != 0 && access(g_szTarget, F_OK) == 0)) {
                abort();
            }
            unlink(g_szTarget);
        }
        free(stTable.pstEntries);
    } else if (stTable.pstEntries != nullptr || stTable.ulCount != 0) {
        abort();
    }

    (void)UPDATE_CheckCrc(0xFFFFFFFFu, g_szPkgPath);
    return 0;
}
