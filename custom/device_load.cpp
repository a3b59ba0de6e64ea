#include "custom/device_load.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/paths.h"
#include "update/log.h"
#include "update/runner.h"

namespace {

// True when the member exists in the customisation folder.
bool MemberExists(const char *pszName)
{
    char szPath[CUSTOM_PATH_LEN];
    snprintf(szPath, sizeof(szPath), "%s/%s", g_pstPaths->pszOemDir, pszName);
    return access(szPath, F_OK) == 0;
}

// Removes what an earlier load left at <tmp>/NAME, so that a move or pack that fails cannot
// leave an old file for the flash tool. 0 when nothing is left there.
int RemoveStale(const char *pszName)
{
    char szPath[CUSTOM_PATH_LEN];
    snprintf(szPath, sizeof(szPath), "%s/%s", g_pstPaths->pszTmpDir, pszName);
    if (unlink(szPath) != 0 && errno != ENOENT) {
        int iErr = errno;
        LOG_FILE("remove %s failed: %s", szPath, strerror(iErr));
        return -1;
    }
    return 0;
}

// Logs and runs "flash_tool w <tmp>/NAME"; its result.
int RunFlashTool(const char *pszName)
{
    char szCmd[EXEC_CMD_MAX_LEN];
    UPDATE_BuildFlashToolCmd(szCmd, sizeof(szCmd), pszName);
    LOG_FILE("%s", szCmd);
    return FUNC_System(szCmd);
}

}  // namespace

void UPDATE_BuildCfgLoadCmd(char *pszCmd, size_t ulSize, const char *pszFile)
{
    snprintf(pszCmd, ulSize, "%s %s CfgInfo", g_pstPaths->pszNvimport, pszFile);
}

void UPDATE_BuildLogoMoveCmd(char *pszCmd, size_t ulSize, const char *pszName)
{
    snprintf(pszCmd, ulSize, "mv %s/%s %s/", g_pstPaths->pszOemDir, pszName, g_pstPaths->pszTmpDir);
}

// "&&": the line's status is then the packing's, and a failed "cd" cannot pack a file of the
// same name from wherever the shell started.
void UPDATE_BuildResPackCmd(char *pszCmd, size_t ulSize, const char *pszName)
{
    snprintf(pszCmd, ulSize, "cd %s && tar zcvf %s/%s %s", g_pstPaths->pszOemDir, g_pstPaths->pszTmpDir,
             CUSTOM_RES_PACKED, pszName);
}

void UPDATE_BuildFlashToolCmd(char *pszCmd, size_t ulSize, const char *pszName)
{
    snprintf(pszCmd, ulSize, "%s w %s/%s", g_pstPaths->pszFlashTool, g_pstPaths->pszTmpDir, pszName);
}

int UPDATE_LoadCfgInfo(const char *pszFile)
{
    char szCmd[EXEC_CMD_MAX_LEN];
    UPDATE_BuildCfgLoadCmd(szCmd, sizeof(szCmd), pszFile);
    if (access(pszFile, F_OK) != 0) {
        return 0;
    }
    LOG_FILE("%s", szCmd);
    return FUNC_System(szCmd);
}

int UPDATE_LoadLogoFile(const char *pszName)
{
    if (!MemberExists(pszName)) {
        return 0;
    }
    if (RemoveStale(pszName) != 0) {
        return -1;
    }
    char szCmd[EXEC_CMD_MAX_LEN];
    UPDATE_BuildLogoMoveCmd(szCmd, sizeof(szCmd), pszName);
    int iRet = FUNC_System(szCmd);
    if (iRet != 0) {
        return iRet;
    }
    return RunFlashTool(pszName);
}

int UPDATE_LoadResFile(const char *pszName)
{
    if (!MemberExists(pszName)) {
        return 0;
    }
    if (RemoveStale(CUSTOM_RES_PACKED) != 0) {
        return -1;
    }
    char szCmd[EXEC_CMD_MAX_LEN];
    UPDATE_BuildResPackCmd(szCmd, sizeof(szCmd), pszName);
    int iRet = FUNC_System(szCmd);
    if (iRet != 0) {
        return iRet;
    }
    return RunFlashTool(CUSTOM_RES_PACKED);
}
