#include "platform/sysctl.h"

#include <fcntl.h>
#include <signal.h>
#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform/paths.h"

namespace {

unsigned RealSleep(unsigned uSeconds) { return sleep(uSeconds); }

void RealSync(void) { sync(); }

int RealSignalInit(int iSignal) { return kill(1, iSignal); }

int RealExecSelf(const char *pszPath, char *const argv[]) { return execv(pszPath, argv); }

ssize_t RealReadSelfPath(char *pszBuf, size_t ulSize)
{
    // readlink adds no NUL; the caller must terminate the text at the returned length.
    return readlink(g_pstPaths->pszSelfExe, pszBuf, ulSize);
}

int RealWriteRebootCtl(const char *pszText)
{
    int iFd = open(g_pstPaths->pszRebootCtl, O_WRONLY | O_CLOEXEC);
    if (iFd < 0) {
        return -1;
    }
    size_t ulLen = strlen(pszText);
    ssize_t lRet = write(iFd, pszText, ulLen);
    close(iFd);
    // A short write counts as failure too.
    return (lRet == (ssize_t)ulLen) ? 0 : -1;
}

time_t RealTime(void) { return time(nullptr); }

// nanosleep rather than usleep itself, which may refuse a second or more; a signal does not
// cut the pause short.
int RealUsleep(unsigned long ulMicroseconds)
{
    struct timespec stLeft = {(time_t)(ulMicroseconds / 1000000ul), (long)(ulMicroseconds % 1000000ul) * 1000L};
    while (nanosleep(&stLeft, &stLeft) != 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

const SysCtl g_stRealSysCtl = {
    RealSleep, RealSync, RealSignalInit, RealExecSelf, RealReadSelfPath, RealWriteRebootCtl, RealTime, RealUsleep,
};

const SysCtl *g_pstSysCtl = &g_stRealSysCtl;
