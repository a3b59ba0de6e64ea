#include "flash/mtd_misc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "flash/board.h"
#include "flash/update_recover.h"
#include "platform/mtd.h"
#include "platform/paths.h"
#include "platform/sysctl.h"
#include "update/log.h"
#include "update/runner.h"

namespace {

#define MTD_LINE_LEN 512
#define MTD_CMD_LEN 512

bool IsNorBoard(void) { return g_pstBoard != nullptr && g_pstBoard->ulFlashKind == FLASH_KIND_NOR; }

void SignalApp(int iSignal, const char *pszApp)
{
    char szCmd[MTD_CMD_LEN];
    UPDATE_BuildSignalAppCmd(szCmd, sizeof(szCmd), iSignal, pszApp);
    (void)FUNC_System(szCmd);
}

// The register-level recovery with the display and core applications paused, so that neither
// touches the flash while the controller is driven directly. They are resumed whatever the
// recovery did, in the reverse order of their pause.
void RecoverWithAppsPaused(void)
{
    SignalApp(MTD_SIG_STOP, "guiagent");
    SignalApp(MTD_SIG_STOP, "core");
    (void)g_pstSysCtl->pfnUsleep(MTD_RECOVER_PAUSE_US);
    if (update_recover() != 0) {
        LOG_FILE("Failed to recover flash from update");
    }
    SignalApp(MTD_SIG_CONT, "core");
    SignalApp(MTD_SIG_CONT, "guiagent");
}

}  // namespace

void UPDATE_BuildKillJffs2GcCmd(char *pszCmd, size_t ulSize, int iMtd)
{
    snprintf(pszCmd, ulSize, "%s -9 jffs2_gcd_mtd%d", g_pstPaths->pszKillall, iMtd);
}

void UPDATE_BuildSignalAppCmd(char *pszCmd, size_t ulSize, int iSignal, const char *pszApp)
{
    snprintf(pszCmd, ulSize, "%s -%d %s", g_pstPaths->pszKillall, iSignal, pszApp);
}

int UPDATE_CountMtd(void)
{
    FILE *pFile = fopen(g_pstPaths->pszProcMtd, "r");
    if (pFile == nullptr) {
        int iErr = errno;
        LOG_BOTH("Failed to open %s", strerror(iErr));
        return 0;
    }
    // A line longer than the buffer comes in pieces; only a piece that starts with "mtd" counts.
    char szLine[MTD_LINE_LEN];
    int iCount = 0;
    while (fgets(szLine, sizeof(szLine), pFile) != nullptr) {
        if (strncmp(szLine, "mtd", 3) == 0) {
            iCount++;
        }
    }
    fclose(pFile);
    return iCount;
}

void UPDATE_KillJffs2Gc(void)
{
    int iCount = UPDATE_CountMtd();
    for (int i = 0; i < iCount; i++) {
        char szCmd[MTD_CMD_LEN];
        UPDATE_BuildKillJffs2GcCmd(szCmd, sizeof(szCmd), i);
        LOG_BOTH("kill cmd %s", szCmd);
        (void)FUNC_System(szCmd);
    }
}

void UPDATE_UnlockMtd0(void)
{
    if (!IsNorBoard()) {
        return;
    }
    const MtdOps *pstOps = g_pstMtdOps;
    int iFd = pstOps->pfnOpen(g_pstPaths->pszMtd0, O_RDWR, 0);
    if (iFd < 0) {
        int iErr = errno;
        LOG_BOTH("failed to open %s, error %s!", g_pstPaths->pszMtd0, strerror(iErr));
        return;
    }
    mtd_info_user stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    if (pstOps->pfnIoctl(iFd, MEMGETINFO, &stInfo) != 0) {
        int iErr = errno;
        LOG_BOTH("failed to get mtd info, error %s", strerror(iErr));
        pstOps->pfnClose(iFd);
        return;
    }
    erase_info_user stRange = {0, stInfo.size};
    if (pstOps->pfnIoctl(iFd, MEMUNLOCK, &stRange) != 0) {
        int iErr = errno;
        LOG_BOTH("failed to unlock flash, error %s", strerror(iErr));
        pstOps->pfnClose(iFd);
        return;
    }
    LOG_BOTH("unlock flash success!");
    pstOps->pfnClose(iFd);
}

void UPDATE_RecoverFlash(void)
{
    if (!IsNorBoard()) {
        return;
    }
    const MtdOps *pstOps = g_pstMtdOps;
    int iFd = pstOps->pfnOpen(g_pstPaths->pszMtd0, O_RDWR, 0);
    if (iFd < 0) {
        int iErr = errno;
        LOG_FILE("failed to open %s, error %s!", g_pstPaths->pszMtd0, strerror(iErr));
        return;
    }
    // errno is left as it is: on success the message carries whatever it already held.
    MtdRecoverArg stArg = {0, 0};
    int iRet = pstOps->pfnIoctl(iFd, MTD_REQ_RECOVER, &stArg);
    int iErr = errno;
    pstOps->pfnClose(iFd);
    if (iRet == 0) {
        LOG_FILE("succeed to recover flash from kernel error %s!", strerror(iErr));
        return;
    }
    LOG_FILE("failed to recover flash from kernel, try user recover error %s!", strerror(iErr));
    RecoverWithAppsPaused();
}
