#include "update/worker.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "flash/update_comm.h"
#include "package/download.h"
#include "package/fetch.h"
#include "package/identity.h"
#include "package/package.h"
#include "platform/paths.h"
#include "update/console.h"
#include "update/log.h"
#include "update/runner.h"

UpdateStatus g_stUpdateStatus;
pthread_mutex_t g_stUpdateMutex = PTHREAD_MUTEX_INITIALIZER;

const WorkerSteps g_stRealWorkerSteps = {
    UPDATE_GetRemoteBinFile, UPDATE_LoadFileStruct, UPDATE_UserConfirm, UPDATE_CheckUpdateValid,
    UPDATE_CheckCrc,         UPDATE_KillApp,        UPDATE_UpdateAll,   UPDATE_RemoveTmpFiles,
    UPDATE_RemoveTmpImage,
};
const WorkerSteps *g_pstWorkerSteps = &g_stRealWorkerSteps;

namespace {

#define WATCH_STALL_LIMIT 600     // polls without a new highest percent that are tolerated
#define PROGRESS_FAILED 101u      // the progress file's mark of a failed run
#define DOWNLOAD_STAT_UNREAD 5u   // the merge's stat code until the status file was read
#define WORKER_FINISH_POLL_MS 10u

// Where UPDATE_ReadDownloadStat found the status file.
enum StatFileState {
    STAT_FILE_READ = 0,
    STAT_FILE_ABSENT = 1,
    STAT_FILE_UNOPENABLE = 2,
};

// UPDATE_SetStatus for a caller that holds g_stUpdateMutex.
void SetStatusLocked(i32 iErr, i32 iProgress, i32 iDone)
{
    if (iErr != 0) {
        g_stUpdateStatus.iErr = iErr;
        return;
    }
    g_stUpdateStatus.iProgress = iProgress;
    g_stUpdateStatus.iDone = iDone;
}

// Replaces the progress file whole: the text goes into a new file beside it, which is then
// renamed over it, so that a reader (or a second stage writing the same file) never sees a
// partial content, and a symlink planted at the path is replaced, never followed. Failures are
// silent: the status is updated all the same.
void WriteProgressFile(u32 uPercent)
{
    const char *pszPath = g_pstPaths->pszUpdateRate;
    char szTmp[512];
    int iLen = snprintf(szTmp, sizeof(szTmp), "%s.XXXXXX", pszPath);
    if (iLen < 0 || (size_t)iLen >= sizeof(szTmp)) {
        return;
    }
    int iFd = mkostemp(szTmp, O_CLOEXEC);  // O_EXCL: never opens an existing file or symlink
    if (iFd < 0) {
        return;
    }
    char szText[16];
    int iTextLen = snprintf(szText, sizeof(szText), "%u", uPercent);
    bool bOk = fchmod(iFd, 0644) == 0;
    ssize_t lWritten = bOk ? write(iFd, szText, (size_t)iTextLen) : -1;
    bOk = (lWritten == (ssize_t)iTextLen);
    if (close(iFd) != 0) {
        bOk = false;
    }
    if (!bOk || rename(szTmp, pszPath) != 0) {
        unlink(szTmp);
    }
}

// Reads one "Stat:%u,DownladRate:%u" record; fields that do not match read as 0.
StatFileState ReadStatFile(u32 *puRate, u32 *puStat)
{
    int iFd = open(g_pstPaths->pszDownloadStat, O_RDONLY | O_CLOEXEC);
    if (iFd < 0) {
        if (errno == ENOENT) {
            *puStat = DOWNLOAD_STAT_FAILED;
            *puRate = 0;
            return STAT_FILE_ABSENT;
        }
        LOG_BOTH_NONL("failed to open");
        return STAT_FILE_UNOPENABLE;
    }
    char szRecord[64];
    ssize_t lRead;
    do {
        lRead = read(iFd, szRecord, sizeof(szRecord) - 1);
    } while (lRead < 0 && errno == EINTR);
    close(iFd);
    szRecord[lRead > 0 ? lRead : 0] = '\0';

    unsigned uStat = 0;
    unsigned uRate = 0;
    (void)sscanf(szRecord, "Stat:%u,DownladRate:%u", &uStat, &uRate);
    *puStat = uStat;
    *puRate = uRate;
    return STAT_FILE_READ;
}

bool WebModeOn(void) { return g_stDownloadStat.szUrl[0] != '\0'; }

// Forms the remote file name (what the fetch asks for or opens) and the package path (what the
// table reader, the CRC check and the passes read). A URL download always reads the file the
// download wrote, also when a directory was given. -1 when a name would not fit.
int FormPackageNames(const UpdateParam *pstParam, char *pszRemoteFile, char *pszBinFile,
                     size_t ulSize)
{
    const char *pszProgramBin = g_pstPaths->pszProgramBin;
    int iRemoteLen;
    int iBinLen;
    if (pstParam->usTransType == TRANS_TYPE_URL) {
        iRemoteLen = snprintf(pszRemoteFile, ulSize, "%s", pszProgramBin);
        iBinLen = snprintf(pszBinFile, ulSize, "%s", pszProgramBin);
    } else if (pstParam->usPathFlag == 1) {
        iRemoteLen = snprintf(pszRemoteFile, ulSize, "%s/Program.bin", pstParam->szPath);
        bool bInPlace = pstParam->usTransType == TRANS_TYPE_LOCAL || pstParam->usTransType == 2;
        iBinLen = snprintf(pszBinFile, ulSize, "%s", bInPlace ? pszRemoteFile : pszProgramBin);
    } else {
        iRemoteLen = snprintf(pszRemoteFile, ulSize, "%s", "Program.bin");
        iBinLen = snprintf(pszBinFile, ulSize, "%s", pszProgramBin);
    }
    if (iRemoteLen < 0 || (size_t)iRemoteLen >= ulSize || iBinLen < 0 ||
        (size_t)iBinLen >= ulSize) {
        return -1;
    }
    return 0;
}

void MarkWorkerFinished(void)
{
    pthread_mutex_lock(&g_stUpdateMutex);
    g_stUpdateStatus.iWorkerFinished = 1;
    pthread_mutex_unlock(&g_stUpdateMutex);
}

void ReleaseTable(FileTable *pstTable)
{
    free(pstTable->pstEntries);
    pstTable->pstEntries = nullptr;
    pstTable->ulCount = 0;
}

// The worker's steps in order; every failure releases what is held and reports the code.
void RunWorker(UpdateParam *pstParam)
{
    const WorkerSteps *pstSteps = g_pstWorkerSteps;
    LOG_FILE("UPDATE_LoadUpdate");

    char *pszCompatList = static_cast<char *>(calloc(PACKAGE_LIST_LEN + 1, 1));
    if (pszCompatList == nullptr) {
        LOG_BOTH("compare version failed.");
        UPDATE_ReportFail(UPDATE_ERR_FAIL);
        return;
    }
    char szHead[PACKAGE_HEAD_LEN + 1] = {};

    char szRemoteFile[UPDATE_PATH_LEN];
    char szBinFile[UPDATE_PATH_LEN];
    if (FormPackageNames(pstParam, szRemoteFile, szBinFile, sizeof(szRemoteFile)) != 0) {
        LOG_BOTH("package path too long: %s", pstParam->szPath);
        free(pszCompatList);
        UPDATE_ReportFail(UPDATE_ERR_FAIL);
        return;
    }

    int iRet = pstSteps->pfnGetRemoteBinFile(pstParam->usTransType, pstParam->szRemote,
                                             pstParam->szUserName, pstParam->szPassword,
                                             szRemoteFile, pstParam->szUrl, szHead, pszCompatList);
    if (iRet != 0) {
        LOG_BOTH("compare version failed.");
        free(pszCompatList);
        UPDATE_ReportFail(iRet);
        return;
    }
    if (WebModeOn()) {
        // The download is over and succeeded: from here on its percent counts as 100, and a
        // status file that has gone missing is no sign of a failed download.
        pthread_mutex_lock(&g_stUpdateMutex);
        g_stUpdateStatus.iDownloadDone = 1;
        pthread_mutex_unlock(&g_stUpdateMutex);
    }

    FileTable stTable = {};
    if (pstSteps->pfnLoadFileStruct(szBinFile, &stTable) != 0 || stTable.pstEntries == nullptr) {
        LOG_BOTH("update failed! please try again!");
        free(pszCompatList);
        ReleaseTable(&stTable);
        UPDATE_ReportFail(UPDATE_ERR_FAIL);
        return;
    }

    if ((pstParam->usUpdateType & UPDATE_TYPE_UBOOT) != 0 &&
        (pstParam->usUpdateType & UPDATE_TYPE_REPLACE) == 0) {
        LOG_BOTH_NONL("warning: it will be a risk to update u-boot!");
        if (pstSteps->pfnUserConfirm() != 0) {
            LOG_BOTH("\r\nuser quit updating u-boot.bin!");
            free(pszCompatList);
            ReleaseTable(&stTable);
            UPDATE_ReportFail(UPDATE_ERR_FAIL);
            return;
        }
    }

    u32 uCrcNum = 0;
    iRet = pstSteps->pfnCheckUpdateValid(pstParam->usForceFlag, szHead, pszCompatList, &uCrcNum);
    free(pszCompatList);
    if (iRet != 0) {
        LOG_BOTH("check update valid failed.");
        ReleaseTable(&stTable);
        UPDATE_ReportFail(iRet);
        return;
    }

    if (pstParam->usCheckFlag == 1) {
        if (pstSteps->pfnCheckCrc(uCrcNum, szBinFile) == 0) {
            ReleaseTable(&stTable);
            UPDATE_SetStatus(0, 0, 1);
            return;
        }
        LOG_BOTH("update check crc failed.");
        ReleaseTable(&stTable);
        pstSteps->pfnRemoveTmpFiles();
        UPDATE_ReportFail(UPDATE_ERR_CRC);
        return;
    }

    if (g_ulAppKilled == 0) {
        pstSteps->pfnKillApp();
    }

    UpdateCtx stCtx = {};
    stCtx.pstParam = pstParam;
    stCtx.pszBinFile = szBinFile;
    stCtx.stFileTable = stTable;
    stCtx.uCrcNum = uCrcNum;
    iRet = pstSteps->pfnUpdateAll(&stCtx);
    if (iRet != 0) {
        LOG_BOTH("update failed! please try again!, ulRet=%d", iRet);
        ReleaseTable(&stTable);
        UPDATE_ReportFail(iRet);
        return;
    }

    UPDATE_ReportProgress(99);
    UPDATE_ReportProgress(100);

    LOG_BOTH("done!");
    ReleaseTable(&stTable);
    pstSteps->pfnRemoveTmpImage();
}

}  // namespace

