#include "update/frontend.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flash/board.h"
#include "flash/flash_tools.h"
#include "tests/support/applet_args.h"
#include "tests/support/flash_model.h"
#include "tests/support/sysctl_double.h"
#include "tests/support/temp_root.h"
#include "update/cmdline.h"
#include "update/log.h"
#include "update/update.h"

namespace {

// One full reboot as the double records it. Three rounds of sleep, sync and signal 15 wait 6, 2
// and 1 seconds, then the control write follows. Tests compare the whole vector, so a changed wait
// or a swapped step fails them.
const std::vector<std::string> s_astrRebootCalls = {
    "sleep 6", "sync", "signal 15", "sleep 2", "sync", "signal 15",
    "sleep 1", "sync", "signal 15", "rebootctl r",
};

// Takes the expected usage from the program itself, so a reworded usage needs no change here.
// GoogleTest allows one stdout capture at a time, so this must not be called while another capture
// is open.
std::string UsageText()
{
    testing::internal::CaptureStdout();
    UPDATE_PrintUsage();
    return testing::internal::GetCapturedStdout();
}

bool Contains(const std::string &strHay, const std::string &strNeedle)
{
    return strHay.find(strNeedle) != std::string::npos;
}


// A temporary root with stand-ins for pidof and cp, the system-control double and the build's
// board. The stand-ins append one line per call to <root>/calls.log, their words joined by "|".
// pidof prints <root>/pidof.out when it exists; cp exits with <root>/cp.status when it exists,
// and else really copies.
class FrontEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The board pointer is a process-wide global that outlives this fixture, so TearDown needs
        // the old value to keep later tests independent of this one.
        m_pstSavedBoard = g_pstBoard;
        ASSERT_EQ(0, UPDATE_InitBoardDescByKey(0, &g_pstBoard));
        // The absolute path is written into the scripts because they run as separate processes and
        // know nothing of the fixture.
        const std::string strCalls = m_stRoot.Dir() + "/calls.log";
        const std::string strDir = m_stRoot.Dir();
        // The parentheses run the IFS change in a subshell, so it affects just the joining of
        // "$*". The -s test treats an empty pidof.out like a missing one: no output and exit
        // status 1, which is how a test plays "no such process".
        m_stRoot.WriteTool("/bin/pidof",
                           "(IFS='|'; printf '%s\\n' \"pidof|$*\") >> '" + strCalls + "'\n"
                           "[ -s '" + strDir + "/pidof.out' ] || exit 1\n"
                           "cat '" + strDir + "/pidof.out'");
        m_stRoot.WriteTool("/bin/cp",
                           "(IFS='|'; printf '%s\\n' \"cp|$*\") >> '" + strCalls + "'\n"
                           "if [ -e \"$4\" ] || [ -L \"$4\" ]; then echo 'cp target existed' >> '" +
                               strCalls + "'; fi\n"
                           "[ -f '" + strDir + "/cp.status' ] && exit \"$(cat '" + strDir +
                               "/cp.status')\"\n"
                           "exec /bin/cp \"$@\"");
    }

    // Closes a log that a test left open, and clears the pointer so that the next test does not
    // find a closed stream behind it.
    void TearDown() override
    {
        g_pstBoard = m_pstSavedBoard;
        if (g_pLogFile != nullptr) {
            fclose(g_pLogFile);
            g_pLogFile = nullptr;
        }
    }

    std::string Calls() const { return m_stRoot.ReadFile("/calls.log"); }
    std::string MemUpdate() const { return g_pstPaths->pszMemUpdate; }
    // Makes the double report the RAM copy as the running program. UPDATE_RunFromRam then has
    // nothing to do and update() goes on to the instance count, which lets a test reach the later
    // steps.
    void RunInRam() { m_stSys.strSelfPath = MemUpdate(); }

    // Runs update() on the words and returns its status; the console output lands in strOut.
    int RunUpdate(const std::vector<std::string> &astrWords, std::string *pstrOut)
    {
        AppletArgs stArgv(astrWords);
        testing::internal::CaptureStdout();
        int iRet = update(stArgv.Argc(), stArgv.Argv());
        *pstrOut = testing::internal::GetCapturedStdout();
        return iRet;
    }

    // GoogleTest builds a new fixture object for each test, so files and recorded calls do not
    // carry over. The members exist before SetUp runs, which is why SetUp can already write into
    // the root.
    TempRoot m_stRoot;
    SysCtlDouble m_stSys;
    BoardDesc *m_pstSavedBoard = nullptr;
};

