#include "flash/write_steps.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "flash/board.h"
#include "flash/flash_writer.h"
#include "package/package.h"
#include "platform/mtd.h"
#include "platform/paths.h"
#include "update/log.h"
#include "update/runner.h"
#include "update/worker.h"

const WriteStep g_astMasterSteps[MASTER_STEP_NUM] = {
    {"uImage", UPDATE_TYPE_UIMAGE, BOARD_SLOT_KERNEL, WRITE_STEP_NO_ROW, 1, 0,
     "update uImage......", "update uImage failed.", 60, 1},
    {"program", UPDATE_TYPE_PROGRAM, BOARD_SLOT_PROGRAM, WRITE_STEP_NO_ROW, 1, 0,
     "update program......", "update program failed.", 70, 0},
    {"web oem activex & logo", UPDATE_TYPE_ACTIVEX, BOARD_SLOT_ACTIVEX, WRITE_STEP_NO_ROW, 0, 0,
     "update web oem activex & logo......", nullptr, 80, 0},
    {"u-boot", UPDATE_TYPE_UBOOT, BOARD_SLOT_UBOOT, WRITE_STEP_NO_ROW, 1, 0,
     "loading u-boot.bin....", "update uboot failed.", 85, 0},
    // Remounted read-only first, then only erased; no progress point follows.
    {"config", UPDATE_TYPE_CONFIG, BOARD_SLOT_CONFIG, WRITE_STEP_NO_ROW, 0, 1,
     "loading config....", nullptr, 0, 0},
};

const WriteStep g_astSlaveSteps[SLAVE_STEP_NUM] = {
    {"slave uImage", UPDATE_TYPE_UIMAGE | UPDATE_TYPE_SLAVE_KERNEL, BOARD_SLOT_SLAVE_KERNEL, PART_ROW_KERNEL_SLAVE,
     1, 0, "update slave uImage......", "update slave uImage failed.", 90, 0},
    {"slave program", UPDATE_TYPE_PROGRAM | UPDATE_TYPE_SLAVE_PROGRAM, BOARD_SLOT_SLAVE_PROGRAM,
     PART_ROW_PROGRAM_SLAVE, 1, 0, "update slave program......", "update slave program failed.", 95, 0},
    {"slave u-boot", UPDATE_TYPE_UBOOT | UPDATE_TYPE_SLAVE_UBOOT, BOARD_SLOT_SLAVE_UBOOT, PART_ROW_UBOOT_SLAVE, 1, 0,
     "loading slave u-boot.bin....", "update uboot failed.", 0, 0},
};

