// The process runners against real, harmless children.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_root.h"
#include "update/log.h"
#include "update/runner.h"

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

// Opens a log file in the temporary root for the duration of a test, and captures stdout.
class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strLog = m_stRoot.Path("/var/log/update.log");
        // The file exists from here on, so an empty result of Log() means that nothing was logged.
        // Tests that look at the console start the capture themselves.
        g_pLogFile = fopen(m_strLog.c_str(), "a+");
        ASSERT_NE(g_pLogFile, nullptr);
    }
    void TearDown() override
    {
        fclose(g_pLogFile);
        g_pLogFile = nullptr;
    }
    std::string Log() const { return ReadWholeFile(m_strLog); }

    TempRoot m_stRoot;
    std::string m_strLog;
};

// Builds the null-terminated pointer array that exec expects. The pointers lead into the caller's
// strings, which must outlive the result and stay unchanged while it is in use.
std::vector<char *> Argv(std::vector<std::string> &astrWords)
{
    std::vector<char *> apszArgv;
    for (auto &strWord : astrWords) {
        apszArgv.push_back(&strWord[0]);
    }
    apszArgv.push_back(nullptr);
    return apszArgv;
}

// Takes the words by value, so the strings behind the argument array live until FUNC_ExecArgv
// returns. Without a redirection the child writes to the streams it inherits.
int RunArgv(std::vector<std::string> astrWords, const ExecRedirect *pstRedirect = nullptr)
{
    std::vector<char *> apszArgv = Argv(astrWords);
    return FUNC_ExecArgv(apszArgv.data(), pstRedirect);
}