// ---- Applet dispatch ------------------------------------------------------------------------

TEST(Dispatch, AppletNamesAndTableRows)
{
    // The name check and the table look-up differ on purpose in these expectations: "all" passes
    // as a name here, yet FUNC_FindApplet below must return null for it, so a caller still has to
    // handle a name without a row.
    EXPECT_EQ(1, FUNC_IsAppletName("flashcp"));
    EXPECT_EQ(1, FUNC_IsAppletName("all"));
    EXPECT_EQ(0, FUNC_IsAppletName("-tftp"));

    // The null rows are near misses: other case, a trailing blank, a shorter and a longer word,
    // and the empty string. Together they require a match on the whole name, not on a prefix.
    struct {
        const char *pszName;
        AppletMain pfnExpected;
    } const astCases[] = {
        {"update", update},   {"flashcp", flashcp}, {"flash_eraseall", flash_eraseall},
        {"all", nullptr},     {"Flashcp", nullptr}, {"flashcp ", nullptr},
        {"flash", nullptr},   {"flash_eraseall2", nullptr}, {"", nullptr},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        EXPECT_EQ(stCase.pfnExpected, FUNC_FindApplet(stCase.pszName));
    }
}

// The flash tools run as applets (their own exit status 1 on a bad line) instead of being
// parsed as words of an update (which would end with the usage and -1).
TEST(Dispatch, FlashToolsRunAsApplets)
{
    for (const char *pszTool : {"flashcp", "flash_eraseall"}) {
        SCOPED_TRACE(pszTool);
        // EXPECT_EXIT runs the block in a child process, so exit() does not end the test program.
        // A return of -1 would appear as exit status 255, so status 1 tells the applet's own
        // failure from that of the update parser. The empty pattern accepts whatever is on stderr.
        EXPECT_EXIT(
            {
                AppletArgs stArgv({"update", pszTool});
                exit(update(stArgv.Argc(), stArgv.Argv()));
            },
            ::testing::ExitedWithCode(1), "");
    }
}

struct EarlyCase {
    const char *pszName;
    // The first word is the program's own name. {"update", "update", "-h"} therefore names the
    // update applet explicitly and passes it "-h".
    std::vector<std::string> astrWords;
    int iRet;
    // An empty string is not the same as null here: it demands that nothing is printed.
    const char *pszOut;  // null: the usage
};

// The identity that the version queries print.
const char s_szVersionFile[] = "PUB:R1012\nINN:I7\nBUILD:2024-01-02 10:11:12\n";
// Built from three files: the PUB, INN and BUILD values of /.version, plus the board type and
// U-Boot files under /proc. The spelling of the labels has to equal the program's output letter
// for letter.
const char s_szAllVersions[] =
    "Current version: R1012\nInerversion: I7\nBoard type: NVR-X\nUboot version: U1\n"
    "Build date: 2024-01-02 10:11:12\n";
const char s_szInnerVersion[] = "Inerversion: I7\n";

// Ways out before the relaunch: nothing is copied, counted, logged or rebooted.
TEST_F(FrontEndTest, EndsEarlyWithoutTouchingTheDevice)
{
    m_stRoot.WriteFile("/.version", s_szVersionFile);
    m_stRoot.WriteFile("/proc/board_type", "NVR-X\n");
    m_stRoot.WriteFile("/proc/uboot_rev", "U1\n");
    // Both ways of naming the applet are covered, with and without the second "update". The last
    // row shows that a version query still wins after an image word, and "bad_count" that an
    // address without an image word is refused.
    const EarlyCase astCases[] = {
        // name                words                                  ret  output
        {"no_argument",        {"update"},                            -1, nullptr},
        {"update_row_alone",   {"update", "update"},                  -1, nullptr},
        {"update_row_help",    {"update", "update", "-h"},            0,  nullptr},
        {"help",               {"update", "-help"},                   0,  nullptr},
        {"loop_alone",         {"update", "-loop"},                   0,  nullptr},
        {"bad_word",           {"update", "-web"},                    -1, nullptr},
        {"bad_count",          {"update", "-tftp", "1.2.3.4"},        -1, nullptr},
        {"fix",                {"update", "-fix", "1"},               0,  ""},
        {"version",            {"update", "-version"},                0,  s_szAllVersions},
        {"version_short",      {"update", "-v"},                      0,  s_szAllVersions},
        {"inner",              {"update", "-innerversion"},           0,  s_szInnerVersion},
        {"inner_via_row",      {"update", "update", "-i"},            0,  s_szInnerVersion},
        {"image_then_version", {"update", "all", "-v"},               0,  s_szAllVersions},
    };
    const std::string strUsage = UsageText();
    for (const EarlyCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        std::string strOut;
        EXPECT_EQ(stCase.iRet, RunUpdate(stCase.astrWords, &strOut));
        EXPECT_EQ(stCase.pszOut != nullptr ? stCase.pszOut : strUsage, strOut);
        // The self path is not set to the RAM copy here, so a run that got past the early exits
        // would try to relaunch and leave a trace in one of these records.
        EXPECT_TRUE(m_stSys.Calls().empty());
        EXPECT_EQ("", Calls());
        EXPECT_FALSE(m_stRoot.Exists("/var/log/update.log"));
    }
}

