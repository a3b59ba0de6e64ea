#include "custom/devcap_language.h"

#include <mxml.h>
#include <unistd.h>

#include "platform/paths.h"
#include "update/log.h"

namespace {

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The supported-language set from the first "ACustomCfg" element: 0 when the attribute is
// missing, "A custom node is NULL." when the element is.
u32 ReadSupportSet(mxml_node_t *pstTree)
{
    mxml_node_t *pstNode = mxmlFindElement(pstTree, pstTree, "ACustomCfg", nullptr, nullptr, MXML_DESCEND);
    if (pstNode == nullptr) {
        LOG_BOTH("A custom node is NULL.");
        return 0;
    }
    const char *pszValue = mxmlElementGetAttr(pstNode, "SupportLanguage");
    u32 ulSet = 0;
    if (pszValue != nullptr) {
        (void)UPDATE_ParseDecimal32(pszValue, &ulSet);
    }
    return ulSet;
}

// The current language's index from the first "CurLanguage" element: the low 8 bits of the
// number its first word holds; LANG_INDEX_NONE when there is no element, no text or no number.
u8 ReadCurrentIndex(mxml_node_t *pstTree)
{
    mxml_node_t *pstNode = mxmlFindElement(pstTree, pstTree, "CurLanguage", nullptr, nullptr, MXML_DESCEND);
    if (pstNode == nullptr) {
        LOG_BOTH("Current language node is NULL.");
        return LANG_INDEX_NONE;
    }
    const char *pszText = mxmlGetText(pstNode, nullptr);
    if (pszText == nullptr) {
        return LANG_INDEX_NONE;
    }
    u32 ulValue = 0;
    if (!UPDATE_ParseDecimal32(pszText, &ulValue)) {
        LOG_BOTH("Failed to change current language(%s).", pszText);
        return LANG_INDEX_NONE;
    }
    return (u8)(ulValue & 0xff);
}

}  // namespace

bool UPDATE_ParseDecimal32(const char *pszText, u32 *pulValue)
{
    const char *psz = pszText;
    while (IsCSpace(*psz)) {
        psz++;
    }
    bool bNegative = *psz == '-';
    if (*psz == '-' || *psz == '+') {
        psz++;
    }
    uint64_t ullValue = 0;
    bool bDigits = false;
    for (; *psz >= '0' && *psz <= '9'; psz++) {
        bDigits = true;
        if (ullValue <= 0xffffffffull) {
            ullValue = ullValue * 10 + (uint64_t)(*psz - '0');
        }
    }
    if (!bDigits) {
        *pulValue = 0;
        return false;
    }
    if (ullValue > 0xffffffffull) {
        *pulValue = 0xffffffffu;  // saturated, whatever the sign
    } else {
        *pulValue = bNegative ? (u32)(0u - (u32)ullValue) : (u32)ullValue;
    }
    return true;
}

int UPDATE_ParseXmlLanguage(FILE *pFile, u32 *pulSupportLanguage, u8 *pucCurLanguage)
{
    // Without a type callback every text is held as words, one text node each.
    mxml_node_t *pstTree = mxmlLoadFile(nullptr, pFile, MXML_NO_CALLBACK);
    if (pstTree == nullptr) {
        LOG_BOTH("XmlNode is NULL.");
        return -1;
    }
    u32 ulSet = ReadSupportSet(pstTree);
    u8 ucIndex = ReadCurrentIndex(pstTree);
    mxmlDelete(pstTree);

    if (ulSet == 0 && ucIndex == LANG_INDEX_NONE) {
        LOG_BOTH("Default and support language are inexistence.");
        return -1;
    }
    bool bInSet = ucIndex < LANG_SET_BITS && (ulSet & (1u << ucIndex)) != 0;
    if (ulSet != 0 && ucIndex != LANG_INDEX_NONE && !bInSet) {
        LOG_BOTH("Default language(%u) is not in support language(%u).", (unsigned)ucIndex, (unsigned)ulSet);
        return -1;
    }
    *pulSupportLanguage = ulSet;
    *pucCurLanguage = ucIndex;
    return 0;
}

int UPDATE_GetXmlLanguage(u32 *pulSupportLanguage, u8 *pucCurLanguage)
{
    const char *pszPath = g_pstPaths->pszDevCap;
    if (access(pszPath, F_OK) != 0) {
        LOG_BOTH("%s inexistence", pszPath);
        return -1;
    }
    FILE *pFile = fopen(pszPath, "re");
    if (pFile == nullptr) {
        LOG_BOTH("Failed to open file(%s)", pszPath);
        return -1;
    }
    int iRet = UPDATE_ParseXmlLanguage(pFile, pulSupportLanguage, pucCurLanguage);
    fclose(pFile);
    return iRet;
}
