// Progress reports: the merge of the web-download percent, the download status reader, and the
// progress file's content and atomic replacement.
// Directory listings of the 32-bit build need the large-file interface: the entries' offsets of
// the build machine's file systems do not fit 32 bits.
#define _FILE_OFFSET_BITS 64

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>

#include "tests/update/status_fixture.h"

namespace {

// Drives the progress reports with prepared status files and checks the text of the progress file,
// the fields of the shared status and which files remain in /tmp. The tables hold the merge and
// read rules as rows; one root serves all rows of a table, so each row first puts its own status
// file in place. The last test adds a reader thread to catch the progress file between two values.
class ProgressTest : public StatusFixture {
protected:
    // The download status file: "<absent>", "<unopenable>" (a symlink loop), or the content.
    void PutStatFile(const std::string &strContent)
    {
        std::string strPath = m_stRoot.Path("/tmp/download_stat.log");
        // An earlier row may have left a file or a link here: symlink fails on an existing name,
        // and a write would run into the looping link.
        unlink(strPath.c_str());
        if (strContent == "<unopenable>") {
            // A link to itself makes open fail with ELOOP instead of ENOENT, which tells an
            // unopenable file from a missing one.
            ASSERT_EQ(symlink(strPath.c_str(), strPath.c_str()), 0);
        } else if (strContent != "<absent>") {
            m_stRoot.WriteFile("/tmp/download_stat.log", strContent);
        }
    }

    bool StatFileLeft()
    {
        struct stat stSt;
        // lstat looks at the link itself; stat would follow the loop, fail, and count a link still
        // there as removed.
        return lstat(m_stRoot.Path("/tmp/download_stat.log").c_str(), &stSt) == 0;
    }