// ---- Relaunch from RAM ----------------------------------------------------------------------

struct RelaunchCase {
    const char *pszName;
    const char *pszSelf;      // the program's path in the root; "<memupdate>" and "<busybox>" are
                              // the RAM copies; null: the path cannot be read
    size_t ulPadTo;           // 0, or the whole path is padded with 'p' to this many bytes
    const char *pszCpStatus;  // the stand-in cp's exit status; null: it really copies
    int iRet;
    bool bCopied;
    bool bExecuted;
    int iLinkErr;             // errno named by "read update link failed"; 0: no console output
};

const RelaunchCase s_astRelaunchCases[] = {
    // name                    self                            pad  cp    ret  copied executed link error
    {"ram_copy",               "<memupdate>",                  0,   nullptr, 0, false, false, 0},
    {"second_stage",           "<busybox>",                    0,   nullptr, 0, false, false, 0},
    {"copied_then_executed",   "/usr/bin/update",              0,   nullptr, -1, true, true,  0},
    {"shell_characters",       "/a b;$(touch MARK)'q",         0,   nullptr, -1, true, true,  0},
    {"copy_fails",             "/usr/bin/update",              0,   "3",     3,  true, false, 0},
    {"path_of_63_bytes",       "/",                            63,  nullptr, -1, true, true,  0},
    {"path_of_64_bytes_cut",   "/",                            64,  nullptr, -1, false, false, ENAMETOOLONG},
    {"path_unreadable",        nullptr,                        0,   nullptr, -1, false, false, EACCES},
};

// Sets errno as a failing system call would, because the message under test is built from it.
ssize_t FailingReadSelfPath(char *, size_t)
{
    errno = EACCES;
    return -1;
}

// A program outside RAM is copied without a shell (a stale copy, here a link, removed first so
// the copy never writes through it; blanks, quotes and command substitution in its path are
// just characters of it) and executed with the same words; the RAM copies are left alone; a
// path that cannot be read or may have been cut is reported and nothing runs.
TEST_F(FrontEndTest, RelaunchFromRam)
{
    const std::string strVictim = m_stRoot.WriteFile("/victim", "keep");
    const std::string strMarker = m_stRoot.Path("/X");
    for (const RelaunchCase &stCase : s_astRelaunchCases) {
        SCOPED_TRACE(stCase.pszName);
        m_stSys.Clear();
        m_stRoot.WriteFile("/calls.log", "");
        unlink(m_stRoot.Path("/cp.status").c_str());
        unlink(MemUpdate().c_str());
        if (stCase.pszCpStatus != nullptr) {
            m_stRoot.WriteFile("/cp.status", stCase.pszCpStatus);
        }

        std::string strSelf;
        SysCtl stFailing = *g_pstSysCtl;
        stFailing.pfnReadSelfPath = FailingReadSelfPath;
        const SysCtl *pstSaved = g_pstSysCtl;
        if (stCase.pszSelf == nullptr) {
            g_pstSysCtl = &stFailing;
        } else if (strcmp(stCase.pszSelf, "<memupdate>") == 0) {
            strSelf = MemUpdate();
        } else if (strcmp(stCase.pszSelf, "<busybox>") == 0) {
            strSelf = g_pstPaths->pszBusybox;
        } else {
            strSelf = m_stRoot.Path(stCase.pszSelf);
            size_t ulMark = strSelf.find("MARK");
            if (ulMark != std::string::npos) {
                strSelf.replace(ulMark, 4, strMarker);
            }
            if (stCase.ulPadTo > 0) {
                strSelf.append(stCase.ulPadTo - strSelf.size(), 'p');
            }
            ASSERT_EQ(0, symlink(strVictim.c_str(), MemUpdate().c_str()));
        }
        if (!strSelf.empty() && strSelf != MemUpdate() && strSelf != g_pstPaths->pszBusybox) {
            m_stRoot.WriteFile(strSelf.substr(m_stRoot.Dir().size()), "program image", 0755);
        }
        m_stSys.strSelfPath = strSelf;

        AppletArgs stArgv({"update", "-tftp", "1.2.3.4", "all"});
        testing::internal::CaptureStdout();
        int iRet = UPDATE_RunFromRam(stArgv.Argv());
        std::string strOut = testing::internal::GetCapturedStdout();
        g_pstSysCtl = pstSaved;

        EXPECT_EQ(stCase.iRet, iRet);
        EXPECT_EQ(stCase.bCopied ? "cp|-f|" + strSelf + "|" + MemUpdate() + "\n" : "", Calls());
        EXPECT_EQ(stCase.bExecuted
                      ? std::vector<std::string>({"exec " + MemUpdate() + " update -tftp 1.2.3.4 all"})
                      : std::vector<std::string>(),
                  m_stSys.Calls());
        EXPECT_EQ(stCase.iLinkErr != 0
                      ? std::string("read update link failed, error: ") + strerror(stCase.iLinkErr) + "\n"
                      : std::string(),
                  strOut);
        if (stCase.bCopied && stCase.pszCpStatus == nullptr) {
            EXPECT_EQ("program image", ReadWholeFile(MemUpdate()));
        }
        EXPECT_EQ("keep", ReadWholeFile(strVictim));
        EXPECT_NE(0, access(strMarker.c_str(), F_OK));
    }
}

