#include "custom/manu_info.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "custom/oem_files.h"
#include "platform/paths.h"
#include "update/file_io.h"
#include "update/log.h"
#include "update/runner.h"

namespace {

// The identity keys, tried in this order; the first key the line's key begins with decides.
const char *const s_apszIdentityKeys[] = {
    "DEVICE_SERIAL_NUMBER",
    "MAC_ADDRESS",
    "BOARD_SERIAL_NUMBER",
};

// Reads the next piece of a line: up to MANU_LINE_LEN - 1 bytes, ending after a line feed.
// Returns its length; 0 at the end of the input or on a read error (ferror tells them apart).
size_t ReadPiece(FILE *pIn, char *pcBuf)
{
    size_t ulLen = 0;
    while (ulLen < MANU_LINE_LEN - 1) {
        int iChar = getc_unlocked(pIn);
        if (iChar == EOF) {
            break;
        }
        pcBuf[ulLen++] = (char)iChar;
        if (iChar == '\n') {
            break;
        }
    }
    return ulLen;
}

// The identity key the piece's key begins with, or nullptr. The key is cut as a ':' token: any
// leading colons are skipped and it runs to the next colon or the end of the piece (its line
// end included when the piece has no colon), so a piece of colons only has no key.
const char *IdentityKeyOf(const char *pcPiece, size_t ulLen)
{
    size_t ulStart = 0;
    while (ulStart < ulLen && pcPiece[ulStart] == ':') {
        ulStart++;
    }
    const char *pcKey = pcPiece + ulStart;
    const char *pcColon = static_cast<const char *>(memchr(pcKey, ':', ulLen - ulStart));
    size_t ulKeyLen = (pcColon != nullptr) ? (size_t)(pcColon - pcKey) : ulLen - ulStart;
    for (const char *pszName : s_apszIdentityKeys) {
        size_t ulNameLen = strlen(pszName);
        if (ulKeyLen >= ulNameLen && memcmp(pcKey, pszName, ulNameLen) == 0) {
            return pszName;
        }
    }
    return nullptr;
}

// The device's own line for a key: the first line of the nvram entry that contains the key's
// name, as "grep KEY" prints it (with a line feed) and as a read of MANU_LINE_LEN - 1 bytes takes
// it. Returns its length, 0 when the entry cannot be read or has no such line.
size_t FindDeviceLine(const char *pszNvram, const char *pszName, char *pcOut)
{
    FILE *pNvram = fopen(pszNvram, "re");
    if (pNvram == nullptr) {
        return 0;
    }
    size_t ulNameLen = strlen(pszName);
    char *pcLine = nullptr;
    size_t ulCap = 0;
    size_t ulOut = 0;
    ssize_t lLen;
    while ((lLen = getline(&pcLine, &ulCap, pNvram)) > 0) {
        size_t ulLen = (size_t)lLen;
        if (pcLine[ulLen - 1] == '\n') {
            ulLen--;
        }
        if (memmem(pcLine, ulLen, pszName, ulNameLen) == nullptr) {
            continue;
        }
        ulOut = (ulLen < MANU_LINE_LEN - 1) ? ulLen : MANU_LINE_LEN - 1;
        memcpy(pcOut, pcLine, ulOut);
        if (ulOut < MANU_LINE_LEN - 1) {
            pcOut[ulOut++] = '\n';
        }
        break;
    }
    free(pcLine);
    fclose(pNvram);
    return ulOut;
}

}  // namespace

int UPDATE_RewriteManuLines(FILE *pIn, int iOutFd, const char *pszNvram)
{
    char acLine[MANU_LINE_LEN];
    char acDevice[MANU_LINE_LEN];
    size_t ulLen;
    while ((ulLen = ReadPiece(pIn, acLine)) > 0) {
        const char *pcWrite = acLine;
        const char *pszKey = IdentityKeyOf(acLine, ulLen);
        if (pszKey != nullptr) {
            size_t ulDevice = FindDeviceLine(pszNvram, pszKey, acDevice);
            if (ulDevice > 0) {
                pcWrite = acDevice;
                ulLen = ulDevice;
            }
        }
        if (FUNC_WriteFull(iOutFd, pcWrite, ulLen) != 0) {
            return -1;
        }
    }
    if (ferror(pIn)) {
        errno = (errno != 0) ? errno : EIO;
        return -1;
    }
    return 0;
}

void UPDATE_BuildManuLoadCmd(char *pszCmd, size_t ulSize, const char *pszFile)
{
    snprintf(pszCmd, ulSize, "%s %s ManuInfo", g_pstPaths->pszNvimport, pszFile);
}

int UPDATE_AdaptManuInfo(const char *pszInFile, const char *pszOutFile)
{
    // Opened read-write as the loader expects of a file it is handed: a read-only one is refused.
    FILE *pIn = fopen(pszInFile, "r+e");
    if (pIn == nullptr) {
        LOG_BOTH("Read MaunInfoFile: %s failed", pszInFile);
        return -1;
    }

    char szCmd[EXEC_CMD_MAX_LEN];
    snprintf(szCmd, sizeof(szCmd), "rm -rf %s", pszOutFile);
    (void)FUNC_System(szCmd);

    // Made anew and never through a name planted since the removal.
    int iOut = open(pszOutFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (iOut < 0) {
        LOG_BOTH("Write MaunInfoFile: %s failed", pszOutFile);
        fclose(pIn);
        return -1;
    }

    int iRet = UPDATE_RewriteManuLines(pIn, iOut, g_pstPaths->pszNvram);
    bool bReadFailed = iRet != 0 && ferror(pIn);
    if (close(iOut) != 0) {
        iRet = -1;
    }
    fclose(pIn);
    if (bReadFailed) {
        LOG_BOTH("Read MaunInfoFile: %s failed", pszInFile);
    } else if (iRet != 0) {
        LOG_BOTH("Write MaunInfoFile: %s failed", pszOutFile);
    }
    return iRet;
}

int UPDATE_LoadManuInfo(const char *pszManuFile)
{
    LOG_FILE("UPDATE_LoadManuInfo file : %s.", pszManuFile);
    if (access(pszManuFile, F_OK) != 0) {
        return 0;
    }

    char szTmpFile[CUSTOM_PATH_LEN];
    snprintf(szTmpFile, sizeof(szTmpFile), "%s/%s", g_pstPaths->pszOemDir, CUSTOM_MANU_INFO_TMP);
    int iRet = UPDATE_AdaptManuInfo(pszManuFile, szTmpFile);
    if (iRet != 0) {
        LOG_FILE("UPDATE_AdaptManuInfo file failed: %s.", pszManuFile);
        return iRet;
    }

    char szCmd[EXEC_CMD_MAX_LEN];
    UPDATE_BuildManuLoadCmd(szCmd, sizeof(szCmd), szTmpFile);
    LOG_FILE("%s", szCmd);
    return FUNC_System(szCmd);
}