// Exit statuses come back unchanged up to 255, so -1 cannot be mistaken for one. In the last case
// $$ is the shell's own process number, so the shell kills itself rather than a child.
TEST(SystemRunner, DecodesTheShellStatus)
{
    struct Case {
        const char *pszCmd;
        int iExpected;
    } astCases[] = {
        {"true", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -9 $$", -1},  // the shell itself ends by a signal
    };
    for (const Case &stCase : astCases) {
        EXPECT_EQ(FUNC_System(stCase.pszCmd), stCase.iExpected) << stCase.pszCmd;
    }
}

struct ExecCase {
    const char *pszName;
    std::vector<std::string> astrWords;  // "%MISSING%": a program that does not exist
    int iRet;
    const char *pszReport;  // the console report as a regular expression ("" none); the log
                            // holds the same text after its prefix
};

// The child's exit status comes back as it is; a program that cannot be executed is 1 (its
// own exit status, not -1) and a child killed by a signal is -1, each reported on the console
// and in the log.
TEST_F(RunnerTest, ExecArgvResultsAndReports)
{
    const ExecCase astCases[] = {
        // name              words                                    ret report
        {"exits_0",          {"/bin/sh", "-c", "exit 0"},             0,  ""},
        {"exits_7",          {"/bin/sh", "-c", "exit 7"},             7,  ""},
        {"missing_program",  {"%MISSING%"},                           1,
         "Failed to exe cmd No such file or directory\n"},
        {"killed_by_signal", {"/bin/sh", "-c", "kill -9 $$"},         -1,
         "[0-9]+ killed by signal 9\n"},
    };
    for (const ExecCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        ASSERT_EQ(0, truncate(m_strLog.c_str(), 0));
        std::vector<std::string> astrWords = stCase.astrWords;
        if (astrWords[0] == "%MISSING%") {
            astrWords[0] = m_stRoot.Path("/bin/no-such-program");
        }
        testing::internal::CaptureStdout();
        int iRet = RunArgv(astrWords);
        std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(iRet, stCase.iRet);
        EXPECT_THAT(strOut, MatchesRegex(std::string("^") + stCase.pszReport + "$"));
        EXPECT_THAT(Log(), MatchesRegex(stCase.pszReport[0] == '\0'
                                            ? std::string("^$")
                                            : std::string("^[0-9-]+ [0-9:]+\\[update [0-9]+\\]") +
                                                  stCase.pszReport + "$"));
    }
}

// A stop is reported but does not end the wait. The child records its process number, stops
// itself, and depends on the helper thread to go on and exit with 4.
TEST_F(RunnerTest, StoppedChildIsWaitedForUntilItEnds)
{
    std::string strPidFile = m_stRoot.Path("/tmp/pid");
    // After it is continued the child lingers, so that the continuation is seen before its exit.
    std::string strScript = "echo $$ > " + strPidFile + "; kill -STOP $$; sleep 0.3; exit 4";

    // A helper thread continues the child once the runner has reported it stopped.
    std::atomic<bool> bDone{false};
    std::thread stWaker([&] {
        while (!bDone) {
            std::ifstream stPid(strPidFile);
            int iPid = 0;
            // Both conditions matter. A SIGCONT sent before the stop has been reported could come
            // too early and leave the child stopped for good, and a process number of 0 would
            // signal the whole process group.
            if (stPid >> iPid && iPid > 0 && Log().find("stopped by signal") != std::string::npos) {
                kill(iPid, SIGCONT);
                return;
            }
            usleep(10000);
        }
    });

    testing::internal::CaptureStdout();
    int iRet = RunArgv({"/bin/sh", "-c", strScript});
    std::string strOut = testing::internal::GetCapturedStdout();
    // Lets the helper leave its loop if it never saw a stop; a std::thread destroyed without a
    // join ends the program.
    bDone = true;
    stWaker.join();

    EXPECT_EQ(iRet, 4);
    EXPECT_THAT(strOut, MatchesRegex("^([0-9]+) stopped by signal 19\n[0-9]+ continued by signal\n$"));
}

// A signal caught while the runner waits (a handler without SA_RESTART, so waitpid fails with
// EINTR) does not end the wait: the runner still returns the child's exit status, silently.
TEST_F(RunnerTest, InterruptedWaitIsRetried)
{
    struct sigaction stCatch = {};
    struct sigaction stSaved = {};
    // An empty handler is enough: the default action of SIGUSR1 would end the test program, and an
    // ignored signal would not interrupt waitpid.
    stCatch.sa_handler = [](int) {};
    sigemptyset(&stCatch.sa_mask);
    stCatch.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &stCatch, &stSaved), 0);

    // Taken in the thread that will wait, so that the signals reach waitpid and not another
    // thread.
    pthread_t stWaiter = pthread_self();
    std::atomic<bool> bDone{false};
    std::thread stSignaller([&] {
        while (!bDone) {
            pthread_kill(stWaiter, SIGUSR1);
            usleep(20000);
        }
    });

    testing::internal::CaptureStdout();
    int iRet = RunArgv({"/bin/sh", "-c", "sleep 0.3; exit 5"});
    std::string strOut = testing::internal::GetCapturedStdout();
    bDone = true;
    // The signaller must have ended before the old action is back, or a late SIGUSR1 could end the
    // program.
    stSignaller.join();
    sigaction(SIGUSR1, &stSaved, nullptr);

    EXPECT_EQ(iRet, 5);
    EXPECT_EQ(strOut, "");
}

struct RedirectCase {
    const char *pszName;
    const char *pszBefore;  // what stands at the path: a file's content, "@link" for a symlink
                            // to a file that holds "keep", or null for nothing
    ExecStream eStream;
    int iAppend;
    std::vector<std::string> astrWords;  // "%MISSING%": a program that does not exist
    int iRet;
    const char *pszAfter;   // what the path reads afterwards
    std::string strConsole;
    bool bReported;         // the console text is the runner's report, logged as well
};

