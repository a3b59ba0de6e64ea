// The worker's steps in their order, the package names it forms, what it hands to the update
// loop, and whole runs with the watch loop on another thread.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "flash/board.h"
#include "package/fetch.h"
#include "tests/support/log_capture.h"
#include "tests/update/status_fixture.h"
#include "update/frontend.h"
#include "update/log.h"

#if defined(__SANITIZE_ADDRESS__)
#define WORKER_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WORKER_TEST_LSAN 1
#endif
#endif
#ifdef WORKER_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// What the stand-in steps answer, and what they saw.
struct Script {
    int iFetch = 0;
    int iTable = 0;
    u32 ulTableCount = 3;
    int iConfirm = 0;
    int iValid = 0;
    u32 uCrc = 0x1234abcd;
    int iCrc = 0;
    int iUpdateAll = 0;
    std::vector<u32> auProgress;           // points the update loop reports
    int iRemoveDelayMs = 0;                // the removal of the package takes this long
    std::string strStatAfterFetch;         // download status file left by the download
    bool bWebDownload = false;             // the fetch runs a web download

    std::mutex stMutex;
    std::vector<std::string> astrCalls;
    std::vector<std::string> astrRateFile;  // the progress file after each reported point
    std::string strRemoteFile;
    std::string strTableFile;
    std::string strCrcFile;
    UpdateCtx stCtx = {};
    SysCtlDouble *pstSysCtl = nullptr;
    size_t ulSysCallsAtRemoval = 0;        // reboot steps already taken when the package went
};

Script *s_pstScript = nullptr;
TempRoot *s_pstRoot = nullptr;

void Record(const std::string &strCall)
{
    std::lock_guard<std::mutex> stLock(s_pstScript->stMutex);
    s_pstScript->astrCalls.push_back(strCall);
}

int FakeFetch(u16, const char *, const char *, const char *, const char *pszRemoteFile,
              const char *pszUrl, char *pszHead, char *pszCompatList)
{
    Record("fetch");
    s_pstScript->strRemoteFile = pszRemoteFile;
    if (s_pstScript->bWebDownload) {
        snprintf(g_stDownloadStat.szUrl, sizeof(g_stDownloadStat.szUrl), "%s", pszUrl);
        if (s_pstScript->strStatAfterFetch.empty()) {
            unlink(g_pstPaths->pszDownloadStat);
        } else {
            s_pstRoot->WriteFile("/tmp/download_stat.log", s_pstScript->strStatAfterFetch);
        }
    }
    // What a fetch reads ends in the terminator the worker keeps behind each buffer.
    memset(pszHead, 'H', PACKAGE_HEAD_LEN);
    memset(pszCompatList, 'L', PACKAGE_LIST_LEN);
    return s_pstScript->iFetch;
}

int FakeLoadFileStruct(const char *pszBinFile, FileTable *pstTable)
{
    Record("table");
    s_pstScript->strTableFile = pszBinFile;
    if (s_pstScript->iTable != 0) {
        *pstTable = {};
        return s_pstScript->iTable;
    }
    pstTable->ulCount = s_pstScript->ulTableCount;
    pstTable->pstEntries =
        static_cast<FileStruct *>(calloc(s_pstScript->ulTableCount, sizeof(FileStruct)));
    return 0;
}

int FakeUserConfirm(void)
{
    Record("confirm");
    return s_pstScript->iConfirm;
}

int FakeCheckUpdateValid(u16, char *pszHead, char *pszCompatList, u32 *puCrcNum)
{
    Record("valid");
    EXPECT_EQ(strlen(pszHead), (size_t)PACKAGE_HEAD_LEN);
    EXPECT_EQ(strlen(pszCompatList), (size_t)PACKAGE_LIST_LEN);
    *puCrcNum = s_pstScript->uCrc;
    return s_pstScript->iValid;
}

