// A fixture for the worker, the watch loop and progress reporting: a fresh root for the paths
// table, the system-control double, and the shared records zeroed as update() zeroes them.
#ifndef UPDATE_TESTS_UPDATE_STATUS_FIXTURE_H
#define UPDATE_TESTS_UPDATE_STATUS_FIXTURE_H

#include <gtest/gtest.h>
#include <string.h>

#include "package/download.h"
#include "tests/support/sysctl_double.h"
#include "tests/support/temp_root.h"
#include "update/runner.h"
#include "update/worker.h"

class StatusFixture : public ::testing::Test {
protected:
    StatusFixture() : m_pstSavedSteps(g_pstWorkerSteps), m_stSavedTiming(g_stWatchTiming)
    {
        memset(&g_stUpdateStatus, 0, sizeof(g_stUpdateStatus));
        memset(&g_stDownloadStat, 0, sizeof(g_stDownloadStat));
        g_ulAppKilled = 0;
        g_stWatchTiming.uPollMs = 1;
        g_stWatchTiming.uFinishWaitMs = 5000;
    }
    ~StatusFixture() override
    {
        g_pstWorkerSteps = m_pstSavedSteps;
        g_stWatchTiming = m_stSavedTiming;
        memset(&g_stDownloadStat, 0, sizeof(g_stDownloadStat));
    }

    UpdateStatus Status()
    {
        pthread_mutex_lock(&g_stUpdateMutex);
        UpdateStatus stStatus = g_stUpdateStatus;
        pthread_mutex_unlock(&g_stUpdateMutex);
        return stStatus;
    }

    // Web mode as a started download leaves it.
    void StartWebMode() { strcpy(g_stDownloadStat.szUrl, "http://127.0.0.1/Program.bin"); }

    TempRoot m_stRoot;
    SysCtlDouble m_stSysCtl;

private:
    const WorkerSteps *m_pstSavedSteps;
    WatchTiming m_stSavedTiming;
};

#endif