// The chosen stream is rewritten or appended to; a symlink at the path is never written through
// (the run fails as if the program could not be executed), and the report of a program that
// cannot be executed never lands in the redirected file.
TEST_F(RunnerTest, RedirectionRewritesAppendsAndRefuses)
{
    const RedirectCase astCases[] = {
        {"rewrite_stdout", "old\n", EXEC_STREAM_STDOUT, 0, {"/bin/sh", "-c", "echo one"}, 0,
         "one\n", "", false},
        {"append_stderr", "one\n", EXEC_STREAM_STDERR, 1,
         {"/bin/sh", "-c", "echo two >&2; echo not-here"}, 0, "one\ntwo\n", "not-here\n", false},
        {"symlink_not_followed", "@link", EXEC_STREAM_STDOUT, 0,
         {"/bin/sh", "-c", "echo overwritten"}, 1, "keep\n",
         std::string("Failed to exe cmd ") + strerror(ELOOP) + "\n", true},
        {"exec_failure_not_in_file", nullptr, EXEC_STREAM_STDOUT, 0, {"%MISSING%"}, 1, "",
         std::string("Failed to exe cmd ") + strerror(ENOENT) + "\n", true},
    };
    const std::string strPath = m_stRoot.Path("/tmp/out");
    const std::string strTarget = m_stRoot.Path("/tmp/target");
    for (const RedirectCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        ASSERT_EQ(0, truncate(m_strLog.c_str(), 0));
        unlink(strPath.c_str());
        if (stCase.pszBefore != nullptr && strcmp(stCase.pszBefore, "@link") == 0) {
            m_stRoot.WriteFile("/tmp/target", "keep\n");
            ASSERT_EQ(0, symlink(strTarget.c_str(), strPath.c_str()));
        } else if (stCase.pszBefore != nullptr) {
            m_stRoot.WriteFile("/tmp/out", stCase.pszBefore);
        }
        std::vector<std::string> astrWords = stCase.astrWords;
        if (astrWords[0] == "%MISSING%") {
            astrWords[0] = m_stRoot.Path("/bin/missing");
        }
        ExecRedirect stRedirect = {strPath.c_str(), stCase.eStream, stCase.iAppend};
        testing::internal::CaptureStdout();
        int iRet = RunArgv(astrWords, &stRedirect);
        std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(iRet, stCase.iRet);
        EXPECT_EQ(ReadWholeFile(strPath), stCase.pszAfter);
        EXPECT_EQ(strOut, stCase.strConsole);
        EXPECT_EQ(Log().find("]" + stCase.strConsole) != std::string::npos, stCase.bReported);
    }
}

TEST_F(RunnerTest, RedirectionCreatesTheFileWithShellPermissions)
{
    std::string strOut = m_stRoot.Path("/tmp/new");
    // The mask is set to a known value: 0666 less 022 gives the 0644 expected below, as with a
    // shell's own redirection. It belongs to the whole process, so it is put back right after the
    // run.
    mode_t uOld = umask(022);
    ExecRedirect stRedirect = {strOut.c_str(), EXEC_STREAM_STDOUT, 0};
    EXPECT_EQ(RunArgv({"/bin/sh", "-c", "echo x"}, &stRedirect), 0);
    umask(uOld);
    struct stat stSt = {};
    ASSERT_EQ(stat(strOut.c_str(), &stSt), 0);
    EXPECT_EQ(stSt.st_mode & 0777, 0644u);
}

// The child holds the redirection file only as the chosen stream: the descriptor opened for it
// does not stay open in the child under a second number.
TEST_F(RunnerTest, RedirectionFileIsOnlyTheChosenStream)
{
    std::string strOut = m_stRoot.Path("/tmp/fds");
    ExecRedirect stRedirect = {strOut.c_str(), EXEC_STREAM_STDOUT, 0};
    // Each readlink prints where one of the shell's descriptors leads, and the output lands in the
    // file under test. The list may include a descriptor used only to read the directory, which is
    // gone by then and makes readlink fail; exit 0 keeps that out of the result.
    ASSERT_EQ(RunArgv({"/bin/sh", "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done; exit 0"}, &stRedirect), 0);
    std::istringstream stIn(ReadWholeFile(strOut));
    int iOpenOnFile = 0;
    for (std::string strLine; std::getline(stIn, strLine);) {
        iOpenOnFile += (strLine == strOut) ? 1 : 0;
    }
    EXPECT_EQ(iOpenOnFile, 1);
}

