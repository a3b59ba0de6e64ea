#define UPDATE_LOG_MODULE "update_comm"

#include "flash/update_comm.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flash/board.h"
#include "flash/update_image.h"
#include "update/log.h"

const char *const g_apszImageName[IMAGE_NAME_NUM] = {
    "uImage.bin", "Program.bin", "Uboot.bin", "Config.bin", "Bootlog.bin", "Activex.bin", "Update.bin", "Oem.bin",
};

const PassSteps g_stRealPassSteps = {UPDATE_UpdateImage};
const PassSteps *g_pstPassSteps = &g_stRealPassSteps;

namespace {

#define PASS_BIT_NUM 11  // image bits 0 to 10 can select a pass

// Names of the slave-image passes (bits 8 to 10), which no built-in board can select.
const char *const s_apszSlaveImageName[PASS_BIT_NUM - IMAGE_NAME_NUM] = {
    "SlaveUboot.bin", "SlaveKernel.bin", "SlaveProgram.bin",
};

const char *PassName(u32 ulBit)
{
    return (ulBit < IMAGE_NAME_NUM) ? g_apszImageName[ulBit] : s_apszSlaveImageName[ulBit - IMAGE_NAME_NUM];
}

int RunPass(UpdateCtx *pstCtx, u32 ulType, const char *pszName)
{
    pstCtx->ulUpdateType = ulType;
    pstCtx->pszImageName = pszName;
    int iRet = UPDATE_UpdateByType(pstCtx);
    if (iRet != 0) {
        LOG_BOTH("update %s failed! ulRet=%d", pszName, iRet);
    }
    return iRet;
}

}  // namespace

int UPDATE_UpdateAll(UpdateCtx *pstCtx)
{
    u32 ulSelection = pstCtx->pstParam->usUpdateType & ~(u32)UPDATE_TYPE_REPLACE;

    if (((ulSelection ^ g_pstBoard->ulUpdateMask) & UPDATE_TYPE_ALL) == 0) {
        ulSelection &= ~(u32)UPDATE_TYPE_ALL;
        int iRet = RunPass(pstCtx, UPDATE_TYPE_ALL, ALL_IMAGE_NAME);
        if (iRet != 0) {
            return iRet;
        }
    }

    for (u32 ulBit = 0; ulBit < PASS_BIT_NUM; ulBit++) {
        if ((ulSelection & (1u << ulBit)) == 0) {
            continue;
        }
        int iRet = RunPass(pstCtx, 1u << ulBit, PassName(ulBit));
        if (iRet != 0) {
            return iRet;
        }
    }
    return 0;
}

int UPDATE_UpdateByType(UpdateCtx *pstCtx)
{
    u32 ulType = pstCtx->ulUpdateType;
    LinkPair stLink;
    memset(&stLink, 0, sizeof(stLink));

    if (ulType == UPDATE_TYPE_ALL) {
        ulType = g_pstBoard->ulUpdateMask & UPDATE_TYPE_ALL;
    }
    if ((pstCtx->pstParam->usUpdateType & UPDATE_TYPE_REPLACE) != 0) {
        ulType |= UPDATE_TYPE_REPLACE;
    }
    pstCtx->ulUpdateType = ulType;

    int iRet = g_pstPassSteps->pfnUpdateImage(pstCtx, &stLink);
    if (stLink.ulLinked != 0) {
        UPDATE_RestoreHardLink(&stLink);
    }
    return iRet;
}

int UPDATE_CreateHardLink(LinkPair *pstLink)
{
    if (unlink(pstLink->szLinkPath) != 0 && errno != ENOENT) {
        int iErr = errno;
        LOG_BOTH("failed to create hard link %s for %s, error %s", pstLink->szLinkPath, pstLink->szBinPath,
                 strerror(iErr));
        return -1;
    }
    if (link(pstLink->szBinPath, pstLink->szLinkPath) != 0) {
        int iErr = errno;
        LOG_BOTH("failed to create hard link %s for %s, error %s", pstLink->szLinkPath, pstLink->szBinPath,
                 strerror(iErr));
        return -1;
    }
    LOG_FILE("create hard link %s success", pstLink->szLinkPath);
    return 0;
}

void UPDATE_RestoreHardLink(const LinkPair *pstLink)
{
    // rename(2) between two names of one file does nothing and leaves both: the second name
    // would outlive the pass. Then the package's own name is still right and the link goes.
    struct stat stLinkStat;
    struct stat stBinStat;
    if (stat(pstLink->szLinkPath, &stLinkStat) == 0 && stat(pstLink->szBinPath, &stBinStat) == 0 &&
        stLinkStat.st_dev == stBinStat.st_dev && stLinkStat.st_ino == stBinStat.st_ino) {
        if (unlink(pstLink->szLinkPath) != 0) {
            int iErr = errno;
            LOG_FILE("failed to remove %s, error: %s", pstLink->szLinkPath, strerror(iErr));
        }
        return;
    }
    if (rename(pstLink->szLinkPath, pstLink->szBinPath) != 0) {
        int iErr = errno;
        LOG_FILE("failed to rename %s to %s, error: %s", pstLink->szLinkPath, pstLink->szBinPath, strerror(iErr));
    }
}
