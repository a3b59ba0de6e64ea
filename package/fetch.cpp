#include "package/fetch.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "package/download.h"
#include "package/package.h"
#include "platform/paths.h"
#include "platform/sysctl.h"
#include "update/log.h"
#include "update/runner.h"

namespace {

// The longest logged command: the tool's path, the remote file name (511) and the short words.
constexpr size_t FETCH_CMD_LINE_LEN = 1024;

bool IsTftp(u16 usTransType)
{
    return usTransType == TRANS_TYPE_TFTP || usTransType == 4;
}

bool IsNetFetch(u16 usTransType)
{
    return IsTftp(usTransType) || usTransType == TRANS_TYPE_FTP;
}

// execv never writes through its vector; the vector type is only historically non-const.
char *Word(const char *psz)
{
    return const_cast<char *>(psz);
}

void BuildTftpCmd(const char *pszRemote, const char *pszRemoteFile, FetchCmd *pstCmd)
{
    const char *apszWords[] = {
        g_pstPaths->pszTftp, "-g", "-r", pszRemoteFile, "-l", g_pstPaths->pszProgramBin,
        pszRemote,           "-b", FETCH_TFTP_BLOCK_SIZE, nullptr,
    };
    static_assert(sizeof(apszWords) / sizeof(apszWords[0]) <= FETCH_CMD_MAX_WORDS, "vector size");
    for (size_t i = 0; i < sizeof(apszWords) / sizeof(apszWords[0]); i++) {
        pstCmd->apszArgv[i] = Word(apszWords[i]);
    }
    pstCmd->iPasswordWord = -1;
}

// "--" ends ftpget's options, so that a host, local or remote name that begins with "-" stays
// a positional word.
void BuildFtpCmd(const char *pszRemote, const char *pszUserName, const char *pszPassword,
                 const char *pszRemoteFile, FetchCmd *pstCmd)
{
    const char *apszWords[] = {
        g_pstPaths->pszFtpget, "-u", pszUserName, "-p", pszPassword, "--", pszRemote,
        g_pstPaths->pszProgramBin, pszRemoteFile, nullptr,
    };
    static_assert(sizeof(apszWords) / sizeof(apszWords[0]) <= FETCH_CMD_MAX_WORDS, "vector size");
    for (size_t i = 0; i < sizeof(apszWords) / sizeof(apszWords[0]); i++) {
        pstCmd->apszArgv[i] = Word(apszWords[i]);
    }
    pstCmd->iPasswordWord = 4;
}

// The command's words joined by single blanks, the password word masked.
void JoinCmd(const FetchCmd *pstCmd, char *pszLine, size_t ulSize)
{
    size_t ulUsed = 0;
    pszLine[0] = '\0';
    for (int i = 0; pstCmd->apszArgv[i] != nullptr && ulUsed < ulSize; i++) {
        const char *pszWord = (i == pstCmd->iPasswordWord) ? UPDATE_PASSWORD_MASK : pstCmd->apszArgv[i];
        int iLen = snprintf(pszLine + ulUsed, ulSize - ulUsed, "%s%s", (i == 0) ? "" : " ", pszWord);
        if (iLen < 0) {
            break;
        }
        ulUsed += (size_t)iLen;
    }
}

// Runs the fetch command up to three times, one second apart. 0 once a try succeeded.
int RunFetchCmd(const FetchCmd *pstCmd)
{
    // The tools' error output goes between the updater's lines in the log. Without an open log
    // they keep the inherited standard error: a log that cannot be opened must not fail the
    // transfer itself.
    const ExecRedirect stRedirect = {g_pstPaths->pszLogFile, EXEC_STREAM_STDERR, 1};
    const ExecRedirect *pstRedirect = (g_pLogFile != nullptr) ? &stRedirect : nullptr;

    const char *pszTarget = g_pstPaths->pszProgramBin;
    for (int iTry = 0; iTry < FETCH_TRIES; iTry++) {
        // A directory that cannot be made lets the transfer fail by itself.
        (void)mkdir(g_pstPaths->pszTmpDir, 0755);
        // The tools open the target name as it stands: a symlink planted there would have them
        // write the package over whatever it points at. The name is removed before each try, so
        // that the tool always creates a new file; one that cannot be removed ends the fetch.
        if (unlink(pszTarget) != 0 && errno != ENOENT) {
            int iErr = errno;
            LOG_BOTH("remove %s failed (error %s)", pszTarget, strerror(iErr));
            return -1;
        }
        if (FUNC_ExecArgv(pstCmd->apszArgv, pstRedirect) == 0) {
            LOG_BOTH("done!");
            return 0;
        }
        g_pstSysCtl->pfnSleep(FETCH_RETRY_PAUSE);
    }
    return -1;
}

}  // namespace

int UPDATE_DownloadVersion(u16 usTransType, const char *pszRemote, const char *pszUserName,
                           const char *pszPassword, const char *pszRemoteFile, const char *pszUrl,
                           FetchCmd *pstCmd)
{
    pstCmd->apszArgv[0] = nullptr;
    pstCmd->iPasswordWord = -1;

    if (IsTftp(usTransType)) {
        BuildTftpCmd(pszRemote, pszRemoteFile, pstCmd);
        return 0;
    }
    if (usTransType == TRANS_TYPE_FTP) {
        BuildFtpCmd(pszRemote, pszUserName, pszPassword, pszRemoteFile, pstCmd);
        return 0;
    }
    if (usTransType == TRANS_TYPE_URL) {
        int iRet = UPDATE_WebDownload(pszUrl);
        if (iRet != 0) {
            LOG_BOTH("download version failed.");
        }
        return iRet;
    }
    return 0;
}

int UPDATE_GetRemoteBinFile(u16 usTransType, const char *pszRemote, const char *pszUserName,
                            const char *pszPassword, const char *pszRemoteFile, const char *pszUrl,
                            char *pszHead, char *pszCompatList)
{
    FetchCmd stCmd;
    if (UPDATE_DownloadVersion(usTransType, pszRemote, pszUserName, pszPassword, pszRemoteFile,
                               pszUrl, &stCmd) != 0) {
        LOG_BOTH("Get remote bin file failed.");
        return -1;
    }

    const char *pszOpenFile = pszRemoteFile;
    if (IsNetFetch(usTransType)) {
        LOG_BOTH("loading Program.bin....");
        char szCmdLine[FETCH_CMD_LINE_LEN];
        JoinCmd(&stCmd, szCmdLine, sizeof(szCmdLine));
        LOG_FILE("loading cmd: %s", szCmdLine);
        if (RunFetchCmd(&stCmd) != 0) {
            LOG_BOTH("load bin file failed! please try again!");
            return -1;
        }
        pszOpenFile = g_pstPaths->pszProgramBin;
    }

    LOG_FILE("open file:%s", pszOpenFile);
    int iFd = UPDATE_OpenPackage(pszOpenFile);
    if (iFd < 0) {
        int iErr = errno;  // the log write may change errno before the console copy
        LOG_BOTH("Get version failed (error %s)", strerror(iErr));
        return -1;
    }

    if (UPDATE_ReadFull(iFd, pszHead, PACKAGE_HEAD_LEN) < 0 ||
        UPDATE_ReadFull(iFd, pszCompatList, PACKAGE_LIST_LEN) < 0) {
        LOG_BOTH("Read version file failed!");
        close(iFd);
        return -1;
    }

    LOG_FILE("read head:%s, compatlist: %s", pszHead, pszCompatList);
    close(iFd);
    return 0;
}