// With the chosen stream closed in the updater, the redirection file takes that very number;
// the child must still have it open as that stream when the program runs.
TEST_F(RunnerTest, RedirectionWorksWhenTheStreamWasClosed)
{
    std::string strOut = m_stRoot.Path("/tmp/out");
    ExecRedirect stRedirect = {strOut.c_str(), EXEC_STREAM_STDOUT, 0};
    // Text still buffered could otherwise be flushed while descriptor 1 is closed or is another
    // file.
    fflush(stdout);
    int iSavedStdout = dup(STDOUT_FILENO);
    ASSERT_GE(iSavedStdout, 0);
    // open returns the lowest free number, so with stdin open the redirection file gets number 1.
    // A dup2 of a descriptor onto itself changes nothing and would leave a close-on-exec flag set,
    // which would close the stream at exec.
    close(STDOUT_FILENO);
    int iRet = RunArgv({"/bin/sh", "-c", "echo written"}, &stRedirect);
    // Restored before the checks, because a failed check prints to stdout.
    dup2(iSavedStdout, STDOUT_FILENO);
    close(iSavedStdout);
    EXPECT_EQ(iRet, 0);
    EXPECT_EQ(ReadWholeFile(strOut), "written\n");
}

// The console copy names the error of the failed call even when writing the log entry fails
// first (a full log partition), and the log's own error does not take its place.
TEST_F(RunnerTest, ErrorTextSurvivesAFailingLogWrite)
{
    std::string strTarget = m_stRoot.WriteFile("/tmp/target", "keep\n");
    std::string strLink = m_stRoot.Path("/tmp/link");
    ASSERT_EQ(symlink(strTarget.c_str(), strLink.c_str()), 0);
    // /dev/full opens normally but refuses writes with ENOSPC, while the refused link gives ELOOP.
    // The two texts differ, so the console shows whether the first error was kept.
    FILE *pFull = fopen("/dev/full", "a");
    ASSERT_NE(pFull, nullptr);
    FILE *pSaved = g_pLogFile;
    g_pLogFile = pFull;

    ExecRedirect stRedirect = {strLink.c_str(), EXEC_STREAM_STDOUT, 0};
    testing::internal::CaptureStdout();
    int iRet = RunArgv({"/bin/sh", "-c", "exit 0"}, &stRedirect);
    std::string strOut = testing::internal::GetCapturedStdout();
    // Put back first, so that TearDown closes the real log and no pointer to a closed stream
    // remains.
    g_pLogFile = pSaved;
    fclose(pFull);

    EXPECT_EQ(iRet, 1);
    EXPECT_EQ(strOut, std::string("Failed to exe cmd ") + strerror(ELOOP) + "\n");
}

// A line of exactly ulLen characters: the program, then words of ulWordLen 'x', padded with
// trailing blanks (which make no word).
std::string Line(const std::string &strProg, size_t ulWords, size_t ulWordLen, size_t ulLen)
{
    std::string strLine = strProg;
    for (size_t i = 0; i < ulWords; i++) {
        strLine += " " + std::string(ulWordLen, 'x');
    }
    // Only pads and does not cut: a ulLen of 0 leaves the line as long as its words make it.
    if (strLine.size() < ulLen) {
        strLine.append(ulLen - strLine.size(), ' ');
    }
    return strLine;
}