void FUNC_SleepMs(u32 uMs)
{
    struct timespec stReq = {(time_t)(uMs / 1000u), (long)(uMs % 1000u) * 1000000L};
    while (nanosleep(&stReq, &stReq) != 0 && errno == EINTR) {
    }
}

WatchTiming g_stWatchTiming = {FUNC_SleepMs, 1000, 30000};

int UPDATE_InitMutex(void) { return pthread_mutex_init(&g_stUpdateMutex, nullptr); }

int FUNC_CreateDetachedThread(void *(*pfnStart)(void *), void *pArg)
{
    pthread_attr_t stAttr;
    if (pthread_attr_init(&stAttr) != 0) {
        return -1;
    }
    int iRet = -1;
    if (pthread_attr_setdetachstate(&stAttr, PTHREAD_CREATE_DETACHED) == 0) {
        pthread_t stThread;
        if (pthread_create(&stThread, &stAttr, pfnStart, pArg) == 0) {
            iRet = 0;
        }
    }
    // Once the thread runs it owns its argument: a failure to destroy the attribute set must not
    // make the caller release what the worker is using, so its result is not looked at.
    (void)pthread_attr_destroy(&stAttr);
    return iRet;
}

void *UPDATE_LoadUpdate(void *pArg)
{
    RunWorker(static_cast<UpdateParam *>(pArg));
    MarkWorkerFinished();
    return nullptr;
}