struct FailedRelaunchCase {
    const char *pszName;
    const char *pszCpStatus;  // the stand-in cp's exit status; null: it really copies
    bool bChildIgnored;       // the run starts with SIGCHLD ignored, as a parent may leave it
    bool bExecuted;
};

const FailedRelaunchCase s_astFailedRelaunchCases[] = {
    // name                    cp       SIGCHLD ignored  executed
    {"exec_fails",             nullptr, false,           true},
    {"copy_fails",             "1",     false,           false},
    // The copy succeeds and must be seen to: with SIGCHLD ignored every wait fails.
    {"sigchld_ignored",        nullptr, true,            true},
};

// A failed copy and a failed execution both reboot and end with -1, before any log exists.
TEST_F(FrontEndTest, FailedRelaunchReboots)
{
    m_stSys.strSelfPath = m_stRoot.WriteFile("/usr/bin/update", "image", 0755);
    for (const FailedRelaunchCase &stCase : s_astFailedRelaunchCases) {
        SCOPED_TRACE(stCase.pszName);
        m_stSys.Clear();
        unlink(m_stRoot.Path("/cp.status").c_str());
        if (stCase.pszCpStatus != nullptr) {
            m_stRoot.WriteFile("/cp.status", stCase.pszCpStatus);
        }
        struct sigaction stSaved;
        ASSERT_EQ(0, sigaction(SIGCHLD, nullptr, &stSaved));
        if (stCase.bChildIgnored) {
            signal(SIGCHLD, SIG_IGN);
        }
        std::string strOut;
        int iRet = RunUpdate({"update", "-tftp", "1.2.3.4", "all"}, &strOut);
        sigaction(SIGCHLD, &stSaved, nullptr);

        EXPECT_EQ(-1, iRet);
        std::vector<std::string> astrExpected;
        if (stCase.bExecuted) {
            astrExpected.push_back("exec " + MemUpdate() + " update -tftp 1.2.3.4 all");
        }
        astrExpected.insert(astrExpected.end(), s_astrRebootCalls.begin(), s_astrRebootCalls.end());
        EXPECT_EQ(astrExpected, m_stSys.Calls());
        EXPECT_EQ("", strOut);
        EXPECT_FALSE(m_stRoot.Exists("/var/log/update.log"));
    }
}

// ---- Instance count -------------------------------------------------------------------------