namespace {

#define REASON_LEN 256

// What one device offers: its size, and on NAND the bytes of its good blocks.
struct DevSpace {
    u32 ulSize;
    unsigned long long ullGoodBytes;
};

// Reads the device's geometry (and on NAND counts its good blocks). 0, or -1 with the reason.
int ReadDevSpace(const char *pszDev, bool bNand, DevSpace *pstSpace, char *pszReason)
{
    int iFd = g_pstMtdOps->pfnOpen(pszDev, O_RDONLY | O_CLOEXEC, 0);
    if (iFd < 0) {
        int iErr = errno;
        snprintf(pszReason, REASON_LEN, "%s cannot be opened: %s", pszDev, strerror(iErr));
        return -1;
    }
    int iRet = 0;
    mtd_info_user stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    if (g_pstMtdOps->pfnIoctl(iFd, MEMGETINFO, &stInfo) != 0) {
        int iErr = errno;
        snprintf(pszReason, REASON_LEN, "the geometry of %s cannot be read: %s", pszDev, strerror(iErr));
        iRet = -1;
    }
    pstSpace->ulSize = stInfo.size;
    pstSpace->ullGoodBytes = stInfo.size;
    if (iRet == 0 && bNand && stInfo.erasesize != 0) {
        pstSpace->ullGoodBytes = 0;
        for (u32 ulBlock = 0; ulBlock < stInfo.size / stInfo.erasesize; ulBlock++) {
            loff_t llOffset = (loff_t)ulBlock * stInfo.erasesize;
            int iBad = g_pstMtdOps->pfnIoctl(iFd, MEMGETBADBLOCK, &llOffset);
            if (iBad < 0 && errno != EOPNOTSUPP) {
                int iErr = errno;
                snprintf(pszReason, REASON_LEN, "the bad-block query of %s failed: %s", pszDev, strerror(iErr));
                iRet = -1;
                break;
            }
            if (iBad <= 0) {
                pstSpace->ullGoodBytes += stInfo.erasesize;  // a device without the query has no bad blocks
            }
        }
    }
    g_pstMtdOps->pfnClose(iFd);
    return iRet;
}

// Checks one selected step. 0, or -1 with the reason.
int CheckStep(const UpdateCtx *pstCtx, const WriteStep *pstStep, unsigned long long ullPackageSize, char *pszReason)
{
    const ImageSlot *pstSlot = &g_pstBoard->astSlot[pstStep->ulSlot];
    if (pstSlot->pszDev == nullptr) {
        snprintf(pszReason, REASON_LEN, "the board has no device for it");
        return -1;
    }
    const FileStruct *pstEntry = UPDATE_GetFileEntry(&pstCtx->stFileTable, pstSlot->ulFileIdx);
    if (pstEntry == nullptr) {
        snprintf(pszReason, REASON_LEN, "sub-image %lu is not in the package's table of %lu",
                 (unsigned long)pstSlot->ulFileIdx, (unsigned long)pstCtx->stFileTable.ulCount);
        return -1;
    }
    if (pstStep->ulEraseOnly != 0) {
        return 0;
    }
    if (pstEntry->ulFileLength == 0) {
        if (pstStep->ulRequired != 0) {
            snprintf(pszReason, REASON_LEN, "the package holds no such image (length 0)");
            return -1;
        }
        return 0;  // skipped when the pass writes
    }
    if (pstEntry->ulFileOffset < PACKAGE_DATA_OFFSET) {
        snprintf(pszReason, REASON_LEN, "its offset %lu lies before the image data at %d",
                 (unsigned long)pstEntry->ulFileOffset, PACKAGE_DATA_OFFSET);
        return -1;
    }
    unsigned long long ullEnd = (unsigned long long)pstEntry->ulFileOffset + pstEntry->ulFileLength;
    if (ullEnd > ullPackageSize) {
        snprintf(pszReason, REASON_LEN, "offset %lu and length %lu end past the %llu bytes of the package",
                 (unsigned long)pstEntry->ulFileOffset, (unsigned long)pstEntry->ulFileLength, ullPackageSize);
        return -1;
    }

    bool bNor = g_pstBoard->ulFlashKind == FLASH_KIND_NOR;
    const char *pszDev = bNor ? g_pstPaths->pszMtd0 : pstSlot->pszDev;
    DevSpace stSpace;
    if (ReadDevSpace(pszDev, !bNor, &stSpace, pszReason) != 0) {
        return -1;
    }
    if (bNor) {
        unsigned long long ullFlashEnd = (unsigned long long)pstEntry->ulFlashOffset + pstEntry->ulFileLength;
        if (ullFlashEnd > stSpace.ulSize) {
            snprintf(pszReason, REASON_LEN, "flash offset %lu and length %lu end past the %lu bytes of %s",
                     (unsigned long)pstEntry->ulFlashOffset, (unsigned long)pstEntry->ulFileLength,
                     (unsigned long)stSpace.ulSize, pszDev);
            return -1;
        }
    } else if (pstEntry->ulFileLength > stSpace.ullGoodBytes) {
        snprintf(pszReason, REASON_LEN, "length %lu exceeds the %llu bytes of good blocks of %s",
                 (unsigned long)pstEntry->ulFileLength, stSpace.ullGoodBytes, pszDev);
        return -1;
    }
    return 0;
}

// Checks the selected steps of one table. 0, or -1 after the message.
int CheckSteps(const UpdateCtx *pstCtx, const WriteStep *pstSteps, size_t ulCount, unsigned long long ullPackageSize)
{
    for (size_t i = 0; i < ulCount; i++) {
        if (UPDATE_IsStepSelected(&pstSteps[i], pstCtx->ulUpdateType) == 0) {
            continue;
        }
        char szReason[REASON_LEN];
        if (CheckStep(pstCtx, &pstSteps[i], ullPackageSize, szReason) != 0) {
            LOG_BOTH("cannot write %s: %s", pstSteps[i].pszImage, szReason);
            return -1;
        }
    }
    return 0;
}

// The first selected step of the table that copies data out of the package, or null.
const WriteStep *FirstCopyingStep(const UpdateCtx *pstCtx, const WriteStep *pstSteps, u32 ulCount)
{
    for (u32 i = 0; i < ulCount; i++) {
        const FileStruct *pstEntry =
            UPDATE_GetFileEntry(&pstCtx->stFileTable, g_pstBoard->astSlot[pstSteps[i].ulSlot].ulFileIdx);
        if (UPDATE_IsStepSelected(&pstSteps[i], pstCtx->ulUpdateType) != 0 && pstSteps[i].ulEraseOnly == 0 &&
            pstEntry != nullptr && pstEntry->ulFileLength != 0) {
            return &pstSteps[i];
        }
    }
    return nullptr;
}

}  // namespace

void UPDATE_LogFileEntry(const FileStruct *pstEntry, bool bEcho)
{
    if (bEcho) {
        LOG_BOTH("read FileName:%.128s, FileLength:%d, FileOffset: %d, FlashOffset:%d", pstEntry->szFileName,
                 (int)pstEntry->ulFileLength, (int)pstEntry->ulFileOffset, (int)pstEntry->ulFlashOffset);
    } else {
        LOG_FILE("read FileName:%.128s, FileLength:%d, FileOffset: %d, FlashOffset:%d", pstEntry->szFileName,
                 (int)pstEntry->ulFileLength, (int)pstEntry->ulFileOffset, (int)pstEntry->ulFlashOffset);
    }
}