int FakeCheckCrc(u32 uCrcNum, const char *pszBinFile)
{
    Record("crc");
    EXPECT_EQ(uCrcNum, s_pstScript->uCrc);
    s_pstScript->strCrcFile = pszBinFile;
    return s_pstScript->iCrc;
}

void FakeKillApp(void)
{
    Record("kill");
    g_ulAppKilled = 1;
}

int FakeUpdateAll(UpdateCtx *pstCtx)
{
    Record("update");
    s_pstScript->stCtx = *pstCtx;
    for (u32 uPoint : s_pstScript->auProgress) {
        UPDATE_ReportProgress(uPoint);
        std::lock_guard<std::mutex> stLock(s_pstScript->stMutex);
        s_pstScript->astrRateFile.push_back(ReadWholeFile(g_pstPaths->pszUpdateRate));
    }
    return s_pstScript->iUpdateAll;
}

void FakeRemoveTmpFiles(void)
{
    Record("rmfiles");
    unlink(g_pstPaths->pszUpdateRate);
}

void FakeRemoveTmpImage(void)
{
    if (s_pstScript->iRemoveDelayMs > 0) {
        usleep((useconds_t)s_pstScript->iRemoveDelayMs * 1000);
    }
    Record("rmimage rate=" + ReadWholeFile(g_pstPaths->pszUpdateRate));
    if (s_pstScript->pstSysCtl != nullptr) {
        s_pstScript->ulSysCallsAtRemoval = s_pstScript->pstSysCtl->Calls().size();
    }
}

const WorkerSteps s_stFakeSteps = {
    FakeFetch,   FakeLoadFileStruct, FakeUserConfirm,    FakeCheckUpdateValid, FakeCheckCrc,
    FakeKillApp, FakeUpdateAll,      FakeRemoveTmpFiles, FakeRemoveTmpImage,
};

std::string Join(const std::vector<std::string> &astrWords)
{
    std::string strOut;
    for (const std::string &strWord : astrWords) {
        strOut += (strOut.empty() ? "" : " ") + strWord;
    }
    return strOut;
}

class WorkerTest : public StatusFixture {
protected:
    WorkerTest()
    {
        s_pstScript = &m_stScript;
        s_pstRoot = &m_stRoot;
        m_stScript.pstSysCtl = &m_stSysCtl;
        g_pstWorkerSteps = &s_stFakeSteps;
        g_stWatchTiming.uPollMs = 5;  // a stall would take 3 s: far beyond any step here
        m_stParam.usUpdateType = UPDATE_TYPE_ALL;
        m_stParam.usTransType = TRANS_TYPE_TFTP;
        strcpy(m_stParam.szRemote, "10.0.0.2");
    }
    ~WorkerTest() override
    {
        s_pstScript = nullptr;
        s_pstRoot = nullptr;
    }

    std::string Calls()
    {
        std::lock_guard<std::mutex> stLock(m_stScript.stMutex);
        return Join(m_stScript.astrCalls);
    }

    // The worker on the test thread, as the detached thread would run it.
    void RunWorker() { UPDATE_LoadUpdate(&m_stParam); }

    // The worker on its own detached thread, the watch on this one, then the wait for the end
    // of the worker's run, as update() does it.
    int RunWatched()
    {
        EXPECT_EQ(FUNC_CreateDetachedThread(UPDATE_LoadUpdate, &m_stParam), 0);
        int iRet = UPDATE_StartWatch();
        UPDATE_WaitWorkerFinished();
        // A failed run is not waited for by update(); the test waits so that the stand-ins
        // outlive the worker.
        for (int i = 0; i < 5000 && Status().iWorkerFinished == 0; i++) {
            usleep(1000);
        }
        return iRet;
    }

    Script m_stScript;
    UpdateParam m_stParam = {};
};