TEST_F(FrontEndTest, CountsProcessesFromPidofOutput)
{
    // The count is the number of process ids in the output, with or without a line end. Empty
    // output gives -1 rather than 0, so callers must treat a negative count as "none found".
    struct {
        const char *pszName;
        const char *pszPidofOut;
        int iCount;
    } const astCases[] = {
        // name          pidof output   count
        {"one",          "123\n",       1},
        {"two",          "123 456\n",   2},
        {"three",        "1 22 333\n",  3},
        {"no_line_end",  "123",         1},
        {"none",         "",            -1},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        m_stRoot.WriteFile("/pidof.out", stCase.pszPidofOut);
        // Emptied on each pass so that the comparison below sees the call of this case alone.
        m_stRoot.WriteFile("/calls.log", "");
        EXPECT_EQ(stCase.iCount, FUNC_CountPid("update"));
        EXPECT_EQ("pidof|update\n", Calls());
        // The output is removed after a count and left in place when there was nothing to read.
        EXPECT_EQ(stCase.iCount < 0, m_stRoot.Exists("/tmp/psResult"));
    }
    m_stRoot.WriteFile("/calls.log", "");
    // A null name is refused before pidof is started, as the empty call log shows.
    EXPECT_EQ(-1, FUNC_CountPid(nullptr));
    EXPECT_EQ("", Calls());
}

// The output file is made anew for each count: a symlink planted at its name is removed, never
// read through (its target here would count three instances of a lone run).
TEST_F(FrontEndTest, CountIgnoresAPlantedResultLink)
{
    const std::string strTarget = m_stRoot.WriteFile("/planted", "1 2 3\n");
    ASSERT_EQ(0, symlink(strTarget.c_str(), g_pstPaths->pszPsResult));
    m_stRoot.WriteFile("/pidof.out", "123\n");
    EXPECT_EQ(1, FUNC_CountPid("update"));
    EXPECT_EQ("1 2 3\n", ReadWholeFile(strTarget));
}

// A pidof that behaves as the device's: it prints the ids of the running processes whose name
// (the base name of their argument 0) is its argument, and nothing for a name with a path.
// Two updates run, started as "./update" and "/mnt/x/update"; whichever way this one was
// started, it sees the other.
TEST_F(FrontEndTest, RefusesSecondInstanceStartedUnderAPath)
{
    RunInRam();
    m_stRoot.WriteFile("/procs", "101 ./update\n202 /mnt/x/update\n");
    m_stRoot.WriteTool("/bin/pidof",
                       "out=\n"
                       "while read -r pid argv0; do\n"
                       "  [ \"${argv0##*/}\" = \"$1\" ] && out=\"${out:+$out }$pid\"\n"
                       "done < '" + m_stRoot.Path("/procs") + "'\n"
                       "[ -n \"$out\" ] || exit 1\n"
                       "echo \"$out\"");
    for (const char *pszArgv0 : {"update", "./update", "/mnt/x/update"}) {
        SCOPED_TRACE(pszArgv0);
        std::string strOut;
        // An address of the wrong form: a run that passed the check would end at it.
        EXPECT_EQ(-1, RunUpdate({pszArgv0, "-tftp", "1.2.3", "all"}, &strOut));
        EXPECT_EQ("Update is running, please wait.\n", strOut);
        EXPECT_FALSE(m_stRoot.Exists("/var/log/update.log"));
    }
}

TEST_F(FrontEndTest, RefusesSecondInstance)
{
    RunInRam();
    // Two ids mean that another instance runs beside this one. The refusal comes before the log is
    // opened, so the running instance's log is left alone.
    m_stRoot.WriteFile("/pidof.out", "123 456\n");
    std::string strOut;
    EXPECT_EQ(-1, RunUpdate({"update", "-tftp", "1.2.3.4", "all"}, &strOut));
    EXPECT_EQ("Update is running, please wait.\n", strOut);
    EXPECT_TRUE(m_stSys.Calls().empty());
    EXPECT_FALSE(m_stRoot.Exists("/var/log/update.log"));
}

// One instance, or none found, goes on: the log opens, the start is logged, and here the
// address check ends the run with the log closed again.
TEST_F(FrontEndTest, SingleInstanceReachesAddressCheck)
{
    RunInRam();
    // The empty output makes the count -1, which must not be taken for a second instance.
    for (const char *pszPidofOut : {"123\n", ""}) {
        SCOPED_TRACE(pszPidofOut);
        m_stRoot.WriteFile("/pidof.out", pszPidofOut);
        // The log is emptied so that lines from the first pass cannot satisfy the checks of the
        // second.
        m_stRoot.WriteFile("/var/log/update.log", "");
        std::string strOut;
        EXPECT_EQ(-1, RunUpdate({"update", "-tftp", "1.2.3", "all"}, &strOut));
        EXPECT_EQ("Start update process: update -tftp 1.2.3 all \n"
                  "ip address  error(i)\n"
                  "invalid remote address!\n",
                  strOut);
        EXPECT_EQ(nullptr, g_pLogFile);
        std::string strLog = m_stRoot.ReadFile("/var/log/update.log");
        // Log lines carry a prefix that ends in "]", which the console text lacks. Matching from
        // the bracket ties the text to the start of the message without depending on the prefix.
        EXPECT_TRUE(Contains(strLog, "]Start update process: update -tftp 1.2.3 all \n"));
        EXPECT_TRUE(Contains(strLog, "]TransType:0, UpdateType:227, ForceFlag:0, remote:1.2.3, user:"));
        EXPECT_TRUE(Contains(strLog, "]invalid remote address!\n"));
        EXPECT_TRUE(m_stSys.Calls().empty());
    }
}

