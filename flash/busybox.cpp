#include "flash/busybox.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/sysctl.h"
#include "update/file_io.h"
#include "update/log.h"
#include "update/runner.h"

namespace {

#define COPY_BUF_LEN 65536

// Copies the whole of iSrc into iDst, continuing short writes. 0, or -1 with errno set.
int CopyAll(int iSrc, int iDst)
{
    static char s_acBuf[COPY_BUF_LEN];  // the worker is the only caller
    for (;;) {
        ssize_t lRead = read(iSrc, s_acBuf, sizeof(s_acBuf));
        if (lRead < 0 && errno == EINTR) {
            continue;
        }
        if (lRead <= 0) {
            return (int)lRead;
        }
        if (FUNC_WriteFull(iDst, s_acBuf, (size_t)lRead) != 0) {
            return -1;
        }
    }
}

// Copies the program to a new file beside the target, created exclusively (never through a
// planted name), makes it executable and renames it over the target. 0, or -1 with errno set.
int CopyProgram(const char *pszSelf, const char *pszTarget)
{
    char szTmp[EXEC_CMD_MAX_LEN];
    if (snprintf(szTmp, sizeof(szTmp), "%s.XXXXXX", pszTarget) >= (int)sizeof(szTmp)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int iSrc = open(pszSelf, O_RDONLY | O_CLOEXEC);
    if (iSrc < 0) {
        return -1;
    }
    int iDst = mkostemp(szTmp, O_CLOEXEC);
    if (iDst < 0) {
        int iErr = errno;
        close(iSrc);
        errno = iErr;
        return -1;
    }
    int iRet = CopyAll(iSrc, iDst);
    int iErr = errno;
    close(iSrc);
    if (iRet == 0 && fchmod(iDst, 0755) != 0) {
        iRet = -1;
        iErr = errno;
    }
    if (close(iDst) != 0 && iRet == 0) {
        iRet = -1;
        iErr = errno;
    }
    if (iRet == 0 && rename(szTmp, pszTarget) != 0) {
        iRet = -1;
        iErr = errno;
    }
    if (iRet != 0) {
        (void)unlink(szTmp);
        errno = iErr;
    }
    return iRet;
}

// Replaces whatever the target name holds by a symbolic link to pszSource. 0, or -1 with errno.
int LinkProgram(const char *pszSource, const char *pszTarget)
{
    if (unlink(pszTarget) != 0 && errno != ENOENT) {
        return -1;
    }
    return symlink(pszSource, pszTarget);
}

}  // namespace

int UPDATE_ProvideBusybox(void)
{
    const char *pszBusybox = g_pstPaths->pszBusybox;
    char szSelf[SELF_PATH_LEN];
    ssize_t lLen = g_pstSysCtl->pfnReadSelfPath(szSelf, sizeof(szSelf));
    // A path that filled the buffer may have been cut: name that, not a stale errno.
    int iSelfErr = (lLen < 0) ? errno : ENAMETOOLONG;
    bool bSelfRead = lLen >= 0 && lLen < (ssize_t)sizeof(szSelf);
    if (bSelfRead) {
        szSelf[lLen] = '\0';
    }

    // A second stage is the package's updater, put in place by the first stage: it stays.
    if (bSelfRead && strcmp(szSelf, pszBusybox) == 0 && access(pszBusybox, R_OK | X_OK) == 0) {
        return 0;
    }

    char szCmd[EXEC_CMD_MAX_LEN];
    int iRet;
    if (access(g_pstPaths->pszTmpUpdate, R_OK | X_OK) == 0) {
        snprintf(szCmd, sizeof(szCmd), "ln -s %s %s", g_pstPaths->pszTmpUpdate, pszBusybox);
        iRet = LinkProgram(g_pstPaths->pszTmpUpdate, pszBusybox);
    } else {
        if (!bSelfRead) {
            LOG_BOTH("read update link failed, error: %s", strerror(iSelfErr));
            return -1;
        }
        snprintf(szCmd, sizeof(szCmd), "cp  -f %s %s", szSelf, pszBusybox);
        iRet = CopyProgram(szSelf, pszBusybox);
    }
    if (iRet != 0) {
        int iErr = errno;
        LOG_BOTH("exec cmd %s failed", szCmd);
        LOG_FILE("%s: %s", pszBusybox, strerror(iErr));
        return -1;
    }
    return 0;
}