int UPDATE_StartWatch(void)
{
    LOG_BOTH("Begin to start watch!");
    i32 iBest = 0;
    u32 ulIdle = 0;
    for (;;) {
        pthread_mutex_lock(&g_stUpdateMutex);
        UpdateStatus stStatus = g_stUpdateStatus;
        pthread_mutex_unlock(&g_stUpdateMutex);

        if (stStatus.iErr != 0) {
            LOG_BOTH("err:%d!", stStatus.iErr);
            return stStatus.iErr;
        }
        if (stStatus.iDone == 1 || stStatus.iProgress > 99) {
            return 0;
        }
        if (stStatus.iProgress > iBest) {
            iBest = stStatus.iProgress;
            ulIdle = 0;
        } else if (stStatus.iStallPaused == 0) {
            ulIdle++;
        }
        if (ulIdle > WATCH_STALL_LIMIT) {
            return UPDATE_ERR_STALL;
        }
        g_stWatchTiming.pfnPollWait(g_stWatchTiming.uPollMs);
    }
}

void UPDATE_SetStatus(i32 iErr, i32 iProgress, i32 iDone)
{
    pthread_mutex_lock(&g_stUpdateMutex);
    SetStatusLocked(iErr, iProgress, iDone);
    pthread_mutex_unlock(&g_stUpdateMutex);
}