struct StepCase {
    const char *pszName;
    u16 usUpdateType;
    u16 usCheckFlag;
    int iFetch, iTable, iConfirm, iValid, iCrc, iUpdateAll;
    u32 ulAppKilled;
    const char *pszCalls;
    i32 iErr;
    i32 iDone;
    const char *pszRateFile;  // the progress file at the end; null = absent
    const char *pszConsole;   // what the worker itself printed (the log has the same lines)
};

// Each failure ends the run at its step with its code, its message and "101" in the progress
// file; a table that was read is always released (the leak checker of the sanitizer build sees
// the rest).
const StepCase s_astStepCases[] = {
    {"FullRun", 0xa3, 0, 0, 0, 0, 0, 0, 0, 0,
     "fetch table valid kill update rmimage rate=100", 0, 0, "100", "done!\n"},
    {"AppsAlreadyStopped", 0xa3, 0, 0, 0, 0, 0, 0, 0, 1,
     "fetch table valid update rmimage rate=100", 0, 0, "100", "done!\n"},
    {"FetchFails", 0xa3, 0, 7, 0, 0, 0, 0, 0, 0, "fetch", 7, 0, "101",
     "compare version failed.\n"},
    {"TableUnreadable", 0xa3, 0, 0, -1, 0, 0, 0, 0, 0, "fetch table", -1, 0, "101",
     "update failed! please try again!\n"},
    {"UbootAskedBeforeCheck", 0x4, 0, 0, 0, 0, 0, 0, 0, 0,
     "fetch table confirm valid kill update rmimage rate=100", 0, 0, "100",
     "warning: it will be a risk to update u-boot!done!\n"},
    {"UbootRefused", 0x4, 0, 0, 0, -1, 0, 0, 0, 0, "fetch table confirm", -1, 0, "101",
     "warning: it will be a risk to update u-boot!\r\nuser quit updating u-boot.bin!\n"},
    {"UbootWithReplaceNotAsked", 0x44, 0, 0, 0, -1, 0, 0, 0, 0,
     "fetch table valid kill update rmimage rate=100", 0, 0, "100", "done!\n"},
    {"InvalidPackage", 0xa3, 0, 0, 0, 0, -3, 0, 0, 0, "fetch table valid", -3, 0, "101",
     "check update valid failed.\n"},
    {"UpdateLoopFails", 0xa3, 0, 0, 0, 0, 0, 0, 9, 0, "fetch table valid kill update", 9, 0,
     "101", "update failed! please try again!, ulRet=9\n"},
    {"CheckOnlyPasses", 0xa3, 1, 0, 0, 0, 0, 0, 0, 0, "fetch table valid crc", 0, 1, nullptr, ""},
    {"CheckOnlyCrcMismatch", 0xa3, 1, 0, 0, 0, 0, -1, 0, 0, "fetch table valid crc rmfiles", -4,
     0, "101", "update check crc failed.\n"},
    {"CheckOnlyUbootAsked", 0x4, 1, 0, 0, 0, 0, 0, 0, 0, "fetch table confirm valid crc", 0, 1,
     nullptr, "warning: it will be a risk to update u-boot!"},
    {"CheckOnlyInvalid", 0xa3, 1, 0, 0, 0, -2, 0, 0, 0, "fetch table valid", -2, 0, "101",
     "check update valid failed.\n"},
};

