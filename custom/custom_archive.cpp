#include "custom/custom_archive.h"

#include <stdio.h>

#include "custom/archive_check.h"
#include "custom/device_load.h"
#include "custom/manu_info.h"
#include "custom/oem_files.h"
#include "platform/paths.h"
#include "update/log.h"
#include "update/runner.h"

void UPDATE_BuildUnpackCmd(char *pszCmd, size_t ulSize, const char *pszCustomZip)
{
    // The member pattern is quoted for the shell: the unpack tool matches it against the names.
    snprintf(pszCmd, ulSize, "mkdir -p %s;unzip -o %s '" CUSTOM_MEMBER_DIR "*' -d %s </dev/null",
             g_pstPaths->pszOemDir, pszCustomZip, g_pstPaths->pszTmpDir);
}

int UPDATE_LoadCustom(const char *pszCustomZip)
{
    u32 ulOemMembers = 0;
    int iRet = UPDATE_CheckCustomArchive(pszCustomZip, &ulOemMembers);

    // Unpack tools differ in the status of an archive without matching members, so such an
    // archive is not handed to one: the folder is made and the loaders find nothing.
    char szCmd[EXEC_CMD_MAX_LEN];
    if (iRet == 0 && ulOemMembers > 0) {
        UPDATE_BuildUnpackCmd(szCmd, sizeof(szCmd), pszCustomZip);
        iRet = FUNC_System(szCmd);
    } else {
        snprintf(szCmd, sizeof(szCmd), "mkdir -p %s", g_pstPaths->pszOemDir);
        (void)FUNC_System(szCmd);
    }
    if (iRet != 0) {
        LOG_FILE("tar file %s failed.", pszCustomZip);
        return iRet;
    }

    char szPath[CUSTOM_PATH_LEN];
    snprintf(szPath, sizeof(szPath), "%s/%s", g_pstPaths->pszOemDir, CUSTOM_MANU_INFO);
    if (UPDATE_LoadManuInfo(szPath) != 0) {
        LOG_FILE("UPDATE_LoadManuInfo failed.");
    }
    snprintf(szPath, sizeof(szPath), "%s/%s", g_pstPaths->pszOemDir, CUSTOM_CFG_INFO);
    if (UPDATE_LoadCfgInfo(szPath) != 0) {
        LOG_FILE("UPDATE_LoadCfgInfo failed.");
    }
    if (UPDATE_LoadLogoFile(CUSTOM_BOOT_LOGO) != 0) {
        LOG_FILE("UPDATE_LoadLogoFile %s failed.", CUSTOM_BOOT_LOGO);
    }
    // The resources' failure reads like the logo's: the device's own message.
    if (UPDATE_LoadResFile(CUSTOM_RES_ZIP) != 0) {
        LOG_FILE("UPDATE_LoadLogoFile %s failed.", CUSTOM_RES_ZIP);
    }
    return 0;
}