// A log that cannot be opened is reported on the console, and the run goes on without it.
TEST_F(FrontEndTest, RunGoesOnWithoutLog)
{
    RunInRam();
    // Unlike removed write permission, a directory in the file's place also stops a test that runs
    // as root.
    ASSERT_EQ(0, mkdir(g_pstPaths->pszLogFile, 0755));  // a directory: the open fails
    std::string strOut;
    EXPECT_EQ(-1, RunUpdate({"update", "-tftp", "1.2.3", "all"}, &strOut));
    EXPECT_EQ(std::string("Open log file ") + g_pstPaths->pszLogFile + " failed\n"
                  "Start update process: update -tftp 1.2.3 all \n"
                  "ip address  error(i)\n"
                  "invalid remote address!\n",
              strOut);
    EXPECT_EQ(nullptr, g_pLogFile);
    EXPECT_TRUE(m_stSys.Calls().empty());
}

// "all" names no applet: it is parsed, and a TFTP run without an address ends with the usage
// after the start log.
TEST_F(FrontEndTest, ImageWordIsNoApplet)
{
    RunInRam();
    std::string strOut;
    EXPECT_EQ(-1, RunUpdate({"update", "all"}, &strOut));
    EXPECT_EQ("Start update process: update all \n" + UsageText(), strOut);
    // The pidof call shows that the instance count comes before the check for a missing address.
    EXPECT_EQ("pidof|update\n", Calls());
    EXPECT_EQ(nullptr, g_pLogFile);
}

// ---- Remote address -------------------------------------------------------------------------

TEST(CheckRemote, OnlyTftpAndFtpNeedAnAddress)
{
    // Types 0, 1 and 4 have refused rows, while 2, 3 and 5 pass even with an empty or malformed
    // address. A missing address gives the usage, a malformed one a message. The extra "ip
    // address" line is expected for "1.2.3" but not for "host".
    struct {
        u16 usTransType;
        const char *pszRemote;
        int iRet;
        const char *pszOut;  // null: the usage
    } const astCases[] = {
        // trans  remote       ret  console
        {0,       "",          -1,  nullptr},
        {1,       "",          -1,  nullptr},
        {0,       "1.2.3",     -1,  "ip address  error(i)\ninvalid remote address!\n"},
        {4,       "host",      -1,  "invalid remote address!\n"},
        {1,       "10.0.0.1",  0,   ""},
        {2,       "",          0,   ""},
        {3,       "",          0,   ""},
        {5,       "bad",       0,   ""},
    };
    const std::string strUsage = UsageText();
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(std::to_string(stCase.usTransType) + " " + stCase.pszRemote);
        UpdateParam stParam = {};
        stParam.usTransType = stCase.usTransType;
        snprintf(stParam.szRemote, sizeof(stParam.szRemote), "%s", stCase.pszRemote);
        testing::internal::CaptureStdout();
        EXPECT_EQ(stCase.iRet, UPDATE_CheckRemote(&stParam));
        EXPECT_EQ(stCase.pszOut != nullptr ? stCase.pszOut : strUsage,
                  testing::internal::GetCapturedStdout());
    }
}

// ---- Start log ------------------------------------------------------------------------------

class StartLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These tests call UPDATE_LogStart directly, without the update() run that would open the
        // log, so the fixture supplies the stream through the global.
        g_pLogFile = fopen(g_pstPaths->pszLogFile, "a+");
        ASSERT_NE(nullptr, g_pLogFile);
    }
    void TearDown() override
    {
        fclose(g_pLogFile);
        g_pLogFile = nullptr;
    }
    // Reads the file while g_pLogFile is still open, so the text is found only if the logging code
    // has flushed it by then.
    std::string Log() const { return m_stRoot.ReadFile("/var/log/update.log"); }

    TempRoot m_stRoot;
    SysCtlDouble m_stSys;
};