TEST_F(WorkerTest, StepsInOrderEndWithTheirCode)
{
    for (const StepCase &stCase : s_astStepCases) {
        SCOPED_TRACE(stCase.pszName);
        memset(&g_stUpdateStatus, 0, sizeof(g_stUpdateStatus));
        unlink(g_pstPaths->pszUpdateRate);
        m_stScript.astrCalls.clear();
        m_stScript.iFetch = stCase.iFetch;
        m_stScript.iTable = stCase.iTable;
        m_stScript.iConfirm = stCase.iConfirm;
        m_stScript.iValid = stCase.iValid;
        m_stScript.iCrc = stCase.iCrc;
        m_stScript.iUpdateAll = stCase.iUpdateAll;
        g_ulAppKilled = stCase.ulAppKilled;
        m_stParam.usUpdateType = stCase.usUpdateType;
        m_stParam.usCheckFlag = stCase.usCheckFlag;

        LogCapture stLog;
        testing::internal::CaptureStdout();
        RunWorker();
        std::string strConsole = testing::internal::GetCapturedStdout();

        EXPECT_EQ(Calls(), stCase.pszCalls);
        UpdateStatus stStatus = Status();
        EXPECT_EQ(stStatus.iErr, stCase.iErr);
        EXPECT_EQ(stStatus.iDone, stCase.iDone);
        EXPECT_EQ(stStatus.iWorkerFinished, 1);
        if (stCase.pszRateFile == nullptr) {
            EXPECT_FALSE(m_stRoot.Exists("/tmp/update_rate.log"));
        } else {
            EXPECT_EQ(m_stRoot.ReadFile("/tmp/update_rate.log"), stCase.pszRateFile);
        }
        EXPECT_EQ(strConsole, stCase.pszConsole);
        // The log holds the worker's own first entry and then the same texts, each after its
        // entry's prefix.
        std::string strLogText = std::regex_replace(
            stLog.Text(), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"
                                     "\\[update [0-9]+\\]"),
            "");
        EXPECT_EQ(strLogText, std::string("UPDATE_LoadUpdate\n") + stCase.pszConsole);
    }
}

struct NameCase {
    const char *pszName;
    u16 usPathFlag;
    u16 usTransType;
    const char *pszPath;
    const char *pszRemoteFile;  // "<tmp>" = the root's /tmp/Program.bin
    const char *pszBinFile;
};

const NameCase s_astNameCases[] = {
    {"TftpInDirectory", 1, TRANS_TYPE_TFTP, "fw/v2", "fw/v2/Program.bin", "<tmp>"},
    {"Type4InDirectory", 1, 4, "fw", "fw/Program.bin", "<tmp>"},
    {"FtpInDirectory", 1, TRANS_TYPE_FTP, "/pub", "/pub/Program.bin", "<tmp>"},
    {"LocalReadInPlace", 1, TRANS_TYPE_LOCAL, "/mnt/usb", "/mnt/usb/Program.bin",
     "/mnt/usb/Program.bin"},
    {"Type2ReadInPlace", 1, 2, "/mnt/usb", "/mnt/usb/Program.bin", "/mnt/usb/Program.bin"},
    {"UrlReadsDownload", 0, TRANS_TYPE_URL, "", "<tmp>", "<tmp>"},
    {"UrlWithDirectoryReadsDownload", 1, TRANS_TYPE_URL, "/mnt/usb", "<tmp>", "<tmp>"},
    {"TftpNoDirectory", 0, TRANS_TYPE_TFTP, "", "Program.bin", "<tmp>"},
    {"FtpNoDirectory", 0, TRANS_TYPE_FTP, "", "Program.bin", "<tmp>"},
};

TEST_F(WorkerTest, PackageNamesByTransferAndDirectory)
{
    m_stParam.usCheckFlag = 1;
    const std::string strTmpBin = m_stRoot.Path("/tmp/Program.bin");
    auto Expand = [&](const char *psz) { return strcmp(psz, "<tmp>") == 0 ? strTmpBin : psz; };
    for (const NameCase &stCase : s_astNameCases) {
        SCOPED_TRACE(stCase.pszName);
        m_stParam.usPathFlag = stCase.usPathFlag;
        m_stParam.usTransType = stCase.usTransType;
        strcpy(m_stParam.szPath, stCase.pszPath);
        RunWorker();
        EXPECT_EQ(m_stScript.strRemoteFile, Expand(stCase.pszRemoteFile));
        EXPECT_EQ(m_stScript.strTableFile, Expand(stCase.pszBinFile));
        EXPECT_EQ(m_stScript.strCrcFile, Expand(stCase.pszBinFile));
    }
}

