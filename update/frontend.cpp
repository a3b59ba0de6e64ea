#include "update/frontend.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "flash/board.h"
#include "flash/flash_tools.h"
#include "flash/mtd_misc.h"
#include "package/download.h"
#include "package/identity.h"
#include "platform/paths.h"
#include "platform/sysctl.h"
#include "update/cmdline.h"
#include "update/console.h"
#include "update/log.h"
#include "update/runner.h"
#include "update/worker.h"

namespace {

// Looked up in this order, exact and case-sensitive match.
const AppletEntry s_astApplets[] = {
    {"update", update},
    {"flashcp", flashcp},
    {"flash_eraseall", flash_eraseall},
};

// One round of sleep, sync and SIGTERM to init per entry, up to the 0.
const unsigned s_auRebootDelays[] = {6, 2, 1, 0};

constexpr size_t SELF_PATH_LEN = 64;    // the program's own path must be shorter than this
constexpr size_t PID_LINE_LEN = 500;    // the first line of the instance count, terminator included
constexpr size_t START_LINE_LEN = 512;  // the joined start log line, terminator included

// Stands for a password in the start log; its length says nothing about the password.
const char s_szPasswordMask[] = UPDATE_PASSWORD_MASK;

void CloseLog(void)
{
    FILE *pLogFile = g_pLogFile;
    g_pLogFile = nullptr;
    if (pLogFile != nullptr) {
        fclose(pLogFile);
    }
}

// Answers a query run (usUpdateType 0) by its kind; anything unknown answers nothing.
void AnswerQuery(const UpdateParam *pstParam)
{
    switch (pstParam->usInfoCmd) {
    case INFO_CMD_INNER_VERSION:
        UPDATE_ShowVersion(INFO_CMD_INNER_VERSION);
        break;
    case 1:
    case INFO_CMD_ALL_VERSION:
        UPDATE_ShowVersion(INFO_CMD_ALL_VERSION);
        break;
    case INFO_CMD_USAGE:
        UPDATE_PrintUsage();
        break;
    default:
        break;
    }
}

// Steps from the opened log to the started worker. 0 once the worker runs; otherwise the run's
// exit status, with UpdateParam released, the log closed and the reboot done where it is due.
int StartWorker(int argc, char *argv[], UpdateParam *pstParam)
{
    g_pLogFile = fopen(g_pstPaths->pszLogFile, "a+");
    if (g_pLogFile == nullptr) {
        printf("Open log file %s failed\n", g_pstPaths->pszLogFile);
        fflush(stdout);
    }
    UPDATE_LogStart(argc, argv, pstParam);

    if (UPDATE_CheckRemote(pstParam) != 0) {
        free(pstParam);
        CloseLog();
        return -1;
    }

    if (UPDATE_InitMutex() != 0) {
        LOG_BOTH("Init mutex failed!");
        free(pstParam);
        CloseLog();
        UPDATE_RebootSystem();
        return -1;
    }
    if (FUNC_CreateDetachedThread(UPDATE_LoadUpdate, pstParam) != 0) {
        LOG_BOTH("load or update failed!");
        free(pstParam);
        CloseLog();
        UPDATE_RebootSystem();
        return -1;
    }
    return 0;
}

// The run after a successful parse: queries, the relaunch, the instance check, the worker, the
// watch and the end of run.
int RunParsed(int argc, char *argv[], UpdateParam *pstParam)
{
    if (pstParam->usFixFlag == 1) {
        int iRet = UPDATE_Fix((u8)(pstParam->usFixValue & 0xff));
        free(pstParam);
        return iRet;
    }
    if (pstParam->usUpdateType == 0) {
        AnswerQuery(pstParam);
        free(pstParam);
        fflush(stdout);
        return 0;
    }
    if (UPDATE_RunFromRam(argv) != 0) {
        free(pstParam);
        UPDATE_RebootSystem();
        return -1;
    }
    if (FUNC_CountPid(FUNC_BaseName(argv[0])) > 1) {
        printf("Update is running, please wait.\n");
        fflush(stdout);
        free(pstParam);
        return -1;
    }
    if (StartWorker(argc, argv, pstParam) != 0) {
        return -1;
    }

    // From here the detached worker reads pstParam and logs: both stay until the process ends.
    int iRet = UPDATE_StartWatch();
    // A web download that still runs (the run stalled) stops at its next progress tick.
    UPDATE_EndRunForWorker();
    // The worker may still be finishing when the watch ends: after a success it still releases
    // and removes the package; after a failure the watch may have seen an earlier report (a
    // failed download's own 101) before the worker's own one; after a stall a download winds
    // up. The end of run waits for it (bounded: a worker stuck elsewhere is not waited out), so
    // that a check-only run's clean-up comes after the worker's last write.
    if (iRet == 0 || pstParam->usCheckFlag == 1) {
        UPDATE_WaitWorkerFinished();
    }
    return UPDATE_EndRun(iRet, pstParam->usCheckFlag, pstParam->usRebootFlag);
}

}  // namespace

