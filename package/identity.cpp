// Device identity, version queries and package validity.
#include "package/identity.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "package/fetch.h"
#include "package/ver_cmp.h"
#include "platform/paths.h"
#include "update/log.h"

namespace {

const char s_szUnknown[] = "Unknown";

// Model names of the device family, compared in this order.
const char *const s_apszListA[] = {
    "QRM-T300-G1", "QRM-T300-G2", "QRM-T300-G3", "QRM-T300-G4",
};
const char *const s_apszListB[] = {
    "QRM715-H1", "QRM715-H2", "QRM715-H3", "QRM715-H4", "QRM715-H5",
    "QRM715-H6", "QRM715-H7", "QRM715-H8", "QRM715-H9",
};

// Copies at most ulSrcLen characters of pszSrc (stopping at its terminator) into a field of
// ulDstSize bytes, cutting to ulDstSize - 1; the field is always terminated.
void CopyBounded(char *pszDst, size_t ulDstSize, const char *pszSrc, size_t ulSrcLen)
{
    if (ulDstSize == 0) {
        return;
    }
    size_t ulLen = strnlen(pszSrc, ulSrcLen);
    if (ulLen > ulDstSize - 1) {
        ulLen = ulDstSize - 1;
    }
    memcpy(pszDst, pszSrc, ulLen);
    pszDst[ulLen] = '\0';
}

// Word separators of the version file; '\r' included so that CRLF files read like LF files.
const char s_szBlanks[] = " \t\r\n";

// Finds the next word at or after psz: its start in *ppszWord, its length returned (0: none).
size_t NextWord(const char *psz, const char **ppszWord)
{
    psz += strspn(psz, s_szBlanks);
    *ppszWord = psz;
    return strcspn(psz, s_szBlanks);
}

// Runs "cat <pszEntry>" through the shell and keeps the first line of its output, less its
// line end ("\n" or "\r\n" only). 0 read; -1 no command or no output, "Unknown" stored.
int ReadFirstLine(const char *pszEntry, char *pszOut)
{
    char szCmd[512];
    int iLen = snprintf(szCmd, sizeof(szCmd), "cat %s", pszEntry);
    if (iLen < 0 || (size_t)iLen >= sizeof(szCmd)) {
        CopyBounded(pszOut, IDENT_FIELD_LEN, s_szUnknown, sizeof(s_szUnknown));
        return -1;
    }
    FILE *pPipe = popen(szCmd, "r");
    if (pPipe == nullptr) {
        CopyBounded(pszOut, IDENT_FIELD_LEN, s_szUnknown, sizeof(s_szUnknown));
        return -1;
    }
    char szLine[256];
    if (fgets(szLine, sizeof(szLine), pPipe) == nullptr) {
        pclose(pPipe);
        CopyBounded(pszOut, IDENT_FIELD_LEN, s_szUnknown, sizeof(s_szUnknown));
        return -1;
    }
    size_t ulLen = strlen(szLine);
    if (ulLen > 0 && szLine[ulLen - 1] == '\n') {
        ulLen--;
        if (ulLen > 0 && szLine[ulLen - 1] == '\r') {
            ulLen--;
        }
    }
    CopyBounded(pszOut, IDENT_FIELD_LEN, szLine, ulLen);
    pclose(pPipe);
    return 0;
}

// The expected CRC: the low 32 bits of the text as a signed 64-bit decimal number.
u32 ParseCrc(const char *pszCrcSum)
{
    long long llCrc = strtoll(pszCrcSum, nullptr, 10);
    return (u32)(unsigned long long)llCrc;
}

// The end of the '$'-separated field that starts at pszField: its '$' or pszEnd.
const char *FieldEnd(const char *pszField, const char *pszEnd)
{
    const void *pSep = memchr(pszField, '$', (size_t)(pszEnd - pszField));
    return pSep != nullptr ? static_cast<const char *>(pSep) : pszEnd;
}

int IsInList(const char *pszBoardType, const char *const *ppszList, size_t ulCount)
{
    for (size_t i = 0; i < ulCount; i++) {
        if (strcmp(pszBoardType, ppszList[i]) == 0) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

int UPDATE_GetBoardType(char *pszBoardType)
{
    return ReadFirstLine(g_pstPaths->pszBoardType, pszBoardType);
}

int UPDATE_GetUbootVersion(char *pszUbootVersion)
{
    return ReadFirstLine(g_pstPaths->pszUbootRev, pszUbootVersion);
}

int UPDATE_GetVersionInfo(char *pszPubVersion, char *pszInnerVersion, char *pszBuildDate,
                          char *pszBuildTime)
{
    FILE *pFile = fopen(g_pstPaths->pszVersionFile, "r");
    if (pFile == nullptr) {
        LOG_BOTH("open version file error");
        CopyBounded(pszPubVersion, IDENT_FIELD_LEN, s_szUnknown, sizeof(s_szUnknown));
        CopyBounded(pszInnerVersion, IDENT_FIELD_LEN, s_szUnknown, sizeof(s_szUnknown));
        return -1;
    }

    // A line longer than the piece is examined piece by piece, each piece as if it were a line.
    char szPiece[128];
    while (fgets(szPiece, sizeof(szPiece), pFile) != nullptr) {
        const char *pszWord = nullptr;
        size_t ulLen = 0;
        if (strncmp(szPiece, "PUB:", 4) == 0) {
            if ((ulLen = NextWord(szPiece + 4, &pszWord)) > 0) {
                CopyBounded(pszPubVersion, IDENT_FIELD_LEN, pszWord, ulLen);
            }
        } else if (strncmp(szPiece, "INN:", 4) == 0) {
            if ((ulLen = NextWord(szPiece + 4, &pszWord)) > 0) {
                CopyBounded(pszInnerVersion, IDENT_FIELD_LEN, pszWord, ulLen);
            }
        } else if (strncmp(szPiece, "BUILD:", 6) == 0) {
            if ((ulLen = NextWord(szPiece + 6, &pszWord)) > 0) {
                CopyBounded(pszBuildDate, IDENT_DATE_LEN, pszWord, ulLen);
                if ((ulLen = NextWord(pszWord + ulLen, &pszWord)) > 0) {
                    CopyBounded(pszBuildTime, IDENT_TIME_LEN, pszWord, ulLen);
                }
            }
        }
    }
    fclose(pFile);
    return 0;
}

void UPDATE_ShowVersion(u32 ulMode)
{
    char szPubVersion[IDENT_FIELD_LEN] = "Unknown";
    char szInnerVersion[IDENT_FIELD_LEN] = "Unknown";
    char szBoardType[IDENT_FIELD_LEN] = "Unknown";
    char szUbootVersion[IDENT_FIELD_LEN] = "Unknown";
    char szBuildDate[IDENT_DATE_LEN] = "";
    char szBuildTime[IDENT_TIME_LEN] = "";

    // All readers run whatever the mode; a failed read leaves "Unknown" or the empty text.
    (void)UPDATE_GetVersionInfo(szPubVersion, szInnerVersion, szBuildDate, szBuildTime);
    (void)UPDATE_GetBoardType(szBoardType);
    (void)UPDATE_GetUbootVersion(szUbootVersion);

    if (ulMode == INFO_CMD_INNER_VERSION) {
        printf("Inerversion: %s\n", szInnerVersion);
    } else if (ulMode == INFO_CMD_ALL_VERSION) {
        printf("Current version: %s\n", szPubVersion);
        printf("Inerversion: %s\n", szInnerVersion);
        printf("Board type: %s\n", szBoardType);
        printf("Uboot version: %s\n", szUbootVersion);
        printf("Build date: %s %s\n", szBuildDate, szBuildTime);
    }
    fflush(stdout);
}

int UPDATE_SplitHead(const char *pszHead, char *pszImageInner, char *pszImagePub, u32 *puCrcNum)
{
    pszImageInner[0] = '\0';
    pszImagePub[0] = '\0';

    // Every '$' starts a new field, empty ones included, so an empty unused field cannot shift
    // the CRC field.
    const char *pszField = pszHead;
    const char *pszEnd = pszHead + strnlen(pszHead, PACKAGE_HEAD_LEN);
    int iField = 0;
    for (;; iField++) {
        const char *pszSep = FieldEnd(pszField, pszEnd);
        size_t ulLen = (size_t)(pszSep - pszField);
        if (iField == 0) {
            CopyBounded(pszImageInner, IDENT_HEAD_VERSION_MAX + 1, pszField, ulLen);
        } else if (iField == 2) {
            CopyBounded(pszImagePub, IDENT_HEAD_VERSION_MAX + 1, pszField, ulLen);
        } else if (iField == 3) {
            char szCrcSum[IDENT_HEAD_CRC_MAX + 1];
            CopyBounded(szCrcSum, sizeof(szCrcSum), pszField, ulLen);
            *puCrcNum = ParseCrc(szCrcSum);
            LOG_FILE("crcSum:%s, *puCrcNum:%u", szCrcSum, (unsigned)*puCrcNum);
        }
        if (pszSep == pszEnd) {
            break;
        }
        pszField = pszSep + 1;
    }
    return iField + 1;
}

int UPDATE_CheckBoardCompatible(const char *pszCompatList, const char *pszBoardType)
{
    const char *pszName = pszCompatList;
    const char *pszEnd = pszCompatList + strnlen(pszCompatList, PACKAGE_LIST_LEN);
    // An empty list holds no names; otherwise every '$' separates two names, empty ones too.
    for (int iIdx = 0; pszEnd > pszCompatList && iIdx < IDENT_COMPAT_MAX_NAMES; iIdx++) {
        const char *pszSep = FieldEnd(pszName, pszEnd);
        size_t ulLen = (size_t)(pszSep - pszName);
        char szName[IDENT_COMPAT_NAME_MAX + 1];
        CopyBounded(szName, sizeof(szName), pszName, ulLen);
        LOG_FILE("Get compatible board type: %s, pszBoardType: %s", szName, pszBoardType);
        if (strncmp(pszBoardType, szName, IDENT_COMPAT_NAME_MAX) == 0) {
            LOG_FILE("Board Compatible");
            return 0;
        }
        if (pszSep == pszEnd) {
            break;
        }
        pszName = pszSep + 1;
    }
    LOG_BOTH("Board type is not compatible.");
    return -1;
}

int UPDATE_CheckUpdateValid(u16 usForceFlag, char *pszHead, char *pszCompatList, u32 *puCrcNum)
{
    char szPubVersion[IDENT_FIELD_LEN] = "";
    char szInnerVersion[IDENT_FIELD_LEN] = "";
    char szBuildDate[IDENT_DATE_LEN] = "";
    char szBuildTime[IDENT_TIME_LEN] = "";
    // Unreadable local versions fail the check also in a forced run.
    if (UPDATE_GetVersionInfo(szPubVersion, szInnerVersion, szBuildDate, szBuildTime) != 0) {
        LOG_FILE("get Currentversion failed!");
        return UPDATE_ERR_VERSION;
    }

    char szImageInner[IDENT_HEAD_VERSION_MAX + 1];
    char szImagePub[IDENT_HEAD_VERSION_MAX + 1];
    (void)UPDATE_SplitHead(pszHead, szImageInner, szImagePub, puCrcNum);

    // A failed read leaves "Unknown", which is compared like any other board type.
    char szBoardType[IDENT_FIELD_LEN] = "Unknown";
    (void)UPDATE_GetBoardType(szBoardType);
    if (UPDATE_CheckBoardCompatible(pszCompatList, szBoardType) != 0) {
        return UPDATE_ERR_BOARD;
    }
    if (usForceFlag == 1) {
        return UPDATE_OK;
    }

    LOG_FILE("BoardType:%s, \nLocal InnerVersion: %s, \nImage InnerVersion: %s, \n"
             "Local PubVersion: %s, \nImage PubVersion: %s",
             szBoardType, szInnerVersion, szImageInner, szPubVersion, szImagePub);
    if (VER_Compare(szImagePub, szPubVersion) > 0) {
        return UPDATE_OK;
    }
    LOG_BOTH("Local version bigger than or equal as update version, not need update!");
    return UPDATE_ERR_VERSION;
}

int UPDATE_IsBoardInListA(const char *pszBoardType)
{
    return IsInList(pszBoardType, s_apszListA, sizeof(s_apszListA) / sizeof(s_apszListA[0]));
}

int UPDATE_IsBoardInListB(const char *pszBoardType)
{
    return IsInList(pszBoardType, s_apszListB, sizeof(s_apszListB) / sizeof(s_apszListB[0]));
}

int UPDATE_IsBoardGroupA(void)
{
    char szBoardType[IDENT_FIELD_LEN] = "Unknown";
    (void)UPDATE_GetBoardType(szBoardType);
    return UPDATE_IsBoardInListA(szBoardType);
}

int UPDATE_IsBoardGroupB(void)
{
    char szBoardType[IDENT_FIELD_LEN] = "Unknown";
    (void)UPDATE_GetBoardType(szBoardType);
    return UPDATE_IsBoardInListB(szBoardType);
}

int UPDATE_Fix(u8 ucFixValue)
{
    (void)ucFixValue;
    return 0;
}
