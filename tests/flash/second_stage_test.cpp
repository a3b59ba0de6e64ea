// The self-replacement: the directory the second stage is given, when the package is copied into
// "/tmp" first, and whole replacement passes whose second stage is a real script: its argument
// vector, the progress it finds, the pass's result, the package's names after the pass, and that
// nothing is started from a package or an updater that failed a check. The cases that need a
// package on tmpfs, ramfs or a disk are component tests (they mount file systems).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flash/second_stage.h"
#include "tests/support/applet_args.h"
#include "tests/support/stage_rig.h"
#include "update/frontend.h"
#include "update/worker.h"

#if defined(__SANITIZE_ADDRESS__)
#define STAGE_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STAGE_TEST_LSAN 1
#endif
#endif
#ifdef STAGE_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

bool Contains(const std::string &strHay, const std::string &strNeedle)
{
    return strHay.find(strNeedle) != std::string::npos;
}

// ---- The directory the second stage reads the package from ----------------------------------

struct BinDirCase {
    const char *pszName;
    const char *pszPath;
    size_t ulSize;
    int iResult;
    const char *pszDir;      // on success
    const char *pszMessage;  // on the console; "" for none
};

const BinDirCase s_astBinDirs[] = {
    // name                 path                            size result dir                  message
    {"tmp_keeps_its_slash", "/tmp/Program.bin",             512, 0,  "/tmp/",              ""},
    {"root_directory",      "/Program.bin",                 512, 0,  "/",                  ""},
    {"relative_name_alone", "Program.bin",                  512, 0,  ".",                  ""},
    {"doubled_slash_kept",  "/mnt/usb//Program.bin",        512, 0,  "/mnt/usb//",         ""},
    // The file that was checked, not the first "Program.bin" on the way to it.
    {"name_inside_a_dir",   "/a/Program.bin.d/Program.bin", 512, 0,  "/a/Program.bin.d/",  ""},
    {"other_name",          "/a/pkg.bin",                   512, -1, nullptr,
     "update invalid bin file /a/pkg.bin (no Program.bin).\n"},
    {"name_as_a_prefix",    "/a/Program.bin.old",           512, -1, nullptr,
     "update invalid bin file /a/Program.bin.old (no Program.bin).\n"},
    {"name_as_a_suffix",    "/a/xProgram.bin",              512, -1, nullptr,
     "update invalid bin file /a/xProgram.bin (no Program.bin).\n"},
    {"only_a_directory",    "/a/Program.bin/",              512, -1, nullptr,
     "update invalid bin file /a/Program.bin/ (no Program.bin).\n"},
    {"fills_the_buffer",    "/abcde/Program.bin",           7,   -1, nullptr,
     "update invalid bin file /abcde/Program.bin (unexpected size 7, max 6).\n"},
    {"just_fits",           "/abcd/Program.bin",            7,   0,  "/abcd/",             ""},
    {"no_room_at_all",      "/tmp/Program.bin",             1,   -1, nullptr,              ""},
};

TEST(SecondStageDirTest, DirectoryOfTheCheckedFile)
{
    for (const BinDirCase &stCase : s_astBinDirs) {
        SCOPED_TRACE(stCase.pszName);
        char szDir[512];
        memset(szDir, 'X', sizeof(szDir));
        testing::internal::CaptureStdout();
        EXPECT_EQ(stCase.iResult, UPDATE_GetBinDir(stCase.pszPath, szDir, stCase.ulSize));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), stCase.pszMessage);
        if (stCase.pszDir != nullptr) {
            EXPECT_STREQ(szDir, stCase.pszDir);
        }
    }
}