TEST_F(WorkerTest, PathThatWouldBeCutFailsBeforeTheFetch)
{
    m_stParam.usPathFlag = 1;
    m_stParam.usTransType = TRANS_TYPE_LOCAL;
    // 499 characters and "/Program.bin" make 511: the longest name that fits.
    std::string strPath(499, 'd');
    strcpy(m_stParam.szPath, strPath.c_str());
    RunWorker();
    EXPECT_EQ(Calls(), "fetch table valid kill update rmimage rate=100");
    EXPECT_EQ(m_stScript.strTableFile, strPath + "/Program.bin");

    m_stScript.astrCalls.clear();
    memset(&g_stUpdateStatus, 0, sizeof(g_stUpdateStatus));
    strcat(m_stParam.szPath, "d");
    RunWorker();
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(Status().iErr, -1);
    EXPECT_EQ(m_stRoot.ReadFile("/tmp/update_rate.log"), "101");
}

TEST_F(WorkerTest, UpdateLoopGetsTheRequest)
{
    m_stScript.ulTableCount = 7;
    RunWorker();
    const UpdateCtx &stCtx = m_stScript.stCtx;
    EXPECT_EQ(stCtx.pstParam, &m_stParam);
    EXPECT_EQ(std::string(m_stScript.strTableFile), m_stRoot.Path("/tmp/Program.bin"));
    EXPECT_EQ(stCtx.stFileTable.ulCount, 7u);
    EXPECT_NE(stCtx.stFileTable.pstEntries, nullptr);
    EXPECT_EQ(stCtx.uCrcNum, 0x1234abcdu);
}

// The progress points of the passes and of the end reach the progress file one by one, the
// watch ends with 0, and the wait returns only after the worker removed the package.
TEST_F(WorkerTest, WatchedRunReportsEveryPointAndWaitsForTheEnd)
{
    m_stScript.auProgress = {20, 60, 70, 80, 85, 90, 95};
    m_stScript.iRemoveDelayMs = 200;
    EXPECT_EQ(RunWatched(), 0);
    std::vector<std::string> astrExpected = {"20", "60", "70", "80", "85", "90", "95"};
    EXPECT_EQ(m_stScript.astrRateFile, astrExpected);
    EXPECT_EQ(Calls(), "fetch table valid kill update rmimage rate=100");
}

TEST_F(WorkerTest, WatchedFailureEndsWithTheWorkersCode)
{
    m_stScript.auProgress = {60, 70};
    m_stScript.iUpdateAll = 3;
    EXPECT_EQ(RunWatched(), 3);
    EXPECT_EQ(m_stRoot.ReadFile("/tmp/update_rate.log"), "101");
}

TEST_F(WorkerTest, WatchedCheckOnlyEndsThroughDone)
{
    m_stParam.usCheckFlag = 1;
    m_stRoot.WriteFile("/tmp/Program.bin", "package");
    EXPECT_EQ(RunWatched(), 0);
    EXPECT_FALSE(m_stRoot.Exists("/tmp/update_rate.log"));
    EXPECT_TRUE(m_stRoot.Exists("/tmp/Program.bin"));
}

TEST_F(WorkerTest, WaitForTheWorkerIsBounded)
{
    g_stWatchTiming.uFinishWaitMs = 30;
    UPDATE_WaitWorkerFinished();  // no worker ever finishes: returns after the bound
    SUCCEED();
}

// A web download that finished while its last progress tick said 97 %: the end of the run
// still reads 100, also when the status file has gone, so a good update never stalls at 99.
struct WebEndCase {
    const char *pszName;
    const char *pszStatAfterFetch;  // empty = the file is gone
    int iResult;
    const char *pszRateAt60;
};

const WebEndCase s_astWebEndCases[] = {
    {"LastTickBelowHundred", "Stat:0,DownladRate:97", 0, "80"},
    {"StatusFileGone", "", 0, "80"},
    {"StatusFileSaysFailed", "Stat:4,DownladRate:97", -1, "101"},
};

