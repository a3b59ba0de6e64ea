#include "flash/update_image.h"

#include <stdio.h>

#include "custom/custom_archive.h"
#include "custom/language.h"
#include "flash/board.h"
#include "flash/busybox.h"
#include "flash/flash_writer.h"
#include "flash/mtd_misc.h"
#include "flash/write_steps.h"
#include "flash/second_stage.h"
#include "flash/slave_image.h"
#include "package/identity.h"
#include "package/package.h"
#include "platform/paths.h"
#include "update/log.h"
#include "update/runner.h"
#include "update/worker.h"

namespace {

// Offsets from slot 6's sub-image index: the package's own updater and its customisation archive.
#define UPDATER_IDX_OFFSET 3
#define CUSTOM_IDX_OFFSET 5
// Bits of a pass that writes a master-board image.
#define MASTER_IMAGE_BITS 0x3fu

const FileStruct *SlotEntry(const UpdateCtx *pstCtx, u32 ulSlot, u32 ulIdxOffset = 0)
{
    return UPDATE_GetFileEntry(&pstCtx->stFileTable, g_pstBoard->astSlot[ulSlot].ulFileIdx + ulIdxOffset);
}

// Unpacks and applies the customisation archive unless the pass writes u-boot. 0, or -1 when it
// cannot be unpacked; a failed load only is logged.
int ApplyCustomisation(const UpdateCtx *pstCtx, u32 ulType)
{
    const FileStruct *pstArchive = SlotEntry(pstCtx, BOARD_SLOT_ACTIVEX, CUSTOM_IDX_OFFSET);
    u32 ulLength = (pstArchive != nullptr) ? pstArchive->ulFileLength : 0;
    LOG_FILE("customization length: %d.", (int)ulLength);
    if (ulLength == 0 || (ulType & UPDATE_TYPE_UBOOT) != 0) {
        return 0;
    }
    LOG_FILE("update custom file.");
    if (UPDATE_UnpackFile(pstCtx->pszBinFile, pstArchive->ulFileOffset, ulLength, g_pstPaths->pszCustomZip) != 0) {
        LOG_FILE("update unpack custom file failed.");
        return UPDATE_ERR_FAIL;
    }
    LOG_FILE("update UPDATE_LoadCustom.");
    if (UPDATE_LoadCustom(g_pstPaths->pszCustomZip) != 0) {
        LOG_FILE("load custom failed.");
    }
    return 0;
}

// The configuration step: remount read-only, then erase. Neither result ends the pass.
void EraseConfig(const UpdateCtx *pstCtx, u32 ulType)
{
    const WriteStep *pstStep = &g_astMasterSteps[MASTER_STEP_NUM - 1];
    if (UPDATE_IsStepSelected(pstStep, ulType) == 0) {
        return;
    }
    LOG_BOTH("remount config mtd as read-only");
    char szCmd[EXEC_CMD_MAX_LEN];
    UPDATE_BuildRemountCmd(szCmd, sizeof(szCmd), UPDATE_IsBoardGroupA() != 0 && UPDATE_IsBoardGroupB() != 0);
    (void)FUNC_System(szCmd);
    LOG_BOTH("%s", pstStep->pszStart);
    const FileStruct *pstEntry = SlotEntry(pstCtx, pstStep->ulSlot);
    if (pstEntry == nullptr) {
        return;  // refused by the pass check already
    }
    UPDATE_LogFileEntry(pstEntry, false);
    (void)UPDATE_WriteStepEntry(pstCtx, pstStep, pstEntry);
}

// Everything of a pass after the road was chosen, when this program writes itself.
int RunNormalPath(UpdateCtx *pstCtx, u32 ulType)
{
    // Nothing is erased before every step of the pass is known to be able to run.
    int iRet = UPDATE_CheckPassWritable(pstCtx);
    if (iRet != 0) {
        return iRet;
    }

    UPDATE_UnlockMtd0();
    UPDATE_RecoverFlash();
    UPDATE_AdaptLanguage();

    iRet = UPDATE_ProvideBusybox();
    if (iRet != 0) {
        return iRet;
    }
    iRet = ApplyCustomisation(pstCtx, ulType);
    if (iRet != 0) {
        return iRet;
    }
    if ((ulType & MASTER_IMAGE_BITS) != 0) {
        UPDATE_KillJffs2Gc();
    }

    // Kernel, program, web/ActiveX and logo, u-boot; the configuration step comes last.
    iRet = UPDATE_RunWriteSteps(pstCtx, g_astMasterSteps, MASTER_STEP_NUM - 1);
    if (iRet != 0) {
        return iRet;
    }
    EraseConfig(pstCtx, ulType);
    return UPDATE_UpdateSlaveImage(pstCtx);
}

}  // namespace

void UPDATE_BuildRemountCmd(char *pszCmd, size_t ulSize, bool bJffs2)
{
    snprintf(pszCmd, ulSize, "mount -o remount,ro -t %s %s %s", bJffs2 ? "jffs2" : "yaffs2", g_pstPaths->pszMtdBlock3,
             g_pstPaths->pszRuntimeDir);
}

int UPDATE_UpdateImage(UpdateCtx *pstCtx, LinkPair *pstLink)
{
    pstLink->ulLinked = 0;
    u32 ulType = pstCtx->ulUpdateType;

    if (pstCtx->pstParam->usForceFlag != 1 && UPDATE_CheckCrc(pstCtx->uCrcNum, pstCtx->pszBinFile) != 0) {
        LOG_BOTH("update check crc failed.");
        UPDATE_RemoveTmpFiles();
        return UPDATE_ERR_CRC;
    }

    LOG_FILE("rm oem ");
    char szCmd[EXEC_CMD_MAX_LEN];
    snprintf(szCmd, sizeof(szCmd), "rm -rf %s", g_pstPaths->pszOemDir);
    int iRet = FUNC_System(szCmd);
    if (iRet != 0) {
        LOG_FILE("rm oem : %s failed.", szCmd);
        return iRet;
    }

    const FileStruct *pstUpdater = SlotEntry(pstCtx, BOARD_SLOT_ACTIVEX, UPDATER_IDX_OFFSET);
    if ((ulType & UPDATE_TYPE_REPLACE) != 0 && pstUpdater != nullptr && pstUpdater->ulFileLength != 0) {
        return UPDATE_RunSecondStage(pstCtx, pstUpdater, pstLink);
    }
    return RunNormalPath(pstCtx, ulType);
}