// Which packages are copied to "/tmp/Program.bin" first, decided without a file-system query:
// the exact temporary package never moves; a path that the second stage's flash writer could not
// take as one word always does, wherever it lies.
TEST(SecondStageDirTest, RelocationByPath)
{
    TempRoot stRoot;
    const std::string strTmp = stRoot.Path("/tmp/");
    // 63 characters: the writer takes it, but not the 64 of "<dir>/Program.bin" the second stage
    // forms from its directory.
    const std::string strPad(63 - strTmp.size() - strlen("/Program.bin"), 'p');
    struct {
        const char *pszName;
        std::string strPath;
        int iResult;
    } const astCases[] = {
        {"temporary_package", g_pstPaths->pszProgramBin, 0},
        {"blank", strTmp + "a b/Program.bin", 1},
        {"tab", strTmp + "a\tb/Program.bin", 1},
        {"leading_dash", "-x/Program.bin", 1},
        {"second_stage_path_too_long", strTmp + strPad + "/Program.bin", 1},
        {"own_path_too_long", strTmp + strPad + "p/Program.bin", 1},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        testing::internal::CaptureStdout();
        EXPECT_EQ(stCase.iResult, UPDATE_NeedRelocate(stCase.strPath.c_str()));
        // None of these files exists: a query would have reported that.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

// A file system that cannot be queried counts as not in RAM: the package is copied.
TEST(SecondStageDirTest, UnqueryableFileIsNotInRam)
{
    TempRoot stRoot;
    std::string strPath = stRoot.Path("/gone/Program.bin");
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, UPDATE_IsFileInRam(strPath.c_str()));
    EXPECT_EQ(1, UPDATE_NeedRelocate(strPath.c_str()));
    std::string strMessage = "update check fs of file " + strPath + " error No such file or directory.\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), strMessage + strMessage);
}

// ---- Whole replacement passes ----------------------------------------------------------------

// How the package's updater is made and how the pass ends.
struct OutcomeCase {
    const char *pszName;
    const char *pszEnd;      // the script's last line; null: the updater is no program at all
    u16 usType;              // as the parser leaves it (0x40 set)
    u16 usForce;
    bool bBadCrc;            // the head announces another CRC
    bool bTruncated;         // the updater's entry runs past the end of the package
    int iResult;
    std::vector<const char *> apszWords;  // each launch's parameter words, in pass order
    const char *pszConsole;  // a message the console must show; "" for none
};

const OutcomeCase s_astOutcomes[] = {
    {"second_stage_succeeds", "exit 0", 0xe3, 0, false, false, 0, {"all|-w"}, ""},
    {"second_stage_fails", "exit 255", 0xe3, 0, false, false, 255, {"all|-w"}, "Launch update cmd ("},
    {"second_stage_killed", "kill -9 $$", 0xe3, 0, false, false, -1, {"all|-w"}, " killed by signal 9\n"},
    {"updater_is_no_program", nullptr, 0xe3, 0, false, false, 1, {}, "Failed to exe cmd Exec format error\n"},
    {"forced_pass_hands_on_force", "exit 0", 0x48, 1, false, false, 0, {"config|-f|-w"}, ""},
    {"one_second_stage_per_pass", "exit 0", 0x43, 0, false, false, 0, {"uImage|-w", "program|-w"}, ""},
    // Downloaded code never runs unchecked: a forced pass checks the CRC before extracting.
    {"forced_pass_with_bad_crc", "exit 0", 0xe3, 1, true, false, -4, {}, "update check crc failed.\n"},
    {"truncated_updater", "exit 0", 0xe3, 0, false, true, -1, {}, "read bin file fail\n"},
};

TEST(SecondStageTest, PassResultIsTheSecondStagesStatus)
{
    // A file-creation mask that leaves a new file without execute bits: the updater still runs.
    mode_t uSavedMask = umask(0177);
    for (const OutcomeCase &stCase : s_astOutcomes) {
        SCOPED_TRACE(stCase.pszName);
        StageRig stRig;
        std::string strUpdater = (stCase.pszEnd != nullptr) ? stRig.Script(stCase.pszEnd) : "no program here\n";
        PackageBuilder stBuilder = stRig.PackageWith(strUpdater);
        if (stCase.bTruncated) {
            stBuilder.EntryPastEnd(stRig.UpdaterIdx(), 100);
        }
        stRig.UseStagePackage(stBuilder);
        stRig.m_ulCrcXor = stCase.bBadCrc ? 1 : 0;
        std::vector<std::string> astrBefore = stRig.Snapshot();

        EXPECT_EQ(stCase.iResult, stRig.RunAll(stCase.usType, stCase.usForce)) << stRig.Console();

        std::vector<StageRig::Launch> astLaunches = stRig.Launches();
        ASSERT_EQ(astLaunches.size(), stCase.apszWords.size()) << stRig.Console();
        for (size_t i = 0; i < astLaunches.size(); i++) {
            EXPECT_EQ(astLaunches[i].strArgv, stRig.Argv(stRig.m_stRoot.Path("/tmp/"), stCase.apszWords[i]));
            EXPECT_EQ(astLaunches[i].strRate, "20");
            EXPECT_EQ(astLaunches[i].strPackage, "same");
        }
        EXPECT_TRUE(Contains(stRig.Console(), stCase.pszConsole)) << stRig.Console();
        EXPECT_TRUE(stRig.Snapshot() == astrBefore) << "the first stage wrote flash";

        bool bStarted = stCase.iResult != -4 && !stCase.bTruncated;
        EXPECT_EQ(stRig.LaunchCalls(), bStarted ? std::max<size_t>(1, stCase.apszWords.size()) : 0u);
        if (bStarted) {
            // The package is back under its own name after every pass, the second names are gone,
            // and the updater stays in place for the flash tools.
            EXPECT_EQ(stRig.m_stRoot.ReadFile("/tmp/Program.bin"), stBuilder.Build());
            EXPECT_EQ(stRig.m_stRoot.ReadFile("/tmp/busybox"), strUpdater);
            struct stat stStat;
            ASSERT_EQ(0, stat(stRig.m_stRoot.Path("/tmp/busybox").c_str(), &stStat));
            EXPECT_EQ(stStat.st_mode & 0777, 0755u);
        } else {
            EXPECT_FALSE(stRig.m_stRoot.Exists("/tmp/busybox"));
            EXPECT_EQ(stRig.Progress(), "") << "progress before a launch that never came";
        }
        for (const char *pszName : {"All.bin", "Config.bin", "uImage.bin", "Program.bin"}) {
            EXPECT_FALSE(stRig.m_stRoot.Exists(std::string("/tmp/ln") + pszName)) << pszName;
        }
    }
    umask(uSavedMask);
}

TEST(SecondStageTest, MessagesOfALaunch)
{
    StageRig stRig;
    stRig.UseStagePackage(stRig.PackageWith(stRig.Script("exit 3")));
    EXPECT_EQ(3, stRig.RunAll(0xe3));
    const std::string strRoot = stRig.m_stRoot.Dir();
    const std::string strLine = strRoot + "/tmp/busybox update -local " + strRoot + "/tmp/ all -w -loop";
    EXPECT_EQ(stRig.Console(), "after encode, szUpdatePara: all  -w\n"
                               "Launch update cmd (" + strLine + ") failed\n"
                               "update All.bin failed! ulRet=3\n");
    std::string strLog = stRig.Log();
    size_t ulPos = 0;
    for (const std::string &strEntry :
         {std::string("]replace update ......\n"),
          "]read FileName:update, FileLength:" + std::to_string(stRig.m_stBuilder.ImageData(8).size()) +
              ", FileOffset: " + std::to_string(stRig.m_stBuilder.ImageOffset(8)) + ", pszBinFile: " + strRoot +
              "/tmp/Program.bin\n",
          std::string("]after encode, szUpdatePara: all  -w\n"),
          "]create hard link " + strRoot + "/tmp//lnAll.bin success\n", "]" + strLine + "\n",
          "]Launch update cmd (" + strLine + ") failed\n"}) {
        size_t ulFound = strLog.find(strEntry, ulPos);
        ASSERT_NE(ulFound, std::string::npos) << strEntry << " in\n" << strLog;
        ulPos = ulFound + strEntry.size();
    }
}

// Where the package lies when the decision needs no file system: the second stage gets the
// directory of the file that was checked, or "/tmp" after a copy; the package's first location
// keeps its file.
struct PlaceCase {
    const char *pszName;
    std::string strPath;    // relative to the root unless it starts with "-"
    bool bRelocated;
};

TEST(SecondStageTest, PackageIsCopiedWhenTheSecondStageCouldNotWriteIt)
{
    std::string strLongDots;
    for (int i = 0; i < 25; i++) {
        strLongDots += "./";
    }
    const std::vector<PlaceCase> astCases = {
        {"temporary_package", "/tmp/Program.bin", false},
        {"blank_in_the_path", "/tmp/a b/Program.bin", true},
        {"leading_dash", "-x/Program.bin", true},
        {"path_of_64_characters", "/tmp/" + std::string(40, 'd') + "/Program.bin", true},
        // A long name of "/tmp/Program.bin" itself: the copy must not lose it.
        {"already_the_target", "/tmp/" + strLongDots + "Program.bin", true},
    };
    char szCwd[4096];
    ASSERT_NE(getcwd(szCwd, sizeof(szCwd)), nullptr);
    for (const PlaceCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        StageRig stRig;
        ASSERT_EQ(0, chdir(stRig.m_stRoot.Path("/tmp").c_str()));
        bool bRelative = stCase.strPath[0] == '-';
        std::string strPath = bRelative ? stCase.strPath : stRig.m_stRoot.Path(stCase.strPath);
        std::string strFile = bRelative ? stRig.m_stRoot.Path("/tmp/" + stCase.strPath) : strPath;
        mkdir(strFile.substr(0, strFile.rfind('/')).c_str(), 0755);
        PackageBuilder stBuilder = stRig.PackageWith(stRig.Script("exit 0"));
        stRig.UseStagePackage(stBuilder, strPath);

        EXPECT_EQ(0, stRig.RunAll(0xe3)) << stRig.Console();
        ASSERT_EQ(0, chdir(szCwd));

        std::vector<StageRig::Launch> astLaunches = stRig.Launches();
        ASSERT_EQ(astLaunches.size(), 1u) << stRig.Console();
        std::string strDir = stRig.m_stRoot.Path(stCase.bRelocated ? "/tmp" : "/tmp/");
        EXPECT_EQ(astLaunches[0].strArgv, stRig.Argv(strDir, "all|-w"));
        EXPECT_EQ(astLaunches[0].strPackage, "same");
        EXPECT_EQ(Contains(stRig.Console(), "update relocate " + strPath + " -> " + g_pstPaths->pszProgramBin + "\n"),
                  stCase.bRelocated);
        EXPECT_FALSE(Contains(stRig.Console(), "update file ")) << "no file-system query was needed";
        // The package's first location is untouched, and the copy is back under its own name.
        EXPECT_EQ(ReadWholeFile(strFile), stBuilder.Build());
        EXPECT_EQ(stRig.m_stRoot.ReadFile("/tmp/Program.bin"), stBuilder.Build());
        EXPECT_FALSE(stRig.m_stRoot.Exists("/tmp/lnAll.bin"));
    }
}

// A name left at "/tmp/Program.bin" is replaced by the copy, never written through.
TEST(SecondStageTest, CopyReplacesAPlantedLink)
{
    StageRig stRig;
    std::string strVictim = stRig.m_stRoot.WriteFile("/victim", "keep me");
    ASSERT_EQ(0, symlink(strVictim.c_str(), g_pstPaths->pszProgramBin));
    std::string strPath = stRig.m_stRoot.Path("/tmp/a b/Program.bin");
    mkdir(stRig.m_stRoot.Path("/tmp/a b").c_str(), 0755);
    PackageBuilder stBuilder = stRig.PackageWith(stRig.Script("exit 0"));
    stRig.UseStagePackage(stBuilder, strPath);

    EXPECT_EQ(0, stRig.RunAll(0x42));
    EXPECT_EQ(stRig.m_stRoot.ReadFile("/victim"), "keep me");
    EXPECT_EQ(stRig.m_stRoot.ReadFile("/tmp/Program.bin"), stBuilder.Build());
    ASSERT_EQ(stRig.Launches().size(), 1u);
    EXPECT_EQ(stRig.Launches()[0].strPackage, "same");
}

// ---- The first stage's watch while a second stage runs ---------------------------------------

// The wait between two polls: after 700 polls (beyond the stall limit of 600) it leaves a mark
// that releases the waiting second stage.
std::string s_strLimitMark;
u32 s_ulPolls = 0;

void LeaveLimitMark()
{
    FILE *pFile = fopen(s_strLimitMark.c_str(), "w");
    if (pFile != nullptr) {
        fclose(pFile);
    }
}

void CountingWait(u32 uMs)
{
    if (++s_ulPolls == 700) {
        LeaveLimitMark();
    }
    FUNC_SleepMs(uMs);
}

struct WatchCase {
    const char *pszName;
    const char *pszEnd;  // how the second stage ends
    int iStatus;         // update()'s exit status
    bool bReboot;
};

TEST(SecondStageWatchTest, WaitForTheSecondStageIsNoStall)
{
    const WatchCase astCases[] = {
        // Longer than the first stage's stall limit: the run still ends well, without a reboot.
        {"outlasts_the_stall_limit", "for i in $(seq 600); do [ -e \"$MARK\" ] && exit 0; sleep 0.05; done; exit 99", 0,
         false},
        // A second stage whose own watch stalled out ends with -5; that ends this run.
        {"stalled_by_its_own_watch", "exit 251", 251, true},
    };
    for (const WatchCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        StageRig stRig;
        WatchTiming stSavedTiming = g_stWatchTiming;
        s_strLimitMark = stRig.m_stRoot.Path("/limit_passed");
        s_ulPolls = 0;
        g_stWatchTiming = {CountingWait, 1, 30000};
        stRig.m_stRoot.WriteFile("/.version", "PUB:R2118P00\nINN:V1.0.0\nBUILD:2024-01-02 10:11:12\n");
        stRig.m_stRoot.WriteFile("/proc/uboot_rev", "U2015.01\n");
        stRig.m_stSysCtl.strSelfPath = g_pstPaths->pszMemUpdate;
        std::string strEnd = std::string("MARK='") + s_strLimitMark + "'\n" + stCase.pszEnd;
        PackageBuilder stBuilder = stRig.PackageWith(stRig.Script(strEnd));
        stRig.UseStagePackage(stBuilder);
        stRig.m_stRoot.WriteFile("/tmp/psResult", "4242\n");  // what pidof would leave: one instance

        AppletArgs stArgv({"update", "-local", stRig.m_stRoot.Path("/tmp"), "all", "-w"});
        testing::internal::CaptureStdout();
        // update() keeps the options record for the detached worker until the process ends.
#ifdef STAGE_TEST_LSAN
        __lsan_disable();
#endif
        int iStatus = update(stArgv.Argc(), stArgv.Argv());
#ifdef STAGE_TEST_LSAN
        __lsan_enable();
#endif
        // A watch that ended early leaves the second stage waiting: release it, then wait for
        // the worker, which still uses the root and the doubles.
        LeaveLimitMark();
        UPDATE_WaitWorkerFinished();
        std::string strConsole = testing::internal::GetCapturedStdout();
        pthread_mutex_lock(&g_stUpdateMutex);
        UpdateStatus stStatus = g_stUpdateStatus;
        pthread_mutex_unlock(&g_stUpdateMutex);
        if (stStatus.iWorkerFinished == 0) {
            ADD_FAILURE() << "the worker did not finish:\n" << strConsole;
            abort();  // it still uses the root and the doubles
        }
        if (g_pLogFile != nullptr) {
            fclose(g_pLogFile);
            g_pLogFile = nullptr;
        }
        g_stWatchTiming = stSavedTiming;

        EXPECT_EQ(iStatus, stCase.iStatus) << strConsole;
        EXPECT_EQ(stStatus.iStallPaused, 0);
        ASSERT_EQ(stRig.Launches().size(), 1u) << strConsole;
        EXPECT_EQ(stRig.Launches()[0].strRate, "20");
        std::vector<std::string> astrSys = stRig.m_stSysCtl.Calls();
        bool bRebooted = std::find(astrSys.begin(), astrSys.end(), "signal 15") != astrSys.end();
        EXPECT_EQ(bRebooted, stCase.bReboot) << strConsole;
        EXPECT_EQ(Contains(strConsole, "Update failed. System reboot soon...\n"), stCase.bReboot) << strConsole;
    }
}

}  // namespace
