#include "flash/second_stage.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "flash/mtd_misc.h"
#include "flash/write_steps.h"
#include "package/package.h"
#include "platform/paths.h"
#include "update/cmdline.h"
#include "update/log.h"
#include "update/runner.h"
#include "update/worker.h"

namespace {

#define PACKAGE_NAME "Program.bin"
#define UPDATER_APPLET "update"
// The second stage's words: program, applet, "-local", the directory, at most three parameter
// words (type, "-f", "-w"), "-loop" and the terminating null.
#define STAGE_ARGV_MAX 12
#define STAGE_LINE_LEN 1024

enum BinDirResult {
    BIN_DIR_OK = 0,
    BIN_DIR_NO_NAME = 1,   // the last component is not "Program.bin"
    BIN_DIR_TOO_LONG = 2,  // the directory does not fit the buffer
};

// The directory rule of UPDATE_GetBinDir without its messages; *pulLen receives the directory's
// length in the path.
BinDirResult BinDirOf(const char *pszBinFile, char *pszDir, size_t ulSize, size_t *pulLen)
{
    const char *pszSlash = strrchr(pszBinFile, '/');
    const char *pszName = (pszSlash != nullptr) ? pszSlash + 1 : pszBinFile;
    if (strcmp(pszName, PACKAGE_NAME) != 0) {
        return BIN_DIR_NO_NAME;
    }
    size_t ulLen = (size_t)(pszName - pszBinFile);
    *pulLen = ulLen;
    if (ulLen >= ulSize) {
        return BIN_DIR_TOO_LONG;
    }
    if (ulLen == 0) {
        snprintf(pszDir, ulSize, ".");
    } else {
        memcpy(pszDir, pszBinFile, ulLen);
        pszDir[ulLen] = '\0';
    }
    return BIN_DIR_OK;
}

// The package path the second stage forms from the directory it is given ("-local <dir>" makes
// it read "<dir>/Program.bin") must be a word its flash writer accepts, as must the path itself.
bool StagePathIsCommandWord(const char *pszBinFile)
{
    if (UPDATE_IsCommandWord(pszBinFile) == 0) {
        return false;
    }
    char szDir[BIN_DIR_LEN];
    size_t ulLen = 0;
    if (BinDirOf(pszBinFile, szDir, sizeof(szDir), &ulLen) != BIN_DIR_OK) {
        return true;  // refused later, with its message, when the directory is taken
    }
    char szStagePath[BIN_DIR_LEN + sizeof("/" PACKAGE_NAME)];
    snprintf(szStagePath, sizeof(szStagePath), "%s/%s", szDir, PACKAGE_NAME);
    return UPDATE_IsCommandWord(szStagePath) != 0;
}

// Copies the package to "/tmp/Program.bin" in this process: the target is removed and created
// exclusively without following links (UPDATE_UnpackFile, which opens the package before it
// removes the target), so a name planted in /tmp is never written through, and a path starting
// with "-" is only ever a path. A package that already is that file is left alone: a copy onto
// itself would hold the package twice in RAM until it ends.
int CopyPackage(const char *pszBinFile, const char *pszTarget)
{
    struct stat stSrc;
    if (stat(pszBinFile, &stSrc) != 0) {
        int iErr = errno;
        LOG_BOTH("update relocate %s: %s", pszBinFile, strerror(iErr));
        return -1;
    }
    if (!S_ISREG(stSrc.st_mode) || (unsigned long long)stSrc.st_size > UINT32_MAX) {
        LOG_BOTH("update relocate %s: not a package file", pszBinFile);
        return -1;
    }
    struct stat stDst;
    if (stat(pszTarget, &stDst) == 0 && stDst.st_dev == stSrc.st_dev && stDst.st_ino == stSrc.st_ino) {
        LOG_FILE("update relocate %s: already %s", pszBinFile, pszTarget);
        return 0;
    }
    return UPDATE_UnpackFile(pszBinFile, 0, (u32)stSrc.st_size, pszTarget);
}

// Step 5 with relocation: the package goes to "/tmp/Program.bin" and the directory is "/tmp".
int RelocatePackage(const char *pszBinFile, char *pszDir, size_t ulSize)
{
    const char *pszTarget = g_pstPaths->pszProgramBin;
    LOG_BOTH("update relocate %s -> %s", pszBinFile, pszTarget);
    if (CopyPackage(pszBinFile, pszTarget) != 0) {
        // Named as the device's copy command, which is what this copy stands for.
        char szCmd[STAGE_LINE_LEN];
        snprintf(szCmd, sizeof(szCmd), "%s -f %s %s", g_pstPaths->pszCp, pszBinFile, pszTarget);
        LOG_FILE("relocate cmd %s failed.", szCmd);
        return UPDATE_ERR_FAIL;
    }
    snprintf(pszDir, ulSize, "%s", g_pstPaths->pszTmpDir);
    return 0;
}

// Both names of the package in its directory; -1 when one would be cut (it would name another
// file).
int FillLinkPair(const char *pszDir, const char *pszImageName, LinkPair *pstLink)
{
    int iLinkLen = snprintf(pstLink->szLinkPath, sizeof(pstLink->szLinkPath), "%s/ln%s", pszDir, pszImageName);
    int iBinLen = snprintf(pstLink->szBinPath, sizeof(pstLink->szBinPath), "%s/%s", pszDir, PACKAGE_NAME);
    if (iLinkLen < 0 || (size_t)iLinkLen >= sizeof(pstLink->szLinkPath) || iBinLen < 0 ||
        (size_t)iBinLen >= sizeof(pstLink->szBinPath)) {
        LOG_BOTH("update link names in %s do not fit %u characters.", pszDir, (unsigned)(LINK_PATH_LEN - 1));
        return UPDATE_ERR_FAIL;
    }
    return 0;
}

// The second stage's argument vector; its words point into pszDir and pszWords (split in place)
// and the vector's line joined by blanks goes to pszLine.
void BuildStageArgv(char *pszDir, char *pszWords, char *apszArgv[STAGE_ARGV_MAX], char *pszLine, size_t ulLineSize)
{
    int iArgc = 0;
    apszArgv[iArgc++] = const_cast<char *>(g_pstPaths->pszBusybox);
    apszArgv[iArgc++] = const_cast<char *>(UPDATER_APPLET);
    apszArgv[iArgc++] = const_cast<char *>("-local");
    apszArgv[iArgc++] = pszDir;
    char *pszSave = nullptr;
    for (char *pszWord = strtok_r(pszWords, " ", &pszSave); pszWord != nullptr && iArgc < STAGE_ARGV_MAX - 2;
         pszWord = strtok_r(nullptr, " ", &pszSave)) {
        apszArgv[iArgc++] = pszWord;
    }
    apszArgv[iArgc++] = const_cast<char *>("-loop");
    apszArgv[iArgc] = nullptr;

    size_t ulUsed = 0;
    pszLine[0] = '\0';
    for (int i = 0; i < iArgc && ulUsed < ulLineSize; i++) {
        int iLen = snprintf(pszLine + ulUsed, ulLineSize - ulUsed, "%s%s", (i == 0) ? "" : " ", apszArgv[i]);
        if (iLen < 0) {
            break;
        }
        ulUsed += (size_t)iLen;
    }
}

// Only the file this pass extracted is run: a regular file of exactly the updater's length,
// which then gets its execute bits (a failed fchmod shows as a program that cannot run).
int MakeUpdaterRunnable(u32 ulFileLength)
{
    const char *pszBusybox = g_pstPaths->pszBusybox;
    int iFd = open(pszBusybox, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat stStat;
    bool bOk = iFd >= 0 && fstat(iFd, &stStat) == 0 && S_ISREG(stStat.st_mode) &&
               (unsigned long long)stStat.st_size == ulFileLength;
    if (bOk) {
        (void)fchmod(iFd, 0755);
    }
    if (iFd >= 0) {
        close(iFd);
    }
    if (!bOk) {
        LOG_BOTH("update %s is not the extracted updater of %u bytes, not started.", pszBusybox, (unsigned)ulFileLength);
        return UPDATE_ERR_FAIL;
    }
    return 0;
}

// Step 5: the directory the second stage reads the package from.
int SettleBinDir(const char *pszBinFile, char *pszDir, size_t ulSize)
{
    if (UPDATE_NeedRelocate(pszBinFile) == 1) {
        return RelocatePackage(pszBinFile, pszDir, ulSize);
    }
    return (UPDATE_GetBinDir(pszBinFile, pszDir, ulSize) == 0) ? 0 : UPDATE_ERR_FAIL;
}

}  // namespace

int UPDATE_ReplaceUpdate(const FileStruct *pstEntry, const char *pszBinFile)
{
    LOG_FILE("replace update ......");
    LOG_FILE("read FileName:%.128s, FileLength:%d, FileOffset: %d, pszBinFile: %s", pstEntry->szFileName,
             (int)pstEntry->ulFileLength, (int)pstEntry->ulFileOffset, pszBinFile);
    int iRet = UPDATE_UnpackFile(pszBinFile, pstEntry->ulFileOffset, pstEntry->ulFileLength, g_pstPaths->pszBusybox);
    if (iRet != 0) {
        LOG_FILE("unpack update to %s failed.", g_pstPaths->pszBusybox);
    }
    return iRet;
}

int UPDATE_IsFileInRam(const char *pszPath)
{
    struct statfs stFs;
    memset(&stFs, 0, sizeof(stFs));
    if (statfs(pszPath, &stFs) != 0) {
        int iErr = errno;
        LOG_BOTH("update check fs of file %s error %s.", pszPath, strerror(iErr));
        return 0;
    }
    // f_type is a signed 32-bit word on the device: compared as the unsigned magic it holds.
    u32 ulType = (u32)stFs.f_type;
    if (ulType == FS_MAGIC_TMPFS || ulType == FS_MAGIC_RAMFS) {
        return 1;
    }
    LOG_BOTH("update file %s in fs 0x%lx (neither 0x%lx nor 0x%lx).", pszPath, (unsigned long)ulType,
             (unsigned long)FS_MAGIC_TMPFS, (unsigned long)FS_MAGIC_RAMFS);
    return 0;
}

int UPDATE_NeedRelocate(const char *pszBinFile)
{
    if (strcmp(pszBinFile, g_pstPaths->pszProgramBin) == 0) {
        return 0;
    }
    if (!StagePathIsCommandWord(pszBinFile)) {
        return 1;
    }
    return (UPDATE_IsFileInRam(pszBinFile) == 1) ? 0 : 1;
}

int UPDATE_GetBinDir(const char *pszBinFile, char *pszDir, size_t ulSize)
{
    if (ulSize <= 1) {
        return -1;
    }
    size_t ulLen = 0;
    switch (BinDirOf(pszBinFile, pszDir, ulSize, &ulLen)) {
    case BIN_DIR_OK:
        return 0;
    case BIN_DIR_NO_NAME:
        LOG_BOTH("update invalid bin file %s (no %s).", pszBinFile, PACKAGE_NAME);
        return -1;
    case BIN_DIR_TOO_LONG:
    default:
        LOG_BOTH("update invalid bin file %s (unexpected size %u, max %u).", pszBinFile, (unsigned)ulLen,
                 (unsigned)(ulSize - 1));
        return -1;
    }
}

int UPDATE_RunSecondStage(UpdateCtx *pstCtx, const FileStruct *pstUpdater, LinkPair *pstLink)
{
    char szUpdatePara[UPDATE_PARA_LEN];
    memset(szUpdatePara, 0, sizeof(szUpdatePara));

    // A forced pass skipped the CRC check, but the package's own program is never run from a
    // package whose image data was not checked in this run.
    if (pstCtx->pstParam->usForceFlag == 1 && UPDATE_CheckCrc(pstCtx->uCrcNum, pstCtx->pszBinFile) != 0) {
        LOG_BOTH("update check crc failed.");
        UPDATE_RemoveTmpFiles();
        return UPDATE_ERR_CRC;
    }

    int iRet = UPDATE_ReplaceUpdate(pstUpdater, pstCtx->pszBinFile);
    if (iRet != 0) {
        return iRet;
    }

    u32 ulType = pstCtx->ulUpdateType & ~(u32)UPDATE_TYPE_REPLACE;
    UPDATE_AppendTypePara(ulType, szUpdatePara);
    UPDATE_AppendOptionPara(pstCtx->pstParam->usForceFlag, 0, szUpdatePara);
    LOG_BOTH("after encode, szUpdatePara: %s", szUpdatePara);

    char szDir[BIN_DIR_LEN];
    iRet = SettleBinDir(pstCtx->pszBinFile, szDir, sizeof(szDir));
    if (iRet != 0) {
        return iRet;
    }

    // The second stage removes "/tmp/Program.bin" when it ends; the second name keeps the
    // package for the passes after this one (moved back by the pass loop).
    if (FillLinkPair(szDir, pstCtx->pszImageName, pstLink) != 0 || UPDATE_CreateHardLink(pstLink) != 0) {
        return UPDATE_ERR_FAIL;
    }
    pstLink->ulLinked = 1;

    UPDATE_UnlockMtd0();
    UPDATE_RecoverFlash();

    char *apszArgv[STAGE_ARGV_MAX];
    char szLine[STAGE_LINE_LEN];
    BuildStageArgv(szDir, szUpdatePara, apszArgv, szLine, sizeof(szLine));
    LOG_FILE("%s", szLine);

    UPDATE_ReportProgress(20);
    if (MakeUpdaterRunnable(pstUpdater->ulFileLength) != 0) {
        return UPDATE_ERR_FAIL;
    }
    // The second stage runs a watch of its own with its own stall limit; this one reports
    // nothing until it ends, however long its writes take.
    UPDATE_SetStallPause(1);
    iRet = FUNC_ExecArgv(apszArgv);
    UPDATE_SetStallPause(0);
    if (iRet != 0) {
        LOG_BOTH("Launch update cmd (%s) failed", szLine);
    }
    return iRet;
}
