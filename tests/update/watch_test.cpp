// The watch loop poll by poll, the stall pause, and the failure report seen by a concurrent
// watcher.
#include <pthread.h>
#include <sched.h>
#include <string.h>

#include <atomic>

#include "tests/update/status_fixture.h"

namespace {

// The wait between two polls runs the script of the case: before poll n the script sets what
// the worker would have reported by then. Runs on the watching thread, so the polls are exact.
typedef void (*PollScript)(u32 ulPoll);
PollScript s_pfnScript = nullptr;
u32 s_ulPolls = 0;

void ScriptedWait(u32)
{
    s_ulPolls++;
    if (s_pfnScript != nullptr) {
        s_pfnScript(s_ulPolls);
    }
}

struct WatchCase {
    const char *pszName;
    UpdateStatus stStart;  // the status before the first poll
    PollScript pfnScript;
    int iResult;
    u32 ulPolls;  // polls made, the first one included
};

const WatchCase s_astWatchCases[] = {
    {"NothingReportedStallsAfter601Polls", {}, nullptr, -5, 601},
    {"ZeroPercentNeverCountsAsRise", {}, [](u32) { UPDATE_SetStatus(0, 0, 0); }, -5, 601},
    {"RiseResetsTheCount", {},
     [](u32 n) {
         if (n == 300) UPDATE_SetStatus(0, 20, 0);
     },
     -5, 301 + 601},
    {"TwentySixtyThenNothing", {},
     [](u32 n) {
         if (n == 1) UPDATE_SetStatus(0, 20, 0);
         if (n == 2) UPDATE_SetStatus(0, 60, 0);
     },
     -5, 3 + 601},
    {"RiseEvery600PollsNeverStalls", {},
     [](u32 n) {
         if (n % 600 == 0) UPDATE_SetStatus(0, (i32)(n / 600) * 10, 0);
     },
     0, 6000 + 1},
    {"RepeatedLowerPercentDoesNotReset", {0, 60, 0, 0, 0, 0, 0},
     [](u32 n) {
         if (n == 100) UPDATE_SetStatus(0, 20, 0);
         if (n == 200) UPDATE_SetStatus(0, 60, 0);
     },
     -5, 1 + 601},
    {"HundredEndsWithZero", {0, 100, 0, 0, 0, 0, 0}, nullptr, 0, 1},
    {"NinetyNineDoesNotEnd", {0, 99, 0, 0, 0, 0, 0}, nullptr, -5, 1 + 601},
    {"PassedCheckOnlyEndsThroughDone", {0, 0, 1, 0, 0, 0, 0}, nullptr, 0, 1},
    {"ErrorWinsOverDoneAndProgress", {-3, 100, 1, 0, 0, 0, 0}, nullptr, -3, 1},
    {"ErrorAtLaterPoll", {0, 20, 0, 0, 0, 0, 0},
     [](u32 n) {
         if (n == 5) UPDATE_SetStatus(-4, 0, 0);
     },
     -4, 6},
    {"PausedStallCountWaitsForTheSecondStage", {0, 20, 0, 0, 0, 0, 0},
     [](u32 n) {
         if (n == 1) UPDATE_SetStallPause(1);
         if (n == 5000) UPDATE_SetStallPause(0);
     },
     -5, 5000 + 601},
    {"PausedCountKeepsItsValue", {0, 20, 0, 0, 0, 0, 0},
     [](u32 n) {
         if (n == 400) UPDATE_SetStallPause(1);
         if (n == 3000) UPDATE_SetStallPause(0);
     },
     -5, 1 + 601 + 2600},
    {"ErrorEndsAPausedWatch", {0, 20, 0, 0, 0, 0, 0},
     [](u32 n) {
         if (n == 1) UPDATE_SetStallPause(1);
         if (n == 2000) UPDATE_SetStatus(-1, 0, 0);
     },
     -1, 2001},
};

class WatchTest : public StatusFixture {
protected:
    WatchTest() { g_stWatchTiming.pfnPollWait = ScriptedWait; }
};

TEST_F(WatchTest, ResultByPoll)
{
    for (const WatchCase &stCase : s_astWatchCases) {
        SCOPED_TRACE(stCase.pszName);
        g_stUpdateStatus = stCase.stStart;
        s_pfnScript = stCase.pfnScript;
        s_ulPolls = 0;
        EXPECT_EQ(UPDATE_StartWatch(), stCase.iResult);
        EXPECT_EQ(s_ulPolls + 1, stCase.ulPolls);
    }
    s_pfnScript = nullptr;
}

TEST_F(WatchTest, SetStatusStoresAnErrorAlone)
{
    UPDATE_SetStatus(0, 60, 0);
    UPDATE_SetStatus(-2, 99, 1);
    UpdateStatus stStatus = Status();
    EXPECT_EQ(stStatus.iErr, -2);
    EXPECT_EQ(stStatus.iProgress, 60);
    EXPECT_EQ(stStatus.iDone, 0);
    UPDATE_SetStatus(0, 20, 0);  // progress after an error leaves the error
    EXPECT_EQ(Status().iErr, -2);
    EXPECT_EQ(Status().iProgress, 20);
}

// The failure report's two stores happen under one hold: a watcher polling as fast as it can
// sees no error or the worker's code, never the -1 that 101 stores first.
std::atomic<int> s_iWatcherPolls{0};

void CountPoll(u32) { s_iWatcherPolls++; }

void *WatchThread(void *pArg)
{
    *static_cast<int *>(pArg) = UPDATE_StartWatch();
    return nullptr;
}

TEST_F(WatchTest, FailureReportSeenWholeByConcurrentWatcher)
{
    g_stWatchTiming.pfnPollWait = CountPoll;
    for (int iRound = 0; iRound < 300; iRound++) {
        memset(&g_stUpdateStatus, 0, sizeof(g_stUpdateStatus));
        // The paused stall count keeps the watcher polling until the failure comes.
        UPDATE_SetStallPause(1);
        s_iWatcherPolls = 0;
        int iResult = 0;
        pthread_t stThread;
        ASSERT_EQ(pthread_create(&stThread, nullptr, WatchThread, &iResult), 0);
        while (s_iWatcherPolls.load() < 3) {
            sched_yield();
        }
        UPDATE_ReportFail(-4);
        pthread_join(stThread, nullptr);
        ASSERT_EQ(iResult, -4) << "round " << iRound;
    }
    EXPECT_EQ(m_stRoot.ReadFile("/tmp/update_rate.log"), "101");
}

}  // namespace