TEST_F(WorkerTest, CompletedWebDownloadCountsWhole)
{
    m_stParam.usTransType = TRANS_TYPE_URL;
    strcpy(m_stParam.szUrl, "http://127.0.0.1/Program.bin");
    m_stScript.bWebDownload = true;
    m_stScript.auProgress = {60};
    for (const WebEndCase &stCase : s_astWebEndCases) {
        SCOPED_TRACE(stCase.pszName);
        memset(&g_stUpdateStatus, 0, sizeof(g_stUpdateStatus));
        memset(&g_stDownloadStat, 0, sizeof(g_stDownloadStat));
        m_stScript.astrRateFile.clear();
        m_stScript.strStatAfterFetch = stCase.pszStatAfterFetch;
        EXPECT_EQ(RunWatched(), stCase.iResult);
        ASSERT_EQ(m_stScript.astrRateFile.size(), 1u);
        EXPECT_EQ(m_stScript.astrRateFile[0], stCase.pszRateAt60);
    }
}

// Runs update() on the words with the stand-in steps, as the shipped program would (already the
// RAM copy, one instance), and waits until the worker has finished.
int RunUpdate(TempRoot &stRoot, SysCtlDouble &stSys, std::vector<std::string> astrWords,
              std::string *pstrConsole)
{
    BoardDesc *pstSavedBoard = g_pstBoard;
    stRoot.WriteTool("/bin/pidof", "echo 4242");
    stSys.strSelfPath = stRoot.Path("/tmp/memupdate");
    std::vector<char *> apszArgv;
    for (std::string &strWord : astrWords) {
        apszArgv.push_back(&strWord[0]);
    }
    apszArgv.push_back(nullptr);

    testing::internal::CaptureStdout();
    // update() keeps the options record for the detached worker until the process ends: the
    // leak checker must not count it.
#ifdef WORKER_TEST_LSAN
    __lsan_disable();
#endif
    int iRet = update((int)astrWords.size(), apszArgv.data());
#ifdef WORKER_TEST_LSAN
    __lsan_enable();
#endif
    // The stand-ins must outlive the worker, whatever update() waited for.
    for (int i = 0; i < 5000; i++) {
        pthread_mutex_lock(&g_stUpdateMutex);
        bool bFinished = g_stUpdateStatus.iWorkerFinished != 0;
        pthread_mutex_unlock(&g_stUpdateMutex);
        if (bFinished) {
            break;
        }
        usleep(1000);
    }
    *pstrConsole = testing::internal::GetCapturedStdout();
    if (g_pLogFile != nullptr) {
        fclose(g_pLogFile);
        g_pLogFile = nullptr;
    }
    g_pstBoard = pstSavedBoard;
    return iRet;
}

struct UpdateRunCase {
    const char *pszName;
    const char *pszOption;  // one more word on the command line, or null
    int iUpdateAll;         // what the update loop returns
    int iRet;
    const char *pszConsole;
    bool bReboot;
};

const std::vector<std::string> s_astrRebootCalls = {
    "sleep 6", "sync", "signal 15", "sleep 2", "sync", "signal 15",
    "sleep 1", "sync", "signal 15", "rebootctl r",
};

const UpdateRunCase s_astUpdateRunCases[] = {
    {"success_reboots", nullptr, 0, 0,
     "Start update process: update -tftp 10.0.0.2 all \nBegin to start watch!\ndone!\n"
     "Update success. System reboot now...",
     true},
    {"success_with_wait", "-w", 0, 0,
     "Start update process: update -tftp 10.0.0.2 all -w \nBegin to start watch!\ndone!\n", false},
    {"failure_reboots", nullptr, 9, 9,
     "Start update process: update -tftp 10.0.0.2 all \nBegin to start watch!\n"
     "update failed! please try again!, ulRet=9\nerr:9!\nUpdate failed. System reboot soon...\n",
     true},
    // A failed write leaves the flash in an unknown state: "-wait" does not keep the device up.
    {"failure_with_wait", "-w", 9, 9,
     "Start update process: update -tftp 10.0.0.2 all -w \nBegin to start watch!\n"
     "update failed! please try again!, ulRet=9\nerr:9!\nUpdate failed. System reboot soon...\n",
     true},
};