int FUNC_IsAppletName(const char *pszWord)
{
    return (pszWord != nullptr && pszWord[0] != '-') ? 1 : 0;
}

AppletMain FUNC_FindApplet(const char *pszName)
{
    if (pszName == nullptr) {
        return nullptr;
    }
    for (const AppletEntry &stApplet : s_astApplets) {
        if (strcmp(stApplet.pszName, pszName) == 0) {
            return stApplet.pfnMain;
        }
    }
    return nullptr;
}

int UPDATE_CheckRemote(const UpdateParam *pstParam)
{
    // TFTP and FTP (and the type 4 that behaves as TFTP) need a well-formed server address.
    u16 usTrans = pstParam->usTransType;
    if (usTrans == TRANS_TYPE_LOCAL || usTrans == TRANS_TYPE_URL || usTrans == 2) {
        return 0;
    }
    if (pstParam->szRemote[0] == '\0') {
        UPDATE_PrintUsage();
        return -1;
    }
    if (UPDATE_CheckIpAddr(pstParam->szRemote) != 0) {
        LOG_BOTH("invalid remote address!");
        return -1;
    }
    return 0;
}

const char *FUNC_BaseName(const char *pszPath)
{
    if (pszPath == nullptr) {
        return nullptr;
    }
    const char *pszSlash = strrchr(pszPath, '/');
    return (pszSlash != nullptr) ? pszSlash + 1 : pszPath;
}

int update(int argc, char *argv[])
{
    // A parent may have left SIGCHLD ignored, which the program inherits: every wait for a
    // child would then fail with ECHILD, and a copy or command that succeeded would count as
    // failed. The children of this run are waited for, so the default action is put back.
    struct sigaction stChild;
    memset(&stChild, 0, sizeof(stChild));
    stChild.sa_handler = SIG_DFL;
    sigemptyset(&stChild.sa_mask);
    (void)sigaction(SIGCHLD, &stChild, nullptr);

    memset(&g_stUpdateStatus, 0, sizeof(g_stUpdateStatus));
    memset(&g_stDownloadStat, 0, sizeof(g_stDownloadStat));

    if (argc <= 1) {
        UPDATE_PrintUsage();
        return -1;
    }
    if (FUNC_IsAppletName(argv[1])) {
        AppletMain pfnApplet = FUNC_FindApplet(argv[1]);
        if (pfnApplet != nullptr) {
            return pfnApplet(argc - 1, &argv[1]);
        }
    }

    if (UPDATE_InitBoardDesc(&g_pstBoard) != 0) {
        return -1;
    }
    UpdateParam *pstParam = static_cast<UpdateParam *>(calloc(1, sizeof(UpdateParam)));
    if (pstParam == nullptr) {
        UPDATE_RebootSystem();
        return -1;
    }
    if (UPDATE_ParseArgs(argc, argv, pstParam) != 0) {
        UPDATE_PrintUsage();
        free(pstParam);
        return -1;
    }
    return RunParsed(argc, argv, pstParam);
}

int UPDATE_RunFromRam(char *argv[])
{
    char szSelf[SELF_PATH_LEN];
    ssize_t lLen = g_pstSysCtl->pfnReadSelfPath(szSelf, sizeof(szSelf));
    if (lLen < 0 || lLen >= (ssize_t)sizeof(szSelf)) {
        // A path that filled the buffer may have been cut: name that, not a stale errno.
        int iErr = (lLen < 0) ? errno : ENAMETOOLONG;
        printf("read update link failed, error: %s\n", strerror(iErr));
        fflush(stdout);
        return -1;
    }
    szSelf[lLen] = '\0';
    if (strcmp(szSelf, g_pstPaths->pszMemUpdate) == 0 || strcmp(szSelf, g_pstPaths->pszBusybox) == 0) {
        return 0;
    }

    // A stale copy is removed first: copying onto a link would write wherever it points, and
    // copying onto a copy that still runs fails. The copy runs without a shell, so a path with
    // blanks or shell characters is copied as it is.
    (void)unlink(g_pstPaths->pszMemUpdate);
    char *apszCp[] = {const_cast<char *>(g_pstPaths->pszCp), const_cast<char *>("-f"), szSelf,
                      const_cast<char *>(g_pstPaths->pszMemUpdate), nullptr};
    int iRet = FUNC_ExecArgv(apszCp);
    if (iRet != 0) {
        return iRet;
    }

    (void)g_pstSysCtl->pfnExecSelf(g_pstPaths->pszMemUpdate, argv);
    return -1;
}