TEST_F(RunnerTest, ExecCmdLimitsAndSplitting)
{
    // A stand-in that records its arguments, one per line.
    std::string strArgs = m_stRoot.Path("/tmp/args");
    // The shell creates the output file even when there are no arguments, so its presence shows
    // that the program ran.
    std::string strProg =
        m_stRoot.WriteTool("/bin/prog", "for a in \"$@\"; do echo \"$a\"; done > " + strArgs);

    // A word of 63 characters is the longest one accepted. The messages count words from 0, with
    // the program as word 0: the 31st word is reported as 30, the third as 2.
    std::string strWord63 = std::string(63, 'y');
    std::string strWord64 = std::string(64, 'z');
    struct Case {
        std::string strName;
        std::string strLine;
        int iExpected;
        std::string strMessage;  // console output, empty when none
        std::string strArgs;     // the arguments the program saw, when it ran
    } astCases[] = {
        {"511 characters run", Line(strProg, 3, 10, 511), 0, "",
         "xxxxxxxxxx\nxxxxxxxxxx\nxxxxxxxxxx\n"},
        {"512 characters are refused", Line(strProg, 3, 10, 512), -1,
         "Invalid argument: cmd len 512\n", ""},
        {"30 words run", Line(strProg, 29, 1, 0), 0, "", ""},
        {"a 31st word is refused", Line(strProg, 30, 2, 0), -1,
         "Invalid argument: arg num 30 arg len 2\n", ""},
        {"a word of 63 characters runs", strProg + " " + strWord63, 0, "", strWord63 + "\n"},
        {"a word of 64 characters third is refused", strProg + " a " + strWord64, -1,
         "Invalid argument: arg num 2 arg len 64\n", ""},
        {"blanks and tabs separate words", "  " + strProg + "\ta   b ", 0, "", "a\nb\n"},
        {"quotes are ordinary characters", strProg + " 'a b'", 0, "", "'a\nb'\n"},
        {"a line of blanks only cannot execute", "    ", 1,
         std::string("Failed to exe cmd ") + strerror(ENOENT) + "\n", ""},
        {"a missing program", m_stRoot.Path("/bin/none") + " a", 1,
         std::string("Failed to exe cmd ") + strerror(ENOENT) + "\n", ""},
    };
    for (const Case &stCase : astCases) {
        unlink(strArgs.c_str());
        testing::internal::CaptureStdout();
        int iRet = FUNC_ExecCmd(stCase.strLine.c_str());
        std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(iRet, stCase.iExpected) << stCase.strName;
        EXPECT_EQ(strOut, stCase.strMessage) << stCase.strName;
        if (stCase.iExpected == 0 && !stCase.strArgs.empty()) {
            EXPECT_EQ(ReadWholeFile(strArgs), stCase.strArgs) << stCase.strName;
        }
        if (stCase.iExpected != 0) {
            EXPECT_FALSE(m_stRoot.Exists("/tmp/args")) << stCase.strName << ": nothing may run";
        }
    }
}

TEST(Housekeeping, CommandsWithTheDeviceDefaultsAreTheDevicesOwn)
{
    // Another path table left in place by an earlier test would change the strings. The commands
    // are only built here, so the real /tmp stays untouched.
    ASSERT_EQ(g_pstPaths, &g_stDefaultPaths);
    char szCmd[EXEC_CMD_MAX_LEN];
    UPDATE_BuildRemoveTmpImageCmd(szCmd, sizeof(szCmd));
    EXPECT_STREQ(szCmd, "rm -rf /tmp/Program.bin /tmp/psResult");
    UPDATE_BuildRemoveRateCmd(szCmd, sizeof(szCmd));
    EXPECT_STREQ(szCmd, "rm -rf /tmp/update_rate.log");
    UPDATE_BuildKillAppCmd(szCmd, sizeof(szCmd));
    EXPECT_STREQ(szCmd, "killall daemon core");
}

TEST(Housekeeping, RemovalsAndTheApplicationStopActOnTheRoot)
{
    TempRoot stRoot;
    std::string strCalls = stRoot.Path("/tmp/killall-args");
    // The stand-in finds no process, like killall on a device whose applications already ended.
    stRoot.WriteTool("/bin/killall", "echo \"$@\" > " + strCalls + "; exit 1");
    stRoot.WriteFile("/tmp/Program.bin", "pkg");
    stRoot.WriteFile("/tmp/psResult", "1");
    stRoot.WriteFile("/tmp/update_rate.log", "20");

    // Cleared so that the 1 below comes from this call; it is set although killall exits with 1,
    // since finding no process is no failure here.
    g_ulAppKilled = 0;
    UPDATE_KillApp();
    EXPECT_EQ(g_ulAppKilled, 1u);
    EXPECT_EQ(stRoot.ReadFile("/tmp/killall-args"), "daemon core\n");

    UPDATE_RemoveTmpImage();
    EXPECT_FALSE(stRoot.Exists("/tmp/Program.bin"));
    EXPECT_FALSE(stRoot.Exists("/tmp/psResult"));
    // The progress file outlives the removal of the package and goes only with
    // UPDATE_RemoveTmpFiles.
    EXPECT_TRUE(stRoot.Exists("/tmp/update_rate.log"));
    UPDATE_RemoveTmpFiles();
    EXPECT_FALSE(stRoot.Exists("/tmp/update_rate.log"));
}

}  // namespace
