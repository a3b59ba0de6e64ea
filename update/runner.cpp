#include "update/runner.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/paths.h"
#include "update/log.h"

uint32_t g_ulAppKilled = 0;

namespace {

int RealSystem(const char *pszCmd)
{
    int iStatus = system(pszCmd);
    if (iStatus == 0) {
        return 0;
    }
    if (iStatus < 0 || (iStatus & 0x7f) != 0) {
        return -1;
    }
    return (iStatus >> 8) & 0xff;
}

// Opens the redirection file in the parent, so that a failure is reported from here and the
// child has nothing left to do but put the descriptor in place and execute.
int OpenRedirect(const ExecRedirect *pstRedirect)
{
    int iFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    iFlags |= pstRedirect->iAppend ? O_APPEND : O_TRUNC;
    return open(pstRedirect->pszPath, iFlags, 0666);
}

// Reads the errno that a child whose execv failed sends back through the close-on-exec pipe.
// Returns 0 when the pipe closed without data, that is when the program was executed.
int ReadExecError(int iPipeFd)
{
    int iChildErr = 0;
    ssize_t lRead;
    do {
        lRead = read(iPipeFd, &iChildErr, sizeof(iChildErr));
    } while (lRead < 0 && errno == EINTR);
    return (lRead == (ssize_t)sizeof(iChildErr)) ? iChildErr : 0;
}

int RealExecArgv(char *const argv[], const ExecRedirect *pstRedirect)
{
    if (argv == nullptr || argv[0] == nullptr) {
        // Nothing to execute: reported like a program that cannot be executed.
        LOG_BOTH("Failed to exe cmd %s", strerror(ENOENT));
        return 1;
    }

    int iRedirFd = -1;
    int iTarget = -1;
    if (pstRedirect != nullptr) {
        iTarget = (pstRedirect->eStream == EXEC_STREAM_STDERR) ? STDERR_FILENO : STDOUT_FILENO;
        iRedirFd = OpenRedirect(pstRedirect);
        if (iRedirFd < 0) {
            int iErr = errno;  // the log write below may change errno before the console copy
            LOG_BOTH("Failed to exe cmd %s", strerror(iErr));
            return 1;
        }
    }

    int aiPipe[2];
    if (pipe2(aiPipe, O_CLOEXEC) != 0) {
        int iErr = errno;
        if (iRedirFd >= 0) {
            close(iRedirFd);
        }
        LOG_BOTH("Failed to vfork %s", strerror(iErr));
        return -1;
    }

    pid_t iPid = vfork();
    if (iPid == 0) {
        // The child shares the caller's memory until it executes: only async-signal-safe calls.
        // When the stream was closed, the file got its very number: dup2 onto itself would keep
        // close-on-exec set, so clear the flag instead.
        if (iRedirFd >= 0 &&
            ((iRedirFd == iTarget) ? fcntl(iRedirFd, F_SETFD, 0) : dup2(iRedirFd, iTarget)) < 0) {
            int iErr = errno;
            (void)!write(aiPipe[1], &iErr, sizeof(iErr));
            _exit(1);
        }
        execv(argv[0], argv);
        int iErr = errno;
        (void)!write(aiPipe[1], &iErr, sizeof(iErr));
        _exit(1);
    }

    int iForkErr = errno;
    close(aiPipe[1]);
    if (iRedirFd >= 0) {
        close(iRedirFd);
    }
    if (iPid < 0) {
        close(aiPipe[0]);
        LOG_BOTH("Failed to vfork %s", strerror(iForkErr));
        return -1;
    }

    int iExecErr = ReadExecError(aiPipe[0]);
    close(aiPipe[0]);
    if (iExecErr != 0) {
        LOG_BOTH("Failed to exe cmd %s", strerror(iExecErr));
    }

    int iStatus = 0;
    for (;;) {
        pid_t iWaited = waitpid(iPid, &iStatus, WUNTRACED | WCONTINUED);
        if (iWaited < 0 && errno == EINTR) {
            continue;
        }
        if (iWaited != iPid) {
            int iErr = errno;
            LOG_BOTH("Failed to waitpid %s", strerror(iErr));
            return -1;
        }
        if (WIFSIGNALED(iStatus)) {
            LOG_BOTH("%d killed by signal %d", (int)iPid, WTERMSIG(iStatus));
        } else if (WIFSTOPPED(iStatus)) {
            LOG_BOTH("%d stopped by signal %d", (int)iPid, WSTOPSIG(iStatus));
        } else if (WIFCONTINUED(iStatus)) {
            LOG_BOTH("%d continued by signal", (int)iPid);
        }
        if (WIFEXITED(iStatus) || WIFSIGNALED(iStatus)) {
            break;
        }
    }

    if (WIFSIGNALED(iStatus)) {
        return -1;
    }
    return WEXITSTATUS(iStatus);
}

}  // namespace

