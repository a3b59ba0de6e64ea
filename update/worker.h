// The worker thread, the main thread's watch loop, and status and progress reporting.
//
// The worker fetches and checks the package and hands it to the per-type update loop; what it
// achieves or fails reaches the main thread through g_stUpdateStatus, guarded by
// g_stUpdateMutex. Every progress point is also written to the progress file
// (g_pstPaths->pszUpdateRate): the percent as bare decimal text, 101 when the run failed.
#ifndef UPDATE_WORKER_H
#define UPDATE_WORKER_H

#include <pthread.h>

#include "update/update.h"

// Shared by the worker and the watch loop, always under g_stUpdateMutex. Zeroed by update()
// before the worker starts.
struct UpdateStatus {
    i32 iErr;       // 0 = none; any non-zero value ends the watch
    i32 iProgress;  // percent, compared signed; above 99 ends the watch
    i32 iDone;      // 1 = finished without writing flash (a passed check-only run)
    i32 iStallPaused;     // 1 = a pass waits for a second stage: the watch counts no stall
    i32 iWorkerFinished;  // 1 = the worker has finished its end of run and touches nothing more
    i32 iDownloadDone;    // 1 = the web download completed: its percent counts as 100
    i32 iRunEnded;        // 1 = the watch has ended the run: a transfer still running stops
};

extern UpdateStatus g_stUpdateStatus;
extern pthread_mutex_t g_stUpdateMutex;

// Sets up g_stUpdateMutex with default attributes: 0 or the error number.
int UPDATE_InitMutex(void);
// Starts pfnStart(pArg) on a new detached thread: 0, or -1 when any step failed.
int FUNC_CreateDetachedThread(void *(*pfnStart)(void *), void *pArg);
// The worker's thread routine; pArg is the run's UpdateParam, which must outlive the worker.
void *UPDATE_LoadUpdate(void *pArg);
// The run's result: the worker's error code, 0, or -5 after a stall.
int UPDATE_StartWatch(void);
// A non-zero error is stored alone; an error of 0 stores progress and done.
void UPDATE_SetStatus(i32 iErr, i32 iProgress, i32 iDone);
// Merges the download percent in web mode, writes the progress file, updates the status.
void UPDATE_ReportProgress(u32 uPercent);
// Reports 101 and then stores iCode, both within one hold of g_stUpdateMutex.
void UPDATE_ReportFail(i32 iCode);
// Folds the download percent into *puPercent, or makes it 101 after a failed download.
void UPDATE_MergeDownloadRate(u32 *puPercent);
// Reads the download status file: stat 4 and percent 0 when it is absent; both unchanged when
// it cannot be opened.
void UPDATE_ReadDownloadStat(u32 *puRate, u32 *puStat);
// Waits, bounded, until the worker has finished its end of run (after a watch result of 0, and
// before the clean-up of a failed check-only run), so that the process never ends while the
// worker still cleans up and no report of the worker comes after the clean-up.
void UPDATE_WaitWorkerFinished(void);
// Tells the worker that the run has ended (the watch returned, whatever its result): a web
// download that still runs stops at its next progress tick instead of writing on.
void UPDATE_EndRunForWorker(void);
// 1 once the run has ended for the worker. The caller holds g_stUpdateMutex.
int UPDATE_RunEndedLocked(void);
// Pauses (1) or resumes (0) the watch loop's stall count: set while a pass waits for a second
// stage, which runs its own watch with its own stall limit.
void UPDATE_SetStallPause(i32 iPaused);

// The steps of other modules that the worker calls. The default table holds the real
// functions; tests install their own and restore the default.
struct WorkerSteps {
    int (*pfnGetRemoteBinFile)(u16 usTransType, const char *pszRemote, const char *pszUserName,
                               const char *pszPassword, const char *pszRemoteFile,
                               const char *pszUrl, char *pszHead, char *pszCompatList);
    int (*pfnLoadFileStruct)(const char *pszBinFile, FileTable *pstTable);
    int (*pfnUserConfirm)(void);
    int (*pfnCheckUpdateValid)(u16 usForceFlag, char *pszHead, char *pszCompatList,
                               u32 *puCrcNum);
    int (*pfnCheckCrc)(u32 uCrcNum, const char *pszBinFile);
    void (*pfnKillApp)(void);
    int (*pfnUpdateAll)(UpdateCtx *pstCtx);
    void (*pfnRemoveTmpFiles)(void);
    void (*pfnRemoveTmpImage)(void);
};

extern const WorkerSteps *g_pstWorkerSteps;
extern const WorkerSteps g_stRealWorkerSteps;

// Pacing of the watch loop and of the wait for the worker's end of run. The shipped program
// keeps the defaults (a sleep of 1000 ms between polls, at most 30000 ms of waiting for the
// worker); tests shorten the times or put their own wait between the polls.
struct WatchTiming {
    void (*pfnPollWait)(u32 uMs);  // called with uPollMs between two polls of the watch
    u32 uPollMs;
    u32 uFinishWaitMs;
};

// Sleeps uMs milliseconds (the default wait between polls).
void FUNC_SleepMs(u32 uMs);

extern WatchTiming g_stWatchTiming;

#endif