int UPDATE_WriteStepEntry(const UpdateCtx *pstCtx, const WriteStep *pstStep, const FileStruct *pstEntry)
{
    return UPDATE_WriteFlash(g_pstBoard->astSlot[pstStep->ulSlot].pszDev, pstCtx->pszBinFile, g_pstBoard->ulFlashKind,
                             pstEntry->ulFileOffset, pstEntry->ulFileLength, pstEntry->ulFlashOffset);
}

int UPDATE_RunWriteSteps(const UpdateCtx *pstCtx, const WriteStep *pstSteps, u32 ulCount)
{
    for (u32 i = 0; i < ulCount; i++) {
        const WriteStep *pstStep = &pstSteps[i];
        if (UPDATE_IsStepSelected(pstStep, pstCtx->ulUpdateType) != 0) {
            LOG_BOTH("%s", pstStep->pszStart);
            const ImageSlot *pstSlot = &g_pstBoard->astSlot[pstStep->ulSlot];
            const FileStruct *pstEntry = UPDATE_GetFileEntry(&pstCtx->stFileTable, pstSlot->ulFileIdx);
            if (pstEntry == nullptr) {
                // The pass check refuses such a pass before anything is erased.
                LOG_BOTH("cannot write %s: sub-image %lu is not in the package", pstStep->pszImage,
                         (unsigned long)pstSlot->ulFileIdx);
                return UPDATE_ERR_FAIL;
            }
            if (pstEntry->ulFileLength == 0 && pstStep->ulRequired == 0) {
                LOG_FILE("no %s image in the package, %s left as it is", pstStep->pszImage, pstSlot->pszDev);
            } else {
                UPDATE_LogFileEntry(pstEntry, pstStep->ulEchoEntry != 0);
                int iRet = UPDATE_WriteStepEntry(pstCtx, pstStep, pstEntry);
                if (iRet != 0 && pstStep->pszFailure != nullptr) {
                    LOG_FILE("%s", pstStep->pszFailure);
                    return iRet;
                }
            }
        }
        if (pstStep->ulProgress != 0) {
            UPDATE_ReportProgress(pstStep->ulProgress);
        }
    }
    return 0;
}

int UPDATE_IsStepSelected(const WriteStep *pstStep, u32 ulType)
{
    if ((ulType & pstStep->ulBits) == 0) {
        return 0;
    }
    if (pstStep->ulPartRow != WRITE_STEP_NO_ROW) {
        const PartEntry *pstTable = g_pstBoard->pstPartTable;
        return (pstTable != nullptr && pstTable[pstStep->ulPartRow].ulSize != 0) ? 1 : 0;
    }
    return 1;
}

int UPDATE_IsCommandWord(const char *pszPath)
{
    size_t ulLen = strlen(pszPath);
    return (ulLen > 0 && ulLen < EXEC_CMD_ARG_SLOT && pszPath[0] != '-' && strpbrk(pszPath, " \t") == nullptr) ? 1 : 0;
}

int UPDATE_CheckPassWritable(const UpdateCtx *pstCtx)
{
    // Only the steps that copy data hand the package to a tool; the configuration step erases.
    const WriteStep *pstCopying = FirstCopyingStep(pstCtx, g_astMasterSteps, MASTER_STEP_NUM);
    if (pstCopying == nullptr) {
        pstCopying = FirstCopyingStep(pstCtx, g_astSlaveSteps, SLAVE_STEP_NUM);
    }

    unsigned long long ullSize = 0;
    if (pstCopying != nullptr) {
        if (UPDATE_IsCommandWord(pstCtx->pszBinFile) == 0) {
            LOG_BOTH("cannot write %s: the package path %s must be one word of under %d characters, not "
                     "starting with \"-\"",
                     pstCopying->pszImage, pstCtx->pszBinFile, EXEC_CMD_ARG_SLOT);
            return -1;
        }
        struct stat stPackage;
        if (stat(pstCtx->pszBinFile, &stPackage) != 0) {
            int iErr = errno;
            LOG_BOTH("cannot write %s: the package %s: %s", pstCopying->pszImage, pstCtx->pszBinFile, strerror(iErr));
            return -1;
        }
        ullSize = (unsigned long long)stPackage.st_size;
    }
    if (CheckSteps(pstCtx, g_astMasterSteps, MASTER_STEP_NUM, ullSize) != 0 ||
        CheckSteps(pstCtx, g_astSlaveSteps, SLAVE_STEP_NUM, ullSize) != 0) {
        return -1;
    }
    return 0;
}