// A whole update run through the front end: the worker's result decides the end message and the
// reboot, with the reboot flag of the command line; after a success the end of run waits until
// the worker has removed the package, so the reboot never cuts its end short.
TEST_F(WorkerTest, UpdateRunEndsByResultAndRebootFlag)
{
    m_stScript.auProgress = {60, 70};
    m_stScript.iRemoveDelayMs = 200;
    for (const UpdateRunCase &stCase : s_astUpdateRunCases) {
        SCOPED_TRACE(stCase.pszName);
        m_stScript.astrCalls.clear();
        m_stScript.iUpdateAll = stCase.iUpdateAll;
        m_stScript.ulSysCallsAtRemoval = 99;
        m_stSysCtl.Clear();
        g_ulAppKilled = 0;
        std::vector<std::string> astrWords = {"update", "-tftp", "10.0.0.2", "all"};
        if (stCase.pszOption != nullptr) {
            astrWords.push_back(stCase.pszOption);
        }

        std::string strConsole;
        EXPECT_EQ(RunUpdate(m_stRoot, m_stSysCtl, astrWords, &strConsole), stCase.iRet);

        EXPECT_EQ(strConsole, stCase.pszConsole);
        EXPECT_EQ(m_stSysCtl.Calls(),
                  stCase.bReboot ? s_astrRebootCalls : std::vector<std::string>());
        if (stCase.iRet == 0) {
            EXPECT_EQ(Calls(), "fetch table valid kill update rmimage rate=100");
            EXPECT_EQ(m_stScript.ulSysCallsAtRemoval, 0u) << "the reboot began before the removal";
        } else {
            EXPECT_EQ(Calls(), "fetch table valid kill update");
            EXPECT_EQ(m_stRoot.ReadFile("/tmp/update_rate.log"), "101");
        }
    }
}

// A failed check-only web run: the failed download's own report (101, error -1) can end the
// watch while the worker has yet to report the failed fetch. The front end's clean-up of the
// temporary files must come after that last report, or it leaves a "101" behind. The stand-in
// fetch holds its return until the clean-up has removed the progress file (bounded): without the
// wait for the worker, the worker's report lands after the clean-up.
int FetchFailsAfterDownloadReport(u16, const char *, const char *, const char *, const char *,
                                  const char *pszUrl, char *, char *)
{
    Record("fetch");
    snprintf(g_stDownloadStat.szUrl, sizeof(g_stDownloadStat.szUrl), "%s", pszUrl);
    UPDATE_ReportProgress(101);
    for (int i = 0; i < 500 && s_pstRoot->Exists("/tmp/update_rate.log"); i++) {
        usleep(1000);
    }
    return -1;
}

TEST_F(WorkerTest, FailedCheckOnlyCleansUpAfterTheWorkersLastReport)
{
    WorkerSteps stSteps = s_stFakeSteps;
    stSteps.pfnGetRemoteBinFile = FetchFailsAfterDownloadReport;
    g_pstWorkerSteps = &stSteps;
    std::string strConsole;
    int iRet = RunUpdate(m_stRoot, m_stSysCtl,
                         {"update", "-netfile", "http://127.0.0.1/Program.bin", "all", "-check"},
                         &strConsole);

    EXPECT_EQ(iRet, -1);
    EXPECT_NE(strConsole.find("load or update failed!err:-1\n"), std::string::npos) << strConsole;
    EXPECT_EQ(Calls(), "fetch");
    EXPECT_FALSE(m_stRoot.Exists("/tmp/update_rate.log"))
        << m_stRoot.ReadFile("/tmp/update_rate.log");
}

}  // namespace