    // The names in the root's /tmp other than those given.
    std::set<std::string> TmpEntries()
    {
        std::set<std::string> astrNames;
        DIR *pstDir = opendir(m_stRoot.Path("/tmp").c_str());
        for (struct dirent *pstEnt = readdir(pstDir); pstEnt != nullptr; pstEnt = readdir(pstDir)) {
            std::string strName = pstEnt->d_name;
            if (strName != "." && strName != "..") {
                astrNames.insert(strName);
            }
        }
        closedir(pstDir);
        return astrNames;
    }
};

struct MergeCase {
    const char *pszName;
    bool bWeb;
    bool bDownloadDone;
    const char *pszStatFile;
    u32 uPercent;
    const char *pszRateFile;
    i32 iErr;
    bool bRemoved;  // the package and the status file were removed
};

// In web mode the value is the mean of download and update percent, rounded down: 41 and 0 give
// 20, 100 and 20 give 60. A finished download counts as 100 whatever rate the file holds, so 3 and
// 20 also give 60, and a missing file is then no error. A Stat of 4 fails the run even after the
// download is done, and a percent of 101 is passed on unmerged.
const MergeCase s_astMergeCases[] = {
    {"WebOffIgnoresStatusFile", false, false, "Stat:4,DownladRate:0", 20, "20", 0, false},
    {"WebOffMissingFile", false, false, "<absent>", 85, "85", 0, false},
    {"DownloadTickHalvesPercent", true, false, "Stat:0,DownladRate:40", 0, "20", 0, false},
    {"DownloadTickRoundsDown", true, false, "Stat:0,DownladRate:41", 0, "20", 0, false},
    {"Initialised", true, false, "Stat:1,DownladRate:0", 20, "10", 0, false},
    {"FullDownload20", true, false, "Stat:0,DownladRate:100", 20, "60", 0, false},
    {"FullDownload60", true, false, "Stat:0,DownladRate:100", 60, "80", 0, false},
    {"FullDownload99", true, false, "Stat:0,DownladRate:100", 99, "99", 0, false},
    {"FullDownload100", true, false, "Stat:0,DownladRate:100", 100, "100", 0, false},
    {"TooSmall", true, false, "Stat:2,DownladRate:100", 0, "101", -1, true},
    {"TransferFailed", true, false, "Stat:4,DownladRate:30", 0, "101", -1, true},
    {"UnknownStat", true, false, "Stat:7,DownladRate:30", 0, "101", -1, true},
    {"MissingDuringDownload", true, false, "<absent>", 0, "101", -1, true},
    {"UnopenableDuringDownload", true, false, "<unopenable>", 0, "101", -1, true},
    {"GarbledReadsAsZero", true, false, "garbage", 60, "30", 0, false},
    {"EmptyReadsAsZero", true, false, "", 60, "30", 0, false},
    {"HundredOneNeverMerged", true, false, "Stat:0,DownladRate:100", 101, "101", -1, false},
    {"HundredOneWebOff", false, false, "<absent>", 101, "101", -1, false},
    {"DoneCountsWhole", true, true, "Stat:0,DownladRate:97", 100, "100", 0, false},
    {"DoneCountsWholeFor20", true, true, "Stat:0,DownladRate:3", 20, "60", 0, false},
    {"DoneFileMissing", true, true, "<absent>", 99, "99", 0, false},
    {"DoneFileUnopenable", true, true, "<unopenable>", 100, "100", 0, false},
    {"DoneFileSaysFailed", true, true, "Stat:4,DownladRate:100", 60, "101", -1, true},
};

TEST_F(ProgressTest, ReportMergesDownloadPercent)
{
    for (const MergeCase &stCase : s_astMergeCases) {
        SCOPED_TRACE(stCase.pszName);
        // Both records are global and keep the previous row's error and progress. The done flag is
        // set after this, or it would be cleared again.
        memset(&g_stUpdateStatus, 0, sizeof(g_stUpdateStatus));
        memset(&g_stDownloadStat, 0, sizeof(g_stDownloadStat));
        if (stCase.bWeb) {
            StartWebMode();
        }
        g_stUpdateStatus.iDownloadDone = stCase.bDownloadDone ? 1 : 0;
        PutStatFile(stCase.pszStatFile);
        // Written anew for each row, so that its absence afterwards is this report's doing.
        m_stRoot.WriteFile("/tmp/Program.bin", "package");

        UPDATE_ReportProgress(stCase.uPercent);

        EXPECT_EQ(m_stRoot.ReadFile("/tmp/update_rate.log"), stCase.pszRateFile);
        UpdateStatus stStatus = Status();
        EXPECT_EQ(stStatus.iErr, stCase.iErr);
        if (stCase.iErr == 0) {
            EXPECT_EQ(std::to_string(stStatus.iProgress), stCase.pszRateFile);
        }
        EXPECT_EQ(!m_stRoot.Exists("/tmp/Program.bin"), stCase.bRemoved);
        if (stCase.bRemoved) {
            EXPECT_FALSE(StatFileLeft());
        }
    }
}

TEST_F(ProgressTest, MergeWithoutPercentDoesNothing)
{
    StartWebMode();
    PutStatFile("Stat:4,DownladRate:0");
    UPDATE_MergeDownloadRate(nullptr);
    EXPECT_TRUE(StatFileLeft());
}

struct ReadCase {
    const char *pszName;
    const char *pszStatFile;
    u32 uRate;
    u32 uStat;  // the caller's values are 77 and 55 before the read
};

// An absent file reads as Stat 4, a failed download, while one that cannot be opened leaves the
// caller's values alone. Fields that do not parse become 0.
const ReadCase s_astReadCases[] = {
    {"Record", "Stat:0,DownladRate:57", 57, 0},
    {"Absent", "<absent>", 0, 4},
    {"Unopenable", "<unopenable>", 77, 55},
    {"Garbled", "Stat:x", 0, 0},
    {"StatOnly", "Stat:2", 0, 2},
    {"Empty", "", 0, 0},
};

TEST_F(ProgressTest, ReadDownloadStat)
{
    for (const ReadCase &stCase : s_astReadCases) {
        SCOPED_TRACE(stCase.pszName);
        PutStatFile(stCase.pszStatFile);
        u32 uRate = 77;
        u32 uStat = 55;
        UPDATE_ReadDownloadStat(&uRate, &uStat);
        EXPECT_EQ(uRate, stCase.uRate);
        EXPECT_EQ(uStat, stCase.uStat);
    }
}

TEST_F(ProgressTest, ProgressFileIsBareTextWithMode0644)
{
    // The old content is longer and its mode narrower, so a write in place would show as a
    // leftover tail or as mode 0600.
    m_stRoot.WriteFile("/tmp/update_rate.log", "a much longer earlier content", 0600);
    UPDATE_ReportProgress(7);
    EXPECT_EQ(m_stRoot.ReadFile("/tmp/update_rate.log"), "7");
    struct stat stSt;
    ASSERT_EQ(stat(m_stRoot.Path("/tmp/update_rate.log").c_str(), &stSt), 0);
    EXPECT_EQ(stSt.st_mode & 07777, 0644u);
    // Nothing of the replacement is left behind.
    EXPECT_EQ(TmpEntries(), std::set<std::string>{"update_rate.log"});
}

TEST_F(ProgressTest, ProgressFileReplacesSymlinkWithoutFollowing)
{
    std::string strTarget = m_stRoot.WriteFile("/etc/passwd", "root:x:0:0");
    ASSERT_EQ(symlink(strTarget.c_str(), m_stRoot.Path("/tmp/update_rate.log").c_str()), 0);
    UPDATE_ReportProgress(60);
    EXPECT_EQ(m_stRoot.ReadFile("/etc/passwd"), "root:x:0:0");
    struct stat stSt;
    // stat would follow a remaining link to the regular target and pass wrongly.
    ASSERT_EQ(lstat(m_stRoot.Path("/tmp/update_rate.log").c_str(), &stSt), 0);
    EXPECT_TRUE(S_ISREG(stSt.st_mode));
    EXPECT_EQ(m_stRoot.ReadFile("/tmp/update_rate.log"), "60");
}

TEST_F(ProgressTest, UnwritableProgressFileStillUpdatesStatus)
{
    std::string strPath = m_stRoot.Path("/missing/update_rate.log");
    // The path table keeps only the pointer, so strPath must outlive the reports below.
    m_stRoot.Paths().pszUpdateRate = strPath.c_str();
    UPDATE_ReportProgress(80);
    EXPECT_EQ(Status().iProgress, 80);
    UPDATE_ReportFail(-3);
    EXPECT_EQ(Status().iErr, -3);
}

// A reader of the progress file, as other programs of the device read it while the run goes
// on, finds one whole value every time, never an empty or half-written file.
struct ReaderState {
    std::string strPath;
    std::atomic<bool> bStop{false};
    std::atomic<int> iBadReads{0};
    std::atomic<int> iReads{0};
};

void *ReadRateFile(void *pArg)
{
    ReaderState *pstState = static_cast<ReaderState *>(pArg);
    while (!pstState->bStop.load()) {
        std::string strContent = ReadWholeFile(pstState->strPath);
        // The two values differ in length, so an empty read, a cut such as 10 or a mix such as 500
        // is caught.
        if (strContent != "5" && strContent != "100") {
            pstState->iBadReads++;
        }
        pstState->iReads++;
    }
    return nullptr;
}

TEST_F(ProgressTest, ProgressFileReplacedAtomically)
{
    // The file must exist before the reader starts, or its first reads would count as bad.
    UPDATE_ReportProgress(5);
    ReaderState stState;
    stState.strPath = m_stRoot.Path("/tmp/update_rate.log");
    pthread_t stThread;
    ASSERT_EQ(pthread_create(&stThread, nullptr, ReadRateFile, &stState), 0);
    // At least 500 reports, and more until the reader has made 200 reads, so that a slow start of
    // the thread cannot leave the test without overlap.
    for (int i = 0; i < 500 || stState.iReads.load() < 200; i++) {
        UPDATE_ReportProgress(i % 2 == 0 ? 100u : 5u);
    }
    // The reader ends only on this flag, and stState must stay alive until the join returns.
    stState.bStop = true;
    pthread_join(stThread, nullptr);
    EXPECT_EQ(stState.iBadReads.load(), 0);
}

}  // namespace
