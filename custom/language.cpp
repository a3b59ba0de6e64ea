#include "custom/language.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "custom/devcap_language.h"
#include "custom/device_load.h"
#include "platform/paths.h"
#include "update/file_io.h"
#include "update/log.h"
#include "update/runner.h"

// Rows 23 and 25 both hold "DU", and the ids run one behind from row 25 on: the capability
// file's indexes are rows, so the table keeps the device's rows as they are. The last rows are
// empty: such an index gives a DEFAULT_LANGUAGE line with nothing after the colon.
const LangCodeEntry LangCodeTable[LANG_CODE_ROWS] = {
    {0, "ZH"},  {1, "EN"},  {2, "ZH_TW"}, {3, "JA"},  {4, "KO"},  {5, "FR"},   {6, "ES"},   {7, "RU"},
    {8, "DE"},  {9, "FA"},  {10, "PL"},   {11, "ID"}, {12, "TH"}, {13, "PT"},  {14, "AR"},  {15, "IW"},
    {16, "IT"}, {17, "EL"}, {18, "CS"},   {19, "TR"}, {20, "DA"}, {21, "NO"},  {22, "RO"},  {23, "DU"},
    {24, "SK"}, {23, "DU"}, {25, "HU"},   {26, "BUL"}, {27, "CRO"}, {0, ""},   {0, ""},     {0, ""},
};

namespace {

#define CFG_LINE_LEN 64

// Writes the configuration-info file, made anew and never through a planted name. 0 written;
// -1 not created (nothing to remove); -2 created but not completely written.
int WriteCfgInfo(const char *pszPath, u32 ulSet, u8 ucIndex)
{
    (void)unlink(pszPath);
    int iFd = open(pszPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (iFd < 0) {
        return -1;
    }
    char szText[6 * CFG_LINE_LEN];
    size_t ulLen = UPDATE_FormatCfgInfo(ulSet, ucIndex, szText, sizeof(szText));
    int iRet = FUNC_WriteFull(iFd, szText, ulLen);
    if (close(iFd) != 0) {
        iRet = -1;
    }
    return (iRet == 0) ? 0 : -2;
}

}  // namespace

size_t UPDATE_FormatCfgInfo(u32 ulSupportLanguage, u8 ucCurLanguage, char *pszOut, size_t ulSize)
{
    char szDefault[CFG_LINE_LEN] = "";
    char szSupport[CFG_LINE_LEN] = "";
    if (ucCurLanguage != LANG_INDEX_NONE && ucCurLanguage < LANG_CODE_ROWS) {
        snprintf(szDefault, sizeof(szDefault), "DEFAULT_LANGUAGE:%s\r\n", LangCodeTable[ucCurLanguage].szCode);
    }
    if (ulSupportLanguage != 0) {
        snprintf(szSupport, sizeof(szSupport), "SUPPORT_LANGUAGE:%x\r\n", (unsigned)ulSupportLanguage);
    }
    int iLen = snprintf(pszOut, ulSize, "@@\r\nE_CONFIG_VER:1.00\r\n%s%s$$\r\n", szDefault, szSupport);
    if (iLen < 0) {
        return 0;
    }
    return ((size_t)iLen < ulSize) ? (size_t)iLen : (ulSize > 0 ? ulSize - 1 : 0);
}

void UPDATE_AdaptLanguage(void)
{
    u32 ulSet = 0;
    u8 ucIndex = LANG_INDEX_NONE;
    if (UPDATE_GetXmlLanguage(&ulSet, &ucIndex) != 0) {
        return;
    }
    LOG_BOTH("Get xml language default:%u, support:%d.", (unsigned)ucIndex, (int)ulSet);

    const char *pszPath = g_pstPaths->pszCfgInfo;
    int iWritten = WriteCfgInfo(pszPath, ulSet, ucIndex);
    if (iWritten == -1) {
        LOG_BOTH("Failed to open %s.", pszPath);
        return;
    }
    if (iWritten != 0) {
        // A partial file would load a language setting cut short: it is not loaded.
        LOG_BOTH("Failed to write %s.", pszPath);
    } else {
        long lRet = UPDATE_LoadCfgInfo(pszPath);
        if (lRet != 0) {
            LOG_BOTH("Failed to load %s, %ld.", pszPath, lRet);
        }
    }

    char szCmd[EXEC_CMD_MAX_LEN];
    snprintf(szCmd, sizeof(szCmd), "rm -f %s", pszPath);
    (void)FUNC_System(szCmd);
}
