// Stands in for the worker and the watch loop until they are built: every run fails plainly.
#include "update/worker.h"

UpdateStatus g_stUpdateStatus;
pthread_mutex_t g_stUpdateMutex = PTHREAD_MUTEX_INITIALIZER;

int UPDATE_InitMutex(void) { return -1; }
int FUNC_CreateDetachedThread(void *(*pfnStart)(void *), void *pArg)
{
    (void)pfnStart;
    (void)pArg;
    return -1;
}
void *UPDATE_LoadUpdate(void *pArg)
{
    (void)pArg;
    return nullptr;
}
int UPDATE_StartWatch(void) { return -1; }
void UPDATE_SetStatus(i32, i32, i32) {}
void UPDATE_ReportProgress(u32) {}
void UPDATE_ReportFail(i32) {}
void UPDATE_MergeDownloadRate(u32 *) {}
void UPDATE_ReadDownloadStat(u32 *, u32 *) {}
void UPDATE_WaitWorkerFinished(void) {}
