/*
 * Builds device access in layers: single calls that retry on EINTR, loops that gather partial
 * transfers, and wrappers that end the process when the count is not reached. Open, seek and ioctl
 * call the table directly, without a retry. g_pstMtdOps must be set before they run, and its
 * functions must report errors through errno, as the messages and the retry read it.
 */
#include "flash/die.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/mtd.h"

namespace {

// exit, unlike _exit, runs the atexit handlers and flushes stdio, so progress text still buffered
// comes out.
[[noreturn]] void DieNow(void) { exit(1); }

}  // namespace

int FUNC_OpenOrDie3(const char *pszPath, int iFlags, mode_t uMode)
{
    int iFd = g_pstMtdOps->pfnOpen(pszPath, iFlags, uMode);
    if (iFd < 0) {
        fprintf(stderr, "update: can't open '%s' (error %s)\n", pszPath, strerror(errno));
        DieNow();
    }
    return iFd;
}

int FUNC_OpenOrDie(const char *pszPath, int iFlags) { return FUNC_OpenOrDie3(pszPath, iFlags, 0666); }

off_t FUNC_SeekOrDie(int iFd, u32 ulOffset, int iWhence)
{
    off_t lRet = g_pstMtdOps->pfnLseek(iFd, (off_t)ulOffset, iWhence);
    if (lRet == (off_t)-1) {
        if (iWhence == SEEK_SET) {
            fprintf(stderr, "update: lseek(%lu) (error %s)\n", (unsigned long)ulOffset, strerror(errno));
        } else {
            fprintf(stderr, "update: lseek (error %s)\n", strerror(errno));
        }
        DieNow();
    }
    return lRet;
}

ssize_t FUNC_SafeRead(int iFd, void *pBuf, size_t ulCount)
{
    ssize_t lRet;
    do {
        lRet = g_pstMtdOps->pfnRead(iFd, pBuf, ulCount);
    } while (lRet < 0 && errno == EINTR);
    return lRet;
}

ssize_t FUNC_SafeWrite(int iFd, const void *pBuf, size_t ulCount)
{
    ssize_t lRet;
    do {
        lRet = g_pstMtdOps->pfnWrite(iFd, pBuf, ulCount);
    } while (lRet < 0 && errno == EINTR);
    return lRet;
}

ssize_t FUNC_ReadAll(int iFd, void *pBuf, size_t ulCount)
{
    char *pcBuf = static_cast<char *>(pBuf);
    ssize_t lTotal = 0;
    while (ulCount > 0) {
        ssize_t lRet = FUNC_SafeRead(iFd, pcBuf, ulCount);
        if (lRet < 0) {
            // Bytes already read win over the error: if 4096 of 8192 arrive before a failure, the
            // result is 4096. Callers must compare with the count, not just test for -1.
            return lTotal > 0 ? lTotal : -1;
        }
        if (lRet == 0) {
            break;
        }
        pcBuf += lRet;
        lTotal += lRet;
        ulCount -= (size_t)lRet;
    }
    return lTotal;
}

ssize_t FUNC_WriteAll(int iFd, const void *pBuf, size_t ulCount)
{
    const char *pcBuf = static_cast<const char *>(pBuf);
    ssize_t lTotal = 0;
    while (ulCount > 0) {
        ssize_t lRet = FUNC_SafeWrite(iFd, pcBuf, ulCount);
        if (lRet < 0) {
            return lTotal > 0 ? lTotal : -1;
        }
        // Without this stop, a device that accepts nothing would keep the loop running forever.
        if (lRet == 0) {
            break;
        }
        pcBuf += lRet;
        lTotal += lRet;
        ulCount -= (size_t)lRet;
    }
    return lTotal;
}

void FUNC_ReadOrDie(int iFd, void *pBuf, size_t ulCount)
{
    if (ulCount == 0) {
        return;
    }
    // One comparison covers an error, a partial read and an early end of file, so the message
    // cannot name the cause.
    if (FUNC_ReadAll(iFd, pBuf, ulCount) != (ssize_t)ulCount) {
        fprintf(stderr, "update: short read\n");
        DieNow();
    }
}

void FUNC_WriteOrDie(int iFd, const void *pBuf, size_t ulCount)
{
    if (ulCount == 0) {
        return;
    }
    if (FUNC_WriteAll(iFd, pBuf, ulCount) != (ssize_t)ulCount) {
        fprintf(stderr, "update: short write\n");
        DieNow();
    }
}

int FUNC_IoctlOrDie(int iFd, unsigned long ulRequest, void *pArg)
{
    int iRet = g_pstMtdOps->pfnIoctl(iFd, ulRequest, pArg);
    if (iRet < 0) {
        fprintf(stderr, "update: ioctl %#x failed (error %s)\n", (unsigned)ulRequest, strerror(errno));
        DieNow();
    }
    return iRet;
}

void *FUNC_MallocOrDie(size_t ulSize)
{
    void *pBlock = malloc(ulSize);
    // malloc(0) may return null without having failed, so a zero size can give the caller a null
    // block.
    if (pBlock == nullptr && ulSize != 0) {
        fprintf(stderr, "update: out-of-memory\n");
        DieNow();
    }
    return pBlock;
}
