// The worker thread, the main thread's watch loop, and status and progress reporting.
#ifndef UPDATE_WORKER_H
#define UPDATE_WORKER_H

#include <pthread.h>

#include "update/update.h"

// Shared by the worker and the watch loop, always under g_stUpdateMutex.
struct UpdateStatus {
    i32 iErr;       // 0 = none; any non-zero value ends the watch
    i32 iProgress;  // percent, compared signed; above 99 ends the watch
    i32 iDone;      // 1 = finished without writing flash (a passed check-only run)
};

extern UpdateStatus g_stUpdateStatus;
extern pthread_mutex_t g_stUpdateMutex;

int UPDATE_InitMutex(void);
int FUNC_CreateDetachedThread(void *(*pfnStart)(void *), void *pArg);
// The worker's thread routine; pArg is the run's UpdateParam.
void *UPDATE_LoadUpdate(void *pArg);
// The run's result: the worker's error code, 0, or -5 after a stall.
int UPDATE_StartWatch(void);
void UPDATE_SetStatus(i32 iErr, i32 iProgress, i32 iDone);
void UPDATE_ReportProgress(u32 uPercent);
void UPDATE_ReportFail(i32 iCode);
void UPDATE_MergeDownloadRate(u32 *puPercent);
void UPDATE_ReadDownloadStat(u32 *puRate, u32 *puStat);
// Waits, bounded, until the worker has finished its end of run (after a watch result of 0),
// so that the process never ends while the worker still cleans up.
void UPDATE_WaitWorkerFinished(void);

#endif
