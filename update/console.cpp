#include "update/console.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "update/log.h"

char g_szConsoleLine[CONSOLE_LINE_LEN];

const TermOps g_stRealTermOps = {tcgetattr, tcsetattr};
const TermOps *g_pstTermOps = &g_stRealTermOps;

namespace {

// The terminal attributes found before the prompt changed them, and whether the prompt holds
// the terminal changed right now. Kept process-wide so that an end of the process while the
// prompt waits (the main thread returning after a stall, a signal) can put the terminal back.
struct termios s_stSavedAttr;
std::atomic<int> s_iConsoleChanged{0};
pthread_once_t s_stAtExitOnce = PTHREAD_ONCE_INIT;

// The signals that would end the process with the terminal left raw; only those whose action
// is the default one are caught while the prompt holds the terminal.
const int s_aiEndSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
#define END_SIGNAL_COUNT (sizeof(s_aiEndSignals) / sizeof(s_aiEndSignals[0]))

void RestoreConsoleAtExit(void) { UPDATE_RestoreConsole(); }

void RegisterAtExit(void) { (void)atexit(RestoreConsoleAtExit); }

// Async-signal-safe: puts the terminal back, then lets the signal end the process as it would
// have without the prompt.
void OnEndSignal(int iSignal)
{
    UPDATE_RestoreConsole();
    signal(iSignal, SIG_DFL);
    raise(iSignal);
}

// Catches the ending signals whose action is the default; remembers which ones it replaced.
void CatchEndSignals(bool abCaught[END_SIGNAL_COUNT])
{
    for (size_t i = 0; i < END_SIGNAL_COUNT; i++) {
        abCaught[i] = false;
        struct sigaction stOld;
        if (sigaction(s_aiEndSignals[i], nullptr, &stOld) != 0 || stOld.sa_handler != SIG_DFL ||
            (stOld.sa_flags & SA_SIGINFO) != 0) {
            continue;
        }
        struct sigaction stNew;
        memset(&stNew, 0, sizeof(stNew));
        stNew.sa_handler = OnEndSignal;
        sigemptyset(&stNew.sa_mask);
        abCaught[i] = sigaction(s_aiEndSignals[i], &stNew, nullptr) == 0;
    }
}

void ReleaseEndSignals(const bool abCaught[END_SIGNAL_COUNT])
{
    for (size_t i = 0; i < END_SIGNAL_COUNT; i++) {
        if (abCaught[i]) {
            signal(s_aiEndSignals[i], SIG_DFL);
        }
    }
}

void EchoByte(char cByte)
{
    fputc(cByte, stdout);
    fflush(stdout);
}

}  // namespace

void UPDATE_RestoreConsole(void)
{
    // Async-signal-safe: an atomic exchange and one terminal request.
    if (s_iConsoleChanged.exchange(0) != 0) {
        (void)g_pstTermOps->pfnSetAttr(STDIN_FILENO, TCSANOW, &s_stSavedAttr);
    }
}

int UPDATE_ReadConsoleLine(char *pszLine)
{
    size_t ulPos = 0;
    bool bEscape = false;
    bool bBracket = false;
    for (;;) {
        unsigned char ucByte;
        ssize_t lRead = read(STDIN_FILENO, &ucByte, 1);
        if (lRead < 0 && errno == EINTR) {
            continue;
        }
        if (lRead != 1) {
            pszLine[ulPos] = '\0';
            return -1;
        }
        if (ucByte == '\r') {
            pszLine[ulPos] = '\0';
            return 0;
        }
        if (ucByte == '\b') {
            if (ulPos > 0) {
                ulPos--;
                fputs("\b \b", stdout);
                fflush(stdout);
            }
            continue;
        }
        if (ucByte == 0x1b) {
            bEscape = true;
            continue;
        }
        if (ucByte == '[') {
            if (bEscape) {
                bBracket = true;
            }
            continue;
        }
        if (ucByte >= 'A' && ucByte <= 'D' && bBracket) {
            // A cursor key: escape, "[" and a letter leave no trace.
            bEscape = false;
            bBracket = false;
            continue;
        }
        if (ucByte >= 0x20 && ucByte <= 0x7e) {
            if (ulPos < CONSOLE_LINE_LEN - 1) {
                EchoByte((char)ucByte);
                pszLine[ulPos++] = (char)ucByte;
            }
            continue;
        }
        // Line feed, delete, other control bytes and bytes above 0x7e are dropped.
    }
}

int UPDATE_UserConfirm(void)
{
    (void)pthread_once(&s_stAtExitOnce, RegisterAtExit);

    struct termios stSaved;
    memset(&stSaved, 0, sizeof(stSaved));
    const TermOps *pstTerm = g_pstTermOps;
    // Settings that could not be read are not the terminal's: neither a working copy made from
    // them nor a restore of them is ever applied.
    bool bHaveSaved = pstTerm->pfnGetAttr(STDIN_FILENO, &stSaved) == 0;
    struct termios stWork = stSaved;
    stWork.c_lflag &= ~(tcflag_t)(ECHO | ECHONL);

    printf("\r\nplease make sure the device will not be powered off or rebooted while updating!");
    printf("\r\nplease confirm (y/n):");
    fflush(stdout);

    bool abCaught[END_SIGNAL_COUNT] = {};
    if (bHaveSaved) {
        s_stSavedAttr = stSaved;
        CatchEndSignals(abCaught);
        // Marked before the change, so that a signal arriving in between still restores.
        s_iConsoleChanged.store(1);
    }
    bool bChanged = false;
    if (!bHaveSaved || pstTerm->pfnSetAttr(STDIN_FILENO, TCSAFLUSH, &stWork) != 0) {
        LOG_FILE("Set Attributes First Failed!");
    } else {
        bChanged = true;
    }
    cfmakeraw(&stWork);
    if (!bHaveSaved || pstTerm->pfnSetAttr(STDIN_FILENO, TCSAFLUSH, &stWork) != 0) {
        LOG_FILE("Set Attributes Second Failed!");
    } else {
        bChanged = true;
    }
    if (!bChanged) {
        s_iConsoleChanged.store(0);  // nothing to put back
    }

    int iRet = UPDATE_ReadConsoleLine(g_szConsoleLine);

    // Unless the end of the run has put the terminal back already.
    UPDATE_RestoreConsole();
    ReleaseEndSignals(abCaught);

    if (iRet == -1) {
        return -1;
    }
    if (strcmp(g_szConsoleLine, "yes") == 0 || strcmp(g_szConsoleLine, "y") == 0) {
        return 0;
    }
    return -1;
}
