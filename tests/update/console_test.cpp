// The confirmation prompt through a pseudo-terminal. Each question runs in a forked child whose
// standard input and output are the terminal's slave side, so the test process keeps its own;
// the parent types on the master side and reads the echo from it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/sysctl_double.h"
#include "tests/support/temp_root.h"
#include "update/console.h"
#include "update/frontend.h"
#include "update/log.h"

namespace {

const char s_szWarning[] =
    "\nplease make sure the device will not be powered off or rebooted while updating!";
const char s_szPrompt[] = "please confirm (y/n):";

// How the question ends.
enum Ending {
    END_AFTER_INPUT,     // the typed bytes, then the child answers
    END_HANGUP,          // the typed bytes, then the terminal goes away
    END_SIGNAL,          // a signal ends the process while the prompt holds the terminal
    END_EXIT_WHILE_RAW,  // another thread ends the process while the prompt waits
    END_RUN_WHILE_RAW,   // the watch ends the run (a stall) while the prompt waits
};

struct Answer {
    int iRet = -99;
    std::string strLine;
    std::string strEcho;    // what the terminal showed after the prompt
    std::string strOutput;  // everything the terminal showed
    int iStatus = 0;        // the child's wait status
    bool bRestored = false; // the terminal's attributes are those from before the question
};

bool SameAttributes(const struct termios &stA, const struct termios &stB)
{
    return stA.c_iflag == stB.c_iflag && stA.c_oflag == stB.c_oflag &&
           stA.c_cflag == stB.c_cflag && stA.c_lflag == stB.c_lflag &&
           memcmp(stA.c_cc, stB.c_cc, sizeof(stA.c_cc)) == 0;
}

void WriteAll(int iFd, const void *pData, size_t ulLen)
{
    const char *pc = static_cast<const char *>(pData);
    while (ulLen > 0) {
        ssize_t lRet = write(iFd, pc, ulLen);
        if (lRet <= 0) {
            return;
        }
        pc += lRet;
        ulLen -= (size_t)lRet;
    }
}

// Reads what is there within iWaitMs.
void Drain(int iFd, std::string *pstrOut, int iWaitMs)
{
    for (;;) {
        struct pollfd stPoll = {iFd, POLLIN, 0};
        if (poll(&stPoll, 1, iWaitMs) <= 0 || (stPoll.revents & POLLIN) == 0) {
            return;
        }
        char acBuf[1024];
        ssize_t lRead = read(iFd, acBuf, sizeof(acBuf));
        if (lRead <= 0) {
            return;
        }
        pstrOut->append(acBuf, (size_t)lRead);
        iWaitMs = 50;
    }
}

void *ConfirmThread(void *)
{
    UPDATE_UserConfirm();
    return nullptr;
}

bool WaitForRaw(int iFd)
{
    for (int i = 0; i < 5000; i++) {
        struct termios stNow;
        if (tcgetattr(iFd, &stNow) == 0 && (stNow.c_lflag & ICANON) == 0) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

// The child: standard input and output on the terminal, the answer back through the pipe.
[[noreturn]] void RunChild(int iSlave, int iMaster, int iResultFd, int iGoFd, Ending eEnding,
                           const std::string &strLogPath)
{
    close(iMaster);
    dup2(iSlave, STDIN_FILENO);
    dup2(iSlave, STDOUT_FILENO);
    close(iSlave);
    g_pLogFile = fopen(strLogPath.c_str(), "w");
    // A signal whose default action dumps core (SIGQUIT) must not leave a core file.
    struct rlimit stNoCore = {0, 0};
    setrlimit(RLIMIT_CORE, &stNoCore);
    if (eEnding == END_EXIT_WHILE_RAW || eEnding == END_RUN_WHILE_RAW) {
        pthread_t stThread;
        pthread_create(&stThread, nullptr, ConfirmThread, nullptr);
        // The process ends once the parent has seen the terminal raw.
        char cGo;
        (void)!read(iGoFd, &cGo, 1);
        if (eEnding == END_EXIT_WHILE_RAW) {
            exit(0);
        }
        // A stalled check-only run ends with its message; the process then leaves without its
        // exit handlers, so only the end of run can have put the terminal back.
        (void)UPDATE_EndRun(UPDATE_ERR_STALL, 1, 0);
        _exit(0);
    }
    int iRet = UPDATE_UserConfirm();
    WriteAll(iResultFd, &iRet, sizeof(iRet));
    WriteAll(iResultFd, g_szConsoleLine, strlen(g_szConsoleLine));
    fflush(stdout);
    _exit(0);
}

Answer Ask(const std::string &strInput, Ending eEnding, const std::string &strLogPath,
           int iSignal = 0)
{
    Answer stAnswer;
    int iMaster = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(iMaster, 0);
    EXPECT_EQ(grantpt(iMaster), 0);
    EXPECT_EQ(unlockpt(iMaster), 0);
    char szSlave[128];
    EXPECT_EQ(ptsname_r(iMaster, szSlave, sizeof(szSlave)), 0);
    int iSlave = open(szSlave, O_RDWR | O_NOCTTY);
    EXPECT_GE(iSlave, 0);
    struct termios stBefore;
    EXPECT_EQ(tcgetattr(iSlave, &stBefore), 0);

    int aiPipe[2];
    EXPECT_EQ(pipe(aiPipe), 0);
    int aiGo[2];
    EXPECT_EQ(pipe(aiGo), 0);
    fflush(stdout);
    pid_t iPid = fork();
    if (iPid == 0) {
        close(aiPipe[0]);
        close(aiGo[1]);
        RunChild(iSlave, iMaster, aiPipe[1], aiGo[0], eEnding, strLogPath);
    }
    close(aiPipe[1]);
    close(aiGo[0]);

    // Input typed before the prompt turned the terminal raw would be discarded by the change.
    EXPECT_TRUE(WaitForRaw(iSlave));
    WriteAll(aiGo[1], "g", 1);
    close(aiGo[1]);
    if (eEnding == END_SIGNAL) {
        kill(iPid, iSignal);
    } else {
        WriteAll(iMaster, strInput.data(), strInput.size());
    }
    if (eEnding == END_HANGUP) {
        Drain(iMaster, &stAnswer.strOutput, 200);
        close(iSlave);
        close(iMaster);
        iSlave = -1;
        iMaster = -1;
    }
    waitpid(iPid, &stAnswer.iStatus, 0);
    if (iMaster >= 0) {
        Drain(iMaster, &stAnswer.strOutput, 100);
    }

    int iRet = 0;
    if (read(aiPipe[0], &iRet, sizeof(iRet)) == (ssize_t)sizeof(iRet)) {
        stAnswer.iRet = iRet;
        char acLine[CONSOLE_LINE_LEN + 1];
        ssize_t lRead = read(aiPipe[0], acLine, sizeof(acLine));
        stAnswer.strLine.assign(acLine, lRead > 0 ? (size_t)lRead : 0);
    }
    close(aiPipe[0]);

    size_t ulPrompt = stAnswer.strOutput.find(s_szPrompt);
    if (ulPrompt != std::string::npos) {
        stAnswer.strEcho = stAnswer.strOutput.substr(ulPrompt + strlen(s_szPrompt));
    }
    if (iSlave >= 0) {
        struct termios stAfter;
        stAnswer.bRestored = tcgetattr(iSlave, &stAfter) == 0 && SameAttributes(stBefore, stAfter);
        close(iSlave);
    }
    if (iMaster >= 0) {
        close(iMaster);
    }
    return stAnswer;
}

class ConsoleTest : public ::testing::Test {
protected:
    std::string LogPath() { return m_stRoot.Path("/var/log/update.log"); }

    TempRoot m_stRoot;
    SysCtlDouble m_stSysCtl;
};

struct TypedCase {
    const char *pszName;
    std::string strInput;
    int iRet;
    std::string strLine;
    std::string strEcho;
};

const TypedCase s_astTypedCases[] = {
    {"Yes", "yes\r", 0, "yes", "yes"},
    {"Y", "y\r", 0, "y", "y"},
    {"No", "n\r", -1, "n", "n"},
    {"UpperY", "Y\r", -1, "Y", "Y"},
    {"UpperYes", "YES\r", -1, "YES", "YES"},
    {"YesAndBlank", "yes \r", -1, "yes ", "yes "},
    {"BlankAndY", " y\r", -1, " y", " y"},
    {"NoWord", "no\r", -1, "no", "no"},
    {"Empty", "\r", -1, "", ""},
    {"BackspaceErases", "y\bn\r", -1, "n", "y\b \bn"},
    {"BackspaceOnEmptyLine", "\b\by\r", 0, "y", "y"},
    {"DeleteDoesNotErase", "y\x7f\r", 0, "y", "y"},
    {"CursorKeysLeaveNoTrace", "\x1b[Ay\x1b[D\r", 0, "y", "y"},
    {"BracketWithoutEscapeDropped", "[y\r", 0, "y", "y"},
    {"EscapeThenLetterStoresLetter", "\x1b" "Ay\r", -1, "Ay", "Ay"},
    {"FlagsSurviveControlBytes", "\x1b\x01[\x02" "By\r", 0, "y", "y"},
    {"LineFeedDoesNotEndLine", "y\nes\r", 0, "yes", "yes"},
    {"HighBytesIgnored", "y\xc3\xa9\r", 0, "y", "y"},
    {"LongLineKeeps511", std::string(600, 'a') + "\r", -1, std::string(511, 'a'),
     std::string(511, 'a')},
};

TEST_F(ConsoleTest, TypedAnswers)
{
    for (const TypedCase &stCase : s_astTypedCases) {
        SCOPED_TRACE(stCase.pszName);
        Answer stAnswer = Ask(stCase.strInput, END_AFTER_INPUT, LogPath());
        EXPECT_EQ(stAnswer.iRet, stCase.iRet);
        EXPECT_EQ(stAnswer.strLine, stCase.strLine);
        // The carriage return is not echoed and no line end follows the answer.
        EXPECT_EQ(stAnswer.strEcho, stCase.strEcho);
        EXPECT_NE(stAnswer.strOutput.find(s_szWarning), std::string::npos);
        EXPECT_TRUE(stAnswer.bRestored);
        // On a terminal both attribute changes work: nothing is logged.
        EXPECT_EQ(ReadWholeFile(LogPath()), "");
    }
}

struct EndingCase {
    const char *pszName;
    Ending eEnding;
    int iSignal;           // END_SIGNAL: the signal sent
    const char *pszInput;
    int iRet;              // the answer; -99 when the process ends before it answers
    const char *pszLine;
    int iTermSignal;       // the signal that ends the process; 0: it exits
    bool bCheckRestored;   // the terminal is still there to compare
};

const EndingCase s_astEndingCases[] = {
    // name                    ending              signal   input ret  line  ends by  restored
    {"hangup_before_enter",    END_HANGUP,         0,       "ye", -1,  "ye", 0,       false},
    {"sigterm_while_raw",      END_SIGNAL,         SIGTERM, "",   -99, "",   SIGTERM, true},
    {"sigint_while_raw",       END_SIGNAL,         SIGINT,  "",   -99, "",   SIGINT,  true},
    {"sighup_while_raw",       END_SIGNAL,         SIGHUP,  "",   -99, "",   SIGHUP,  true},
    {"sigquit_while_raw",      END_SIGNAL,         SIGQUIT, "",   -99, "",   SIGQUIT, true},
    {"process_end_while_raw",  END_EXIT_WHILE_RAW, 0,       "",   -99, "",   0,       true},
    {"run_ends_while_raw",     END_RUN_WHILE_RAW,  0,       "",   -99, "",   0,       true},
};

// However the question ends, the terminal is left as it was found: a hangup refuses with what
// was typed, and a signal or the end of the process while the prompt holds the terminal raw
// puts it back and ends the process as it would have ended without the prompt.
TEST_F(ConsoleTest, EveryEndingRestoresTheTerminal)
{
    for (const EndingCase &stCase : s_astEndingCases) {
        SCOPED_TRACE(stCase.pszName);
        Answer stAnswer = Ask(stCase.pszInput, stCase.eEnding, LogPath(), stCase.iSignal);
        EXPECT_EQ(stAnswer.iRet, stCase.iRet);
        EXPECT_EQ(stAnswer.strLine, stCase.pszLine);
        if (stCase.iTermSignal != 0) {
            EXPECT_TRUE(WIFSIGNALED(stAnswer.iStatus));
            EXPECT_EQ(WTERMSIG(stAnswer.iStatus), stCase.iTermSignal);
        } else {
            EXPECT_TRUE(WIFEXITED(stAnswer.iStatus));
        }
        if (stCase.bCheckRestored) {
            EXPECT_TRUE(stAnswer.bRestored);
        }
        // The end of run puts the terminal back before its message: the line end reaches the
        // console as a cooked terminal writes it, not as a bare line feed.
        if (stCase.eEnding == END_RUN_WHILE_RAW) {
            EXPECT_EQ(stAnswer.strEcho, "load or update failed!err:-5\r\n");
        }
    }
}

// The double of a terminal whose settings cannot be read: every attempt to apply settings is
// counted, one byte per call down a pipe that outlives the child.
int s_iSetCallsFd = -1;

int GetAttrFails(int, struct termios *)
{
    errno = ENOTTY;
    return -1;
}

int SetAttrCounted(int, int, const struct termios *)
{
    (void)!write(s_iSetCallsFd, "s", 1);
    return 0;
}

const TermOps s_stUnreadableTerm = {GetAttrFails, SetAttrCounted};

// Settings that could not be read are never applied: not as the prompt's working copy, not at
// its end, at the end of the run or at the end of the process (they would be zeroes). Both
// changes count as failed.
TEST_F(ConsoleTest, UnreadableSettingsAreNeverApplied)
{
    int aiCalls[2];
    ASSERT_EQ(pipe(aiCalls), 0);
    std::string strLog = LogPath();
    fflush(stdout);
    pid_t iPid = fork();
    if (iPid == 0) {
        close(aiCalls[0]);
        s_iSetCallsFd = aiCalls[1];
        g_pstTermOps = &s_stUnreadableTerm;
        int iNull = open("/dev/null", O_RDWR);
        dup2(iNull, STDIN_FILENO);
        dup2(iNull, STDOUT_FILENO);
        g_pLogFile = fopen(strLog.c_str(), "w");
        int iRet = UPDATE_UserConfirm();
        (void)UPDATE_EndRun(UPDATE_ERR_STALL, 1, 0);
        exit(iRet == -1 ? 0 : 1);
    }
    close(aiCalls[1]);
    int iStatus = 0;
    waitpid(iPid, &iStatus, 0);
    std::string strCalls;
    Drain(aiCalls[0], &strCalls, 100);
    close(aiCalls[0]);
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
    EXPECT_EQ(strCalls, "");
    std::string strLogText = ReadWholeFile(strLog);
    EXPECT_NE(strLogText.find("Set Attributes First Failed!\n"), std::string::npos) << strLogText;
    EXPECT_NE(strLogText.find("Set Attributes Second Failed!\n"), std::string::npos) << strLogText;
}

// Standard input that is no terminal: both changes fail and are logged, the question goes on
// and ends at once as a refusal.
struct NoTerminalCase {
    const char *pszName;
    bool bCloseStdin;  // a read error instead of end of file
};

TEST_F(ConsoleTest, NoTerminalRefusesAndLogsBothFailures)
{
    for (NoTerminalCase stCase : {NoTerminalCase{"EndOfFile", false},
                                  NoTerminalCase{"ReadError", true}}) {
        SCOPED_TRACE(stCase.pszName);
        int aiPipe[2];
        ASSERT_EQ(pipe(aiPipe), 0);
        std::string strLog = LogPath();
        fflush(stdout);
        pid_t iPid = fork();
        if (iPid == 0) {
            close(aiPipe[0]);
            if (stCase.bCloseStdin) {
                close(STDIN_FILENO);
            } else {
                int iNull = open("/dev/null", O_RDONLY);
                dup2(iNull, STDIN_FILENO);
            }
            int iOut = open("/dev/null", O_WRONLY);
            dup2(iOut, STDOUT_FILENO);
            g_pLogFile = fopen(strLog.c_str(), "w");
            int iRet = UPDATE_UserConfirm();
            WriteAll(aiPipe[1], &iRet, sizeof(iRet));
            _exit(0);
        }
        close(aiPipe[1]);
        int iStatus = 0;
        waitpid(iPid, &iStatus, 0);
        int iRet = 0;
        ASSERT_EQ(read(aiPipe[0], &iRet, sizeof(iRet)), (ssize_t)sizeof(iRet));
        close(aiPipe[0]);
        EXPECT_EQ(iRet, -1);
        std::string strLogText = ReadWholeFile(strLog);
        size_t ulFirst = strLogText.find("Set Attributes First Failed!\n");
        size_t ulSecond = strLogText.find("Set Attributes Second Failed!\n");
        EXPECT_NE(ulFirst, std::string::npos) << strLogText;
        EXPECT_NE(ulSecond, std::string::npos) << strLogText;
        EXPECT_LT(ulFirst, ulSecond);
    }
}

}  // namespace