const ProcOps g_stRealProcOps = {RealSystem, RealExecArgv};
const ProcOps *g_pstProcOps = &g_stRealProcOps;

int FUNC_System(const char *pszCmd) { return g_pstProcOps->pfnSystem(pszCmd); }

int FUNC_ExecArgv(char *const argv[], const ExecRedirect *pstRedirect)
{
    return g_pstProcOps->pfnExecArgv(argv, pstRedirect);
}

int FUNC_ExecCmd(const char *pszCmd)
{
    size_t ulLen = strlen(pszCmd);
    if (ulLen >= EXEC_CMD_MAX_LEN) {
        LOG_BOTH("Invalid argument: cmd len %d", (int)ulLen);
        return -1;
    }

    // One block: the 31 word slots of 64 bytes; the vector of pointers and the line's copy sit
    // on the stack.
    char(*pszSlots)[EXEC_CMD_ARG_SLOT] =
        static_cast<char(*)[EXEC_CMD_ARG_SLOT]>(malloc((EXEC_CMD_MAX_ARGS + 1) * EXEC_CMD_ARG_SLOT));
    if (pszSlots == nullptr) {
        return (errno != 0) ? errno : ENOMEM;
    }

    char szLine[EXEC_CMD_MAX_LEN];
    snprintf(szLine, sizeof(szLine), "%s", pszCmd);

    char *apszArgv[EXEC_CMD_MAX_ARGS + 1];
    int iArgc = 0;
    char *pszSave = nullptr;
    for (char *pszWord = strtok_r(szLine, " \t", &pszSave); pszWord != nullptr;
         pszWord = strtok_r(nullptr, " \t", &pszSave)) {
        size_t ulWordLen = strlen(pszWord);
        if (iArgc >= EXEC_CMD_MAX_ARGS || ulWordLen >= EXEC_CMD_ARG_SLOT) {
            LOG_BOTH("Invalid argument: arg num %d arg len %d", iArgc, (int)ulWordLen);
            free(pszSlots);
            return -1;
        }
        memcpy(pszSlots[iArgc], pszWord, ulWordLen + 1);
        apszArgv[iArgc] = pszSlots[iArgc];
        iArgc++;
    }
    apszArgv[iArgc] = nullptr;

    int iRet = FUNC_ExecArgv(apszArgv);
    free(pszSlots);
    return iRet;
}

void UPDATE_BuildKillAppCmd(char *pszCmd, size_t ulSize)
{
    snprintf(pszCmd, ulSize, "%s daemon core", g_pstPaths->pszKillall);
}

void UPDATE_BuildRemoveTmpImageCmd(char *pszCmd, size_t ulSize)
{
    snprintf(pszCmd, ulSize, "rm -rf %s %s", g_pstPaths->pszProgramBin, g_pstPaths->pszPsResult);
}

void UPDATE_BuildRemoveRateCmd(char *pszCmd, size_t ulSize)
{
    snprintf(pszCmd, ulSize, "rm -rf %s", g_pstPaths->pszUpdateRate);
}

void UPDATE_KillApp(void)
{
    g_ulAppKilled = 1;
    char szCmd[EXEC_CMD_MAX_LEN];
    UPDATE_BuildKillAppCmd(szCmd, sizeof(szCmd));
    (void)FUNC_System(szCmd);
}

void UPDATE_RemoveTmpImage(void)
{
    char szCmd[EXEC_CMD_MAX_LEN];
    UPDATE_BuildRemoveTmpImageCmd(szCmd, sizeof(szCmd));
    (void)FUNC_System(szCmd);
}

void UPDATE_RemoveTmpFiles(void)
{
    UPDATE_RemoveTmpImage();
    char szCmd[EXEC_CMD_MAX_LEN];
    UPDATE_BuildRemoveRateCmd(szCmd, sizeof(szCmd));
    (void)FUNC_System(szCmd);
}
