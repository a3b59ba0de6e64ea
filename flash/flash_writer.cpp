#include "flash/flash_writer.h"

#include <stdio.h>
#include <string.h>

#include "flash/board.h"
#include "platform/paths.h"
#include "platform/sysctl.h"
#include "update/log.h"
#include "update/runner.h"

namespace {

// NOR: runs the command until it succeeds, at most FLASH_WRITE_TRIES times with a one-second
// pause between tries. 0, or -1 after the last failed try.
int RunNorWithRetries(const char *pszCmd)
{
    for (int iTry = 0;; iTry++) {
        int iRet = FUNC_ExecCmd(pszCmd);
        if (iRet == 0) {
            return 0;
        }
        LOG_BOTH("NOR flash write failed[%d] error [%d]", iTry, iRet);
        if (iTry == FLASH_WRITE_TRIES - 1) {
            LOG_BOTH("NOR flash write final failed.");
            return -1;
        }
        g_pstSysCtl->pfnSleep(1);
    }
}

// Erases the partition, reporting a failure; 0 or the erase command's non-zero result.
int RunErase(const char *pszEraseCmd)
{
    int iRet = FUNC_ExecCmd(pszEraseCmd);
    if (iRet != 0) {
        LOG_FILE("Erase flash failed, err=%d", iRet);
        LOG_BOTH("Erase flash failed.");
    }
    return iRet;
}

// NAND: a page can be programmed once per erase, so every try of the write starts with a fresh
// erase of the partition. The configuration partition is only erased.
int WriteNand(const char *pszDev, const char *pszBinFile, u32 ulFileOffset, u32 ulFileLength, bool bConfig)
{
    char szErase[EXEC_CMD_MAX_LEN];
    UPDATE_BuildEraseCmd(szErase, sizeof(szErase), pszDev);
    LOG_BOTH("%s", szErase);

    char szWrite[EXEC_CMD_MAX_LEN] = "";
    if (!bConfig) {
        bool bByOffset = UPDATE_IsSlotDev(pszDev, BOARD_SLOT_PROGRAM) || UPDATE_IsSlotDev(pszDev, BOARD_SLOT_ACTIVEX);
        UPDATE_BuildNandwriteCmd(szWrite, sizeof(szWrite), bByOffset, pszDev, pszBinFile, ulFileOffset, ulFileLength);
    }

    for (int iTry = 0;; iTry++) {
        int iRet = RunErase(szErase);
        if (iRet != 0) {
            return iRet;
        }
        if (bConfig) {
            return 0;
        }
        if (iTry == 0) {
            LOG_BOTH("%s", szWrite);
        }
        if (FUNC_ExecCmd(szWrite) == 0) {
            return 0;
        }
        LOG_BOTH("NAND flash write failed[%d].", iTry);
        if (iTry == FLASH_WRITE_TRIES - 1) {
            LOG_BOTH("NAND flash write final failed.");
            return -1;
        }
        g_pstSysCtl->pfnSleep(1);
    }
}

}  // namespace

int UPDATE_IsSlotDev(const char *pszDev, u32 ulSlot)
{
    const char *pszSlotDev = (g_pstBoard != nullptr && ulSlot < BOARD_SLOT_NUM) ? g_pstBoard->astSlot[ulSlot].pszDev : nullptr;
    return (pszDev != nullptr && pszSlotDev != nullptr && strcmp(pszDev, pszSlotDev) == 0) ? 1 : 0;
}

void UPDATE_BuildEraseCmd(char *pszCmd, size_t ulSize, const char *pszDev)
{
    snprintf(pszCmd, ulSize, "%s flash_eraseall %s", g_pstPaths->pszBusybox, pszDev);
}

void UPDATE_BuildFlashcpCmd(char *pszCmd, size_t ulSize, const char *pszBinFile, u32 ulFileOffset,
                            u32 ulFileLength, u32 ulFlashOffset)
{
    snprintf(pszCmd, ulSize, "%s flashcp -g %lu -l %lu -o %lu %s %s", g_pstPaths->pszBusybox,
             (unsigned long)ulFileOffset, (unsigned long)ulFileLength, (unsigned long)ulFlashOffset, pszBinFile,
             g_pstPaths->pszMtd0);
}

void UPDATE_BuildNandwriteCmd(char *pszCmd, size_t ulSize, bool bByOffset, const char *pszDev,
                              const char *pszBinFile, u32 ulFileOffset, u32 ulFileLength)
{
    snprintf(pszCmd, ulSize, "%s %s %s -g %lu -l %lu -m %s", g_pstPaths->pszNandwrite, bByOffset ? "-o" : "-p",
             pszDev, (unsigned long)ulFileOffset, (unsigned long)ulFileLength, pszBinFile);
}

int UPDATE_WriteFlash(const char *pszDev, const char *pszBinFile, u32 ulFlashKind, u32 ulFileOffset,
                      u32 ulFileLength, u32 ulFlashOffset)
{
    LOG_BOTH("Begin write flash, mtd:%s", pszDev);
    bool bConfig = UPDATE_IsSlotDev(pszDev, BOARD_SLOT_CONFIG) != 0;
    if (!bConfig && ulFileLength == 0) {
        // flashcp takes a length of 0 for "the whole file": the package would land on the chip.
        LOG_BOTH("empty image for %s: nothing written", pszDev);
        return UPDATE_ERR_FAIL;
    }

    int iRet;
    if (ulFlashKind == FLASH_KIND_NOR) {
        char szCmd[EXEC_CMD_MAX_LEN];
        if (bConfig) {
            UPDATE_BuildEraseCmd(szCmd, sizeof(szCmd), pszDev);
        } else {
            UPDATE_BuildFlashcpCmd(szCmd, sizeof(szCmd), pszBinFile, ulFileOffset, ulFileLength, ulFlashOffset);
        }
        LOG_BOTH("%s", szCmd);
        iRet = RunNorWithRetries(szCmd);
    } else {
        iRet = WriteNand(pszDev, pszBinFile, ulFileOffset, ulFileLength, bConfig);
    }
    if (iRet != 0) {
        return iRet;
    }
    LOG_BOTH("Write flash over.");
    return 0;
}