// The password after "-p" and "-password" never reaches the console or the log.
TEST_F(StartLogTest, MasksPasswords)
{
    AppletArgs stArgv({"update", "-ftp", "1.2.3.4", "-u", "bob", "-p", "secret", "all",
                 "-password", "hunter2"});
    UpdateParam stParam = {};
    stParam.usTransType = 1;
    stParam.usUpdateType = 0xe3;
    snprintf(stParam.szRemote, sizeof(stParam.szRemote), "1.2.3.4");
    snprintf(stParam.szUserName, sizeof(stParam.szUserName), "bob");
    // The command line holds two passwords and the parameter block one. Neither the words nor this
    // field may reach the output.
    snprintf(stParam.szPassword, sizeof(stParam.szPassword), "hunter2");

    testing::internal::CaptureStdout();
    UPDATE_LogStart(stArgv.Argc(), stArgv.Argv(), &stParam);
    std::string strOut = testing::internal::GetCapturedStdout();

    // Both masks have six stars although the passwords have 6 and 7 characters, so the output does
    // not give away their length.
    const std::string strLine =
        "Start update process: update -ftp 1.2.3.4 -u bob -p ****** all -password ****** \n";
    EXPECT_EQ(strLine, strOut);
    std::string strLog = Log();
    EXPECT_TRUE(Contains(strLog, "]" + strLine));
    EXPECT_TRUE(Contains(strLog, "]TransType:1, UpdateType:227, ForceFlag:0, remote:1.2.3.4, user:bob\n"));
    for (const std::string &strText : {strOut, strLog}) {
        EXPECT_FALSE(Contains(strText, "secret"));
        EXPECT_FALSE(Contains(strText, "hunter2"));
    }
    // Two line ends: the start line and the parameter line, with nothing logged besides.
    EXPECT_EQ(2, (int)std::count(strLog.begin(), strLog.end(), '\n'));
}

// The joined line is cut at 511 characters.
TEST_F(StartLogTest, CutsLongLines)
{
    // The joined text has 7 + 10 * 61 = 617 characters. The cut at 511 leaves "update ", eight
    // whole words with their blanks (488) and 16 letters of the ninth, and the line end still
    // follows.
    std::vector<std::string> astrWords = {"update"};
    std::string strJoined = "update ";
    for (int i = 0; i < 10; i++) {
        astrWords.push_back(std::string(60, (char)('a' + i)));
        strJoined += astrWords.back() + " ";
    }
    AppletArgs stArgv(astrWords);
    UpdateParam stParam = {};
    testing::internal::CaptureStdout();
    UPDATE_LogStart(stArgv.Argc(), stArgv.Argv(), &stParam);
    EXPECT_EQ("Start update process: " + strJoined.substr(0, 511) + "\n",
              testing::internal::GetCapturedStdout());
}

// ---- Reboot ---------------------------------------------------------------------------------

TEST(RebootSystem, ThreeRoundsThenControlByte)
{
    SysCtlDouble stSys;
    UPDATE_RebootSystem();
    EXPECT_EQ(s_astrRebootCalls, stSys.Calls());
}

// The real control-file write: the single byte "r", and no file made where there is none.
TEST(RebootSystem, WritesOneByteToExistingControlFile)
{
    TempRoot stRoot;
    SysCtlDouble stSys;
    // Only the control-file write is real here. Sleeps, syncs and signals stay with the double, so
    // the test neither waits nor signals any process.
    SysCtl stMixed = *g_pstSysCtl;
    stMixed.pfnWriteRebootCtl = g_stRealSysCtl.pfnWriteRebootCtl;
    const SysCtl *pstSaved = g_pstSysCtl;
    g_pstSysCtl = &stMixed;

    UPDATE_RebootSystem();
    // The control file does not exist yet, and the first reboot must leave it so. It is created
    // below, before the second reboot.
    EXPECT_FALSE(stRoot.Exists("/proc/rmc/test"));

    stRoot.WriteFile("/proc/rmc/test", "");
    UPDATE_RebootSystem();
    EXPECT_EQ("r", stRoot.ReadFile("/proc/rmc/test"));
    // Put back before stMixed goes out of scope, as the global would otherwise point at a dead
    // object.
    g_pstSysCtl = pstSaved;
}