int FUNC_CountPid(const char *pszName)
{
    if (pszName == nullptr || pszName[0] == '\0') {
        return -1;
    }

    // Whatever stands at the name is removed first: the redirection refuses a symlink, but the
    // read below would follow one planted there and count what its target holds.
    (void)unlink(g_pstPaths->pszPsResult);
    char *apszPidof[] = {const_cast<char *>(g_pstPaths->pszPidof), const_cast<char *>(pszName),
                         nullptr};
    ExecRedirect stRedirect = {g_pstPaths->pszPsResult, EXEC_STREAM_STDOUT, 0};
    (void)FUNC_ExecArgv(apszPidof, &stRedirect);

    char szCmd[EXEC_CMD_MAX_LEN];
    snprintf(szCmd, sizeof(szCmd), "cat %s", g_pstPaths->pszPsResult);
    FILE *pPipe = popen(szCmd, "r");
    if (pPipe == nullptr) {
        return -1;
    }
    char szLine[PID_LINE_LEN] = {0};
    char *pszLine = fgets(szLine, sizeof(szLine), pPipe);
    pclose(pPipe);
    if (pszLine == nullptr) {
        return -1;
    }

    szLine[strcspn(szLine, "\n")] = '\0';
    int iCount = (szLine[0] != '\0') ? 1 : 0;
    for (const char *pc = szLine; *pc != '\0'; pc++) {
        if (*pc == ' ') {
            iCount++;
        }
    }

    snprintf(szCmd, sizeof(szCmd), "rm -rf %s", g_pstPaths->pszPsResult);
    (void)FUNC_System(szCmd);
    return iCount;
}

void UPDATE_LogStart(int argc, char *argv[], const UpdateParam *pstParam)
{
    char szLine[START_LINE_LEN];
    size_t ulUsed = 0;
    szLine[0] = '\0';
    for (int i = 0; i < argc && ulUsed < sizeof(szLine) - 1; i++) {
        bool bSecret = i > 0 && (strcmp(argv[i - 1], "-p") == 0 || strcmp(argv[i - 1], "-password") == 0);
        const char *pszWord = bSecret ? s_szPasswordMask : argv[i];
        int iLen = snprintf(szLine + ulUsed, sizeof(szLine) - ulUsed, "%s ", pszWord);
        if (iLen < 0) {
            break;
        }
        ulUsed += (size_t)iLen;
    }

    LOG_BOTH("Start update process: %s", szLine);
    LOG_FILE("TransType:%u, UpdateType:%u, ForceFlag:%u, remote:%s, user:%s",
             (unsigned)pstParam->usTransType, (unsigned)pstParam->usUpdateType,
             (unsigned)pstParam->usForceFlag, pstParam->szRemote, pstParam->szUserName);
}

void UPDATE_RebootSystem(void)
{
    for (const unsigned *puDelay = s_auRebootDelays; *puDelay != 0; puDelay++) {
        g_pstSysCtl->pfnSleep(*puDelay);
        g_pstSysCtl->pfnSync();
        g_pstSysCtl->pfnSignalInit(SIGTERM);
    }
    // A device without the control file reboots through init alone.
    (void)g_pstSysCtl->pfnWriteRebootCtl("r");
}

int UPDATE_EndRun(int iWatchRet, u16 usCheckFlag, u16 usRebootFlag)
{
    // The worker may still wait at the confirmation prompt (a run that stalled there): the
    // messages below need the terminal as it was, not raw.
    UPDATE_RestoreConsole();
    bool bReboot;
    if (iWatchRet != 0) {
        if (usCheckFlag == 0) {
            // A failed write leaves the device in an unknown state: reboot even with "-wait".
            LOG_BOTH("Update failed. System reboot soon...");
            bReboot = true;
        } else {
            LOG_BOTH("load or update failed!err:%d", iWatchRet);
            UPDATE_RemoveTmpFiles();
            bReboot = false;
        }
    } else {
        bReboot = (usCheckFlag == 0 && usRebootFlag == 1);
    }

    UPDATE_UnlockMtd0();
    if (iWatchRet == 0 && bReboot) {
        LOG_BOTH_NONL("Update success. System reboot now...");
    }
    if (bReboot) {
        UPDATE_RebootSystem();
    }
    return iWatchRet;
}