void UPDATE_ReportProgress(u32 uPercent)
{
    if (uPercent <= 100 && WebModeOn()) {
        UPDATE_MergeDownloadRate(&uPercent);
    }
    WriteProgressFile(uPercent);
    if (uPercent == PROGRESS_FAILED) {
        UPDATE_SetStatus(UPDATE_ERR_FAIL, 0, 0);
    } else {
        UPDATE_SetStatus(0, (i32)uPercent, 0);
    }
}

void UPDATE_ReportFail(i32 iCode)
{
    // One hold across both stores: the watch sees no error or the worker's code, never the -1
    // of the 101 in between. 101 is never merged, so nothing here takes the lock again.
    pthread_mutex_lock(&g_stUpdateMutex);
    WriteProgressFile(PROGRESS_FAILED);
    SetStatusLocked(UPDATE_ERR_FAIL, 0, 0);
    SetStatusLocked(iCode, 0, 0);
    pthread_mutex_unlock(&g_stUpdateMutex);
}

void UPDATE_MergeDownloadRate(u32 *puPercent)
{
    if (puPercent == nullptr) {
        return;
    }
    u32 uRate = 0;
    u32 uStat = DOWNLOAD_STAT_UNREAD;
    StatFileState eState = ReadStatFile(&uRate, &uStat);

    pthread_mutex_lock(&g_stUpdateMutex);
    bool bDownloadDone = g_stUpdateStatus.iDownloadDone != 0;
    pthread_mutex_unlock(&g_stUpdateMutex);
    if (bDownloadDone) {
        // A completed download counts whole; without a readable status file the download's
        // own record tells how it ended.
        uRate = 100;
        if (eState != STAT_FILE_READ) {
            uStat = g_stDownloadStat.uStat;
        }
    }

    if (uStat == DOWNLOAD_STAT_RUNNING || uStat == DOWNLOAD_STAT_INIT) {
        *puPercent = (*puPercent + uRate) / 2;
        return;
    }
    LOG_BOTH("Download failed err is[%u]", uStat);
    char szCmd[EXEC_CMD_MAX_LEN];
    snprintf(szCmd, sizeof(szCmd), "rm -rf %s %s", g_pstPaths->pszProgramBin,
             g_pstPaths->pszDownloadStat);
    (void)FUNC_System(szCmd);
    *puPercent = PROGRESS_FAILED;
}

void UPDATE_ReadDownloadStat(u32 *puRate, u32 *puStat) { (void)ReadStatFile(puRate, puStat); }

void UPDATE_WaitWorkerFinished(void)
{
    for (u32 uWaited = 0;; uWaited += WORKER_FINISH_POLL_MS) {
        pthread_mutex_lock(&g_stUpdateMutex);
        bool bFinished = g_stUpdateStatus.iWorkerFinished != 0;
        pthread_mutex_unlock(&g_stUpdateMutex);
        if (bFinished || uWaited >= g_stWatchTiming.uFinishWaitMs) {
            return;
        }
        FUNC_SleepMs(WORKER_FINISH_POLL_MS);
    }
}

void UPDATE_EndRunForWorker(void)
{
    pthread_mutex_lock(&g_stUpdateMutex);
    g_stUpdateStatus.iRunEnded = 1;
    pthread_mutex_unlock(&g_stUpdateMutex);
}

int UPDATE_RunEndedLocked(void) { return g_stUpdateStatus.iRunEnded != 0 ? 1 : 0; }

void UPDATE_SetStallPause(i32 iPaused)
{
    pthread_mutex_lock(&g_stUpdateMutex);
    g_stUpdateStatus.iStallPaused = iPaused;
    pthread_mutex_unlock(&g_stUpdateMutex);
}
