// The worker's steps in their order, the package names it forms, what it hands to the update
// loop, and whole runs with the watch loop on another thread.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "package/fetch.h"
#include "tests/update/status_fixture.h"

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
};

// Each failure ends the run at its step with its code and "101" in the progress file; a table
// that was read is always released (the leak checker of the sanitizer build sees the rest).
const StepCase s_astStepCases[] = {
    {"FullRun", 0xa3, 0, 0, 0, 0, 0, 0, 0, 0,
     "fetch table valid kill update rmimage rate=100", 0, 0, "100"},
    {"AppsAlreadyStopped", 0xa3, 0, 0, 0, 0, 0, 0, 0, 1,
     "fetch table valid update rmimage rate=100", 0, 0, "100"},
    {"FetchFails", 0xa3, 0, 7, 0, 0, 0, 0, 0, 0, "fetch", 7, 0, "101"},
    {"TableUnreadable", 0xa3, 0, 0, -1, 0, 0, 0, 0, 0, "fetch table", -1, 0, "101"},
    {"UbootAskedBeforeCheck", 0x4, 0, 0, 0, 0, 0, 0, 0, 0,
     "fetch table confirm valid kill update rmimage rate=100", 0, 0, "100"},
    {"UbootRefused", 0x4, 0, 0, 0, -1, 0, 0, 0, 0, "fetch table confirm", -1, 0, "101"},
    {"UbootWithReplaceNotAsked", 0x44, 0, 0, 0, -1, 0, 0, 0, 0,
     "fetch table valid kill update rmimage rate=100", 0, 0, "100"},
    {"InvalidPackage", 0xa3, 0, 0, 0, 0, -3, 0, 0, 0, "fetch table valid", -3, 0, "101"},
    {"UpdateLoopFails", 0xa3, 0, 0, 0, 0, 0, 0, 9, 0, "fetch table valid kill update", 9, 0,
     "101"},
    {"CheckOnlyPasses", 0xa3, 1, 0, 0, 0, 0, 0, 0, 0, "fetch table valid crc", 0, 1, nullptr},
    {"CheckOnlyCrcMismatch", 0xa3, 1, 0, 0, 0, 0, -1, 0, 0, "fetch table valid crc rmfiles", -4,
     0, "101"},
    {"CheckOnlyUbootAsked", 0x4, 1, 0, 0, 0, 0, 0, 0, 0, "fetch table confirm valid crc", 0, 1,
     nullptr},
    {"CheckOnlyInvalid", 0xa3, 1, 0, 0, 0, -2, 0, 0, 0, "fetch table valid", -2, 0, "101"},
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

        RunWorker();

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

}  // namespace