// ---- End of run -----------------------------------------------------------------------------

struct EndCase {
    const char *pszName;
    // The result handed to UPDATE_EndRun, which must also be its return value in every row,
    // whatever else it does.
    int iWatchRet;
    u16 usCheckFlag;
    u16 usRebootFlag;
    const char *pszOut;
    // Whether the three temporary files planted by the test are gone afterwards.
    bool bRemoved;
    bool bReboot;
};

// Read by outcome: a failure without the check flag reboots whatever the reboot flag says, and a
// failure with it removes the files and does not reboot. A success reboots just when the reboot
// flag is set and the check flag is not. The success message has no line end.
const EndCase s_astEndCases[] = {
    // name                watch check reboot console                                   removed reboot
    {"failed",             -4,   0,    1,     "Update failed. System reboot soon...\n", false,  true},
    {"failed_with_wait",   -1,   0,    0,     "Update failed. System reboot soon...\n", false,  true},
    {"stalled",            -5,   0,    1,     "Update failed. System reboot soon...\n", false,  true},
    {"command_status",     3,    0,    0,     "Update failed. System reboot soon...\n", false,  true},
    {"check_failed",       -4,   1,    1,     "load or update failed!err:-4\n",         true,   false},
    {"check_failed_wait",  -1,   1,    0,     "load or update failed!err:-1\n",         true,   false},
    {"success",            0,    0,    1,     "Update success. System reboot now...",   false,  true},
    {"success_wait",       0,    0,    0,     "",                                       false,  false},
    {"check_passed",       0,    1,    1,     "",                                       false,  false},
};

TEST(EndRun, MessagesRemovalRebootAndStatus)
{
    BoardDesc *pstSavedBoard = g_pstBoard;
    ASSERT_EQ(0, UPDATE_InitBoardDescByKey(0, &g_pstBoard));  // NAND: the unlock does nothing
    for (const EndCase &stCase : s_astEndCases) {
        SCOPED_TRACE(stCase.pszName);
        // A new root and double for each row, so that files left by one case or calls recorded in
        // it cannot affect the next.
        TempRoot stRoot;
        SysCtlDouble stSys;
        // The files are planted first, since otherwise "not there" would not show that the call
        // removed them.
        for (const char *pszFile : {"/tmp/Program.bin", "/tmp/psResult", "/tmp/update_rate.log"}) {
            stRoot.WriteFile(pszFile, "x");
        }
        testing::internal::CaptureStdout();
        int iRet = UPDATE_EndRun(stCase.iWatchRet, stCase.usCheckFlag, stCase.usRebootFlag);
        EXPECT_EQ(stCase.pszOut, testing::internal::GetCapturedStdout());
        EXPECT_EQ(stCase.iWatchRet, iRet);
        for (const char *pszFile : {"/tmp/Program.bin", "/tmp/psResult", "/tmp/update_rate.log"}) {
            EXPECT_EQ(!stCase.bRemoved, stRoot.Exists(pszFile)) << pszFile;
        }
        EXPECT_EQ(stCase.bReboot ? s_astrRebootCalls : std::vector<std::string>(), stSys.Calls());
    }
    g_pstBoard = pstSavedBoard;
}

// On a NOR board the whole chip is unlocked once more whatever the run's result, before the
// success text and the reboot.
TEST(EndRun, NorChipIsUnlockedWhateverTheResult)
{
    BoardDesc *pstSavedBoard = g_pstBoard;
    ASSERT_EQ(0, UPDATE_InitBoardDescByKey(3, &g_pstBoard));
    for (const EndCase &stCase : s_astEndCases) {
        SCOPED_TRACE(stCase.pszName);
        TempRoot stRoot;
        SysCtlDouble stSys;
        FlashModel stChip(FlashKind::Nor, g_pstPaths->pszMtd0, "DD", 0x10000);
        stChip.LockAll();
        testing::internal::CaptureStdout();
        (void)UPDATE_EndRun(stCase.iWatchRet, stCase.usCheckFlag, stCase.usRebootFlag);
        std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(1u, stChip.UnlockCalls());
        EXPECT_FALSE(stChip.IsLocked(1));
        std::string strFirst = stCase.iWatchRet != 0 ? stCase.pszOut : "";
        std::string strLast = stCase.iWatchRet != 0 ? "" : stCase.pszOut;
        EXPECT_EQ(strFirst + "unlock flash success!\n" + strLast, strOut);
    }
    g_pstBoard = pstSavedBoard;
}

}  // namespace
