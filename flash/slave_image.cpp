#include "flash/slave_image.h"

#include "flash/board.h"
#include "flash/flash_writer.h"
#include "flash/pass_check.h"
#include "flash/update_image.h"
#include "update/log.h"
#include "update/worker.h"

namespace {

// Beside g_astSlaveSteps, in its order: the texts of each step and the progress point after it
// (0: none).
struct SlaveText {
    const char *pszHeading;
    const char *pszFailure;
    u32 ulProgress;
};

const SlaveText s_astSlaveText[SLAVE_STEP_NUM] = {
    {"update slave uImage......", "update slave uImage failed.", 90},
    {"update slave program......", "update slave program failed.", 95},
    {"loading slave u-boot.bin....", "update uboot failed.", 0},
};

// Writes one slave image when the pass selects it. 0 when written or not selected.
int WriteSlave(const UpdateCtx *pstCtx, const WriteStep *pstStep, const SlaveText *pstText)
{
    if (UPDATE_IsStepSelected(pstStep, pstCtx->ulUpdateType) == 0) {
        return 0;
    }
    const ImageSlot *pstSlot = &g_pstBoard->astSlot[pstStep->ulSlot];
    const FileStruct *pstEntry = UPDATE_GetFileEntry(&pstCtx->stFileTable, pstSlot->ulFileIdx);
    if (pstEntry == nullptr) {
        // The pass check refuses such a pass before anything is written; never read past the table.
        return UPDATE_ERR_FAIL;
    }
    LOG_BOTH("%s", pstText->pszHeading);
    UPDATE_LogFileEntry(pstEntry, false);
    int iRet = UPDATE_WriteFlash(pstSlot->pszDev, pstCtx->pszBinFile, g_pstBoard->ulFlashKind, pstEntry->ulFileOffset,
                                 pstEntry->ulFileLength, pstEntry->ulFlashOffset);
    if (iRet != 0) {
        LOG_FILE("%s", pstText->pszFailure);
    }
    return iRet;
}

}  // namespace

int UPDATE_UpdateSlaveImage(UpdateCtx *pstCtx)
{
    for (u32 i = 0; i < SLAVE_STEP_NUM; i++) {
        int iRet = WriteSlave(pstCtx, &g_astSlaveSteps[i], &s_astSlaveText[i]);
        if (iRet != 0) {
            return iRet;
        }
        if (s_astSlaveText[i].ulProgress != 0) {
            UPDATE_ReportProgress(s_astSlaveText[i].ulProgress);
        }
    }
    return 0;
}
