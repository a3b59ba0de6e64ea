// The HTTP(S) download of the package with resume, the download record and its status file.
#include "package/download.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/paths.h"
#include "update/log.h"
#include "update/runner.h"
#include "update/worker.h"

DownloadStat g_stDownloadStat;

namespace {

// An attempt that stays below the limit (bytes per second) for the low-speed time (seconds; a
// setting of the paths table, this by default) ends with the time-out code and may resume.
const long DOWNLOAD_LOW_SPEED_LIMIT = 1L;
const long DOWNLOAD_LOW_SPEED_TIME = 30L;
const long DOWNLOAD_MAX_REDIRS = 3L;
// The pause after every block written: it leaves the CPU to the recorder, which keeps running
// during a download.
const long DOWNLOAD_WRITE_PAUSE_NS = 1000000L;

int WriteAll(int iFd, const char *pcData, size_t ulLen)
{
    while (ulLen > 0) {
        ssize_t lDone = write(iFd, pcData, ulLen);
        if (lDone < 0 && errno == EINTR) {
            continue;
        }
        if (lDone <= 0) {
            return -1;
        }
        pcData += lDone;
        ulLen -= (size_t)lDone;
    }
    return 0;
}

// Replaces the status file with one record. The record goes into a fresh file beside it, which
// is then renamed over it, so that a reader finds either the old record or the new one, never an
// empty or half-written file. Only the worker writes this file.
int WriteStatFile(u32 uStat, u32 uRate)
{
    char szRecord[64];
    int iLen = snprintf(szRecord, sizeof(szRecord), "Stat:%u,DownladRate:%u", uStat, uRate);

    const char *pszPath = g_pstPaths->pszDownloadStat;
    char szTmp[UPDATE_PATH_LEN];
    int iTmpLen = snprintf(szTmp, sizeof(szTmp), "%s.XXXXXX", pszPath);
    int iFd = -1;
    if (iTmpLen > 0 && (size_t)iTmpLen < sizeof(szTmp)) {
        iFd = mkostemp(szTmp, O_SYNC | O_CLOEXEC);
    }
    if (iFd < 0) {
        LOG_BOTH_NONL("failed to open");
        return -1;
    }
    int iRet = fchmod(iFd, 0644);
    if (iRet == 0) {
        iRet = WriteAll(iFd, szRecord, (size_t)iLen);
    }
    if (close(iFd) != 0) {
        iRet = -1;
    }
    if (iRet == 0) {
        iRet = rename(szTmp, pszPath);
    }
    if (iRet != 0) {
        (void)unlink(szTmp);
        LOG_BOTH_NONL("failed to write");
        return -1;
    }
    return 0;
}

void RemoveDownloadFiles(void)
{
    char szCmd[EXEC_CMD_MAX_LEN];
    snprintf(szCmd, sizeof(szCmd), "rm -rf %s %s", g_pstPaths->pszProgramBin,
             g_pstPaths->pszDownloadStat);
    (void)FUNC_System(szCmd);
}

// Reads an unsigned decimal number; advances *ppsz past it. -1 when there is no digit.
long long ReadNumber(const char **ppsz)
{
    const char *psz = *ppsz;
    long long llValue = 0;
    if (*psz < '0' || *psz > '9') {
        return -1;
    }
    for (; *psz >= '0' && *psz <= '9'; psz++) {
        if (llValue > (INT64_MAX - 9) / 10) {
            return -1;
        }
        llValue = llValue * 10 + (*psz - '0');
    }
    *ppsz = psz;
    return llValue;
}

// The first byte and the whole size of the last answer's Content-Range ("bytes 100-199/1000",
// "bytes */1000"); -1 for a part that is "*". 0, or -1 when there is no such header or it is
// malformed.
int ReadContentRange(CURL *pCurl, long long *pllStart, long long *pllTotal)
{
    struct curl_header *pstHeader = nullptr;
    if (curl_easy_header(pCurl, "Content-Range", 0, CURLH_HEADER, -1, &pstHeader) != CURLHE_OK ||
        pstHeader == nullptr || pstHeader->value == nullptr) {
        return -1;
    }
    const char *psz = pstHeader->value;
    if (strncasecmp(psz, "bytes", 5) != 0) {
        return -1;
    }
    psz += 5;
    while (*psz == ' ') {
        psz++;
    }
    if (*psz == '*') {
        *pllStart = -1;
        psz++;
    } else {
        *pllStart = ReadNumber(&psz);
        if (*pllStart < 0 || *psz++ != '-' || ReadNumber(&psz) < *pllStart) {
            return -1;
        }
    }
    if (*psz++ != '/') {
        return -1;
    }
    if (*psz == '*') {
        *pllTotal = -1;
        psz++;
    } else if ((*pllTotal = ReadNumber(&psz)) < 0) {
        return -1;
    }
    return *psz == '\0' ? 0 : -1;
}

// Judges the answer of the attempt that runs: a first attempt must be answered 200, a resumed
// one 206 from the offset on, of the same whole size as before. A resumed attempt at an offset
// equal to the whole size is answered 416 by a server that honours ranges: the package is then
// complete. An answer that announces a package reaching the cap is refused at once, before a
// byte of it is written.
int JudgeAnswer(DownloadSink *pstSink)
{
    CURL *pCurl = pstSink->pCurl;
    long lCode = 0;
    (void)curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &lCode);
    curl_off_t llLength = -1;  // this answer's body; -1 when not announced
    (void)curl_easy_getinfo(pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &llLength);
    if (pstSink->iOffset == 0) {
        if (lCode != 200) {
            return DOWNLOAD_ANSWER_BAD_STATUS;
        }
        if (llLength > DOWNLOAD_MAX_BYTES) {
            return DOWNLOAD_ANSWER_TOO_LARGE;
        }
        pstSink->llTotal = llLength;
        return DOWNLOAD_ANSWER_OK;
    }
    long long llStart = -1;
    long long llTotal = -1;
    int iRange = ReadContentRange(pCurl, &llStart, &llTotal);
    if (lCode == 206) {
        if (iRange != 0 || llStart != pstSink->iOffset) {
            return DOWNLOAD_ANSWER_BAD_RANGE;
        }
        if (llTotal > DOWNLOAD_MAX_BYTES ||
            (llLength > 0 && pstSink->iOffset + (long long)llLength > DOWNLOAD_MAX_BYTES)) {
            return DOWNLOAD_ANSWER_TOO_LARGE;
        }
        if (llTotal >= 0 && pstSink->llTotal >= 0 && llTotal != pstSink->llTotal) {
            return DOWNLOAD_ANSWER_BAD_RANGE;  // the rest of another file
        }
        if (llTotal >= 0) {
            pstSink->llTotal = llTotal;
        }
        return DOWNLOAD_ANSWER_OK;
    }
    if (lCode == 416 && iRange == 0 && llStart < 0 && llTotal == pstSink->iOffset) {
        return DOWNLOAD_ANSWER_COMPLETE;
    }
    return DOWNLOAD_ANSWER_BAD_STATUS;
}

// The result of an attempt once its answer is judged: a wrong answer fails the download, even
// where the transfer library saw no error (a body-less 404, a short 200 to a range request).
CURLcode AttemptResult(CURLcode eResult, DownloadSink *pstSink)
{
    if (pstSink->iAnswer == DOWNLOAD_ANSWER_UNSEEN && eResult == CURLE_OK) {
        pstSink->iAnswer = JudgeAnswer(pstSink);  // the answer carried no body
    }
    switch (pstSink->iAnswer) {
    case DOWNLOAD_ANSWER_BAD_STATUS:
        return CURLE_HTTP_RETURNED_ERROR;
    case DOWNLOAD_ANSWER_BAD_RANGE:
        return CURLE_RANGE_ERROR;
    case DOWNLOAD_ANSWER_TOO_LARGE:
        return CURLE_FILESIZE_EXCEEDED;
    case DOWNLOAD_ANSWER_LEAVES_HTTPS:
        return CURLE_UNSUPPORTED_PROTOCOL;  // what the library says of a refused redirect
    default:
        return eResult;
    }
}

// The library's newer progress callback hands over integers; the record keeps doubles.
int DownloadXferInfoCb(void *pUser, curl_off_t llDlTotal, curl_off_t llDlNow,
                       curl_off_t llUlTotal, curl_off_t llUlNow)
{
    return UPDATE_DownloadProgressCb(pUser, (double)llDlTotal, (double)llDlNow,
                                     (double)llUlTotal, (double)llUlNow);
}

long LowSpeedTime(void)
{
    const char *pszText = g_pstPaths->pszLowSpeedTime;
    if (pszText == nullptr) {
        return DOWNLOAD_LOW_SPEED_TIME;
    }
    long long llSeconds = ReadNumber(&pszText);
    if (llSeconds <= 0 || llSeconds > 3600 || *pszText != '\0') {
        return DOWNLOAD_LOW_SPEED_TIME;
    }
    return (long)llSeconds;
}

// Whether the answer that just ended its headers redirects from an https URL to anything but
// https. The target is resolved against the current URL as the transfer library resolves it;
// on https, a target that cannot be resolved counts as leaving.
bool LeavesHttps(CURL *pCurl)
{
    long lCode = 0;
    (void)curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &lCode);
    struct curl_header *pstLocation = nullptr;
    if (lCode < 300 || lCode > 399 ||
        curl_easy_header(pCurl, "Location", 0, CURLH_HEADER, -1, &pstLocation) != CURLHE_OK ||
        pstLocation == nullptr) {
        return false;
    }
    char *pszCurrent = nullptr;
    (void)curl_easy_getinfo(pCurl, CURLINFO_EFFECTIVE_URL, &pszCurrent);
    bool bLeaves = true;
    CURLU *pstUrl = curl_url();
    char *pszFrom = nullptr;
    char *pszTo = nullptr;
    if (pstUrl != nullptr && pszCurrent != nullptr &&
        curl_url_set(pstUrl, CURLUPART_URL, pszCurrent, 0) == CURLUE_OK &&
        curl_url_get(pstUrl, CURLUPART_SCHEME, &pszFrom, 0) == CURLUE_OK) {
        if (strcasecmp(pszFrom, "https") != 0) {
            bLeaves = false;  // not on https: http and https are both fine
        } else if (curl_url_set(pstUrl, CURLUPART_URL, pstLocation->value, 0) == CURLUE_OK &&
                   curl_url_get(pstUrl, CURLUPART_SCHEME, &pszTo, 0) == CURLUE_OK) {
            bLeaves = strcasecmp(pszTo, "https") != 0;
        }
    }
    curl_free(pszTo);
    curl_free(pszFrom);
    curl_url_cleanup(pstUrl);
    return bLeaves;
}

// Header callback: at the end of each answer's headers, a redirect that would leave https ends
// the attempt before it is followed (at any hop, also after an upgrade from http).
size_t DownloadHeaderCb(char *pcData, size_t ulSize, size_t ulCount, void *pUser)
{
    DownloadSink *pstSink = static_cast<DownloadSink *>(pUser);
    size_t ulLen = ulSize * ulCount;
    bool bEnd = (ulLen == 2 && pcData[0] == '\r' && pcData[1] == '\n') ||
                (ulLen == 1 && pcData[0] == '\n');
    if (bEnd && LeavesHttps(static_cast<CURL *>(pstSink->pCurl))) {
        pstSink->iAnswer = DOWNLOAD_ANSWER_LEAVES_HTTPS;
        return 0;
    }
    return ulLen;
}

// The transfer options. Beyond the download's own settings: only http and https are fetched (also
// by redirects), a redirect from https stays on https, and the CA bundle setting replaces the
// library's own when set (TLS peer and host verification stay on either way).
CURLcode SetOptions(CURL *pCurl, const char *pszUrl, DownloadSink *pstSink)
{
    CURLcode eRet = CURLE_OK;
    auto Set = [&eRet](CURLcode eOne) {
        if (eRet == CURLE_OK) {
            eRet = eOne;
        }
    };
    Set(curl_easy_setopt(pCurl, CURLOPT_URL, pszUrl));
    Set(curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, UPDATE_DownloadWriteCb));
    Set(curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L));
    Set(curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_LIMIT, DOWNLOAD_LOW_SPEED_LIMIT));
    Set(curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_TIME, LowSpeedTime()));
    Set(curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, (void *)pstSink));
    Set(curl_easy_setopt(pCurl, CURLOPT_NOPROGRESS, 0L));
    Set(curl_easy_setopt(pCurl, CURLOPT_XFERINFOFUNCTION, DownloadXferInfoCb));
    Set(curl_easy_setopt(pCurl, CURLOPT_XFERINFODATA, (void *)pstSink));
    Set(curl_easy_setopt(pCurl, CURLOPT_FOLLOWLOCATION, 1L));
    Set(curl_easy_setopt(pCurl, CURLOPT_MAXREDIRS, DOWNLOAD_MAX_REDIRS));
    Set(curl_easy_setopt(pCurl, CURLOPT_PROTOCOLS_STR, "http,https"));
    Set(curl_easy_setopt(pCurl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    Set(curl_easy_setopt(pCurl, CURLOPT_HEADERFUNCTION, DownloadHeaderCb));
    Set(curl_easy_setopt(pCurl, CURLOPT_HEADERDATA, (void *)pstSink));
    if (g_pstPaths->pszCaBundle != nullptr) {
        Set(curl_easy_setopt(pCurl, CURLOPT_CAINFO, g_pstPaths->pszCaBundle));
    }
    return eRet;
}

// Opens the package file for the transfer: created or emptied, never through a symlink,
// unbuffered so that every block reaches the file at once.
FILE *OpenTarget(const char *pszPath)
{
    int iFd = open(pszPath, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (iFd < 0) {
        return nullptr;
    }
    FILE *pFile = fdopen(iFd, "w+");
    if (pFile == nullptr) {
        close(iFd);
        return nullptr;
    }
    setvbuf(pFile, nullptr, _IONBF, 0);
    return pFile;
}

}  // namespace

int UPDATE_WebDownload(const char *pszUrl)
{
    // A package already in place is the package: no transfer, no status file, no web mode.
    // Only a regular file counts: a symlink planted at the name is no package (its target is
    // never read as one), and the download's own open then refuses to write through it.
    struct stat stPackage;
    if (lstat(g_pstPaths->pszProgramBin, &stPackage) == 0 && S_ISREG(stPackage.st_mode)) {
        return 0;
    }
    int iRet = UPDATE_InitDownloadStat(&g_stDownloadStat);
    if (iRet != 0) {
        LOG_BOTH_NONL("failed to init download stat");
        return iRet;
    }
    snprintf(g_stDownloadStat.szUrl, sizeof(g_stDownloadStat.szUrl), "%s",
             pszUrl != nullptr ? pszUrl : "");
    snprintf(g_stDownloadStat.szLocalFile, sizeof(g_stDownloadStat.szLocalFile), "%s",
             g_pstPaths->pszProgramBin);
    return UPDATE_HttpDownload(&g_stDownloadStat);
}

int UPDATE_InitDownloadStat(DownloadStat *pstDownloadStat)
{
    pstDownloadStat->dNow = 0;
    pstDownloadStat->dTotal = 0;
    pstDownloadStat->uStat = DOWNLOAD_STAT_INIT;
    pstDownloadStat->uDownladRate = 0;
    memset(pstDownloadStat->szUrl, 0, sizeof(pstDownloadStat->szUrl));
    memset(pstDownloadStat->szLocalFile, 0, sizeof(pstDownloadStat->szLocalFile));
    return WriteStatFile(DOWNLOAD_STAT_INIT, 0);
}

int UPDATE_WriteDownloadStat(void)
{
    if (WriteStatFile(g_stDownloadStat.uStat, g_stDownloadStat.uDownladRate) != 0) {
        return -1;
    }
    UPDATE_ReportProgress(0);
    return 0;
}

int UPDATE_HttpDownload(DownloadStat *pstDownloadStat)
{
    FILE *pFile = OpenTarget(pstDownloadStat->szLocalFile);
    if (pFile == nullptr) {
        LOG_BOTH("Fail to open file");
        return -1;
    }
    CURL *pCurl = curl_easy_init();
    if (pCurl == nullptr) {
        fclose(pFile);
        LOG_BOTH_NONL("NULL pointer");
        return -1;
    }

    DownloadSink stSink = {pFile, pCurl, 0, DOWNLOAD_ANSWER_UNSEEN, 0, -1};
    CURLcode eResult = SetOptions(pCurl, pstDownloadStat->szUrl, &stSink);
    bool bAgain = eResult == CURLE_OK;
    while (bAgain) {
        stSink.iAnswer = DOWNLOAD_ANSWER_UNSEEN;
        eResult = AttemptResult(curl_easy_perform(pCurl), &stSink);
        long lCode = 0;
        (void)curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &lCode);
        if (eResult != CURLE_OK || lCode != 200) {
            LOG_BOTH("Http breakpoint transmission fails. err is %d/%d", (int)eResult, (int)lCode);
        }
        curl_off_t llAnnounced = -1;
        curl_off_t llReceived = 0;
        (void)curl_easy_getinfo(pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &llAnnounced);
        (void)curl_easy_getinfo(pCurl, CURLINFO_SIZE_DOWNLOAD_T, &llReceived);

        // The next attempt starts where the file ends: the bytes written over all attempts
        // (the write callback keeps them below 2 GiB, so the offset fits its 32 bits).
        stSink.iOffset = (i32)stSink.llWritten;
        (void)curl_easy_setopt(pCurl, CURLOPT_RESUME_FROM, (long)stSink.iOffset);

        u32 uAnnounced = llAnnounced < 0 ? 0 : (u32)llAnnounced;
        bAgain = eResult == CURLE_OPERATION_TIMEDOUT && llReceived >= 1 &&
                 (u32)llReceived != uAnnounced;
    }

    if (eResult != CURLE_OK) {
        curl_easy_cleanup(pCurl);
        pstDownloadStat->uStat = DOWNLOAD_STAT_FAILED;
        fclose(pFile);
        (void)UPDATE_WriteDownloadStat();
        RemoveDownloadFiles();
        LOG_BOTH_NONL("Fail to call curl_easy_perform, err:%d", (int)eResult);
        return DOWNLOAD_STAT_FAILED;
    }

    // Judged on the whole package received over all attempts, not on the last remainder.
    if (stSink.iOffset >= DOWNLOAD_MIN_SIZE) {
        pstDownloadStat->uStat = DOWNLOAD_STAT_RUNNING;
        curl_easy_cleanup(pCurl);
        fclose(pFile);
        return DOWNLOAD_STAT_RUNNING;
    }
    pstDownloadStat->uStat = DOWNLOAD_STAT_SMALL;
    (void)UPDATE_WriteDownloadStat();
    curl_easy_cleanup(pCurl);
    fclose(pFile);
    // Not a package: removed here as well, so that a later run cannot take it for one.
    RemoveDownloadFiles();
    LOG_BOTH_NONL("File too small, maybe no file on website.");
    return DOWNLOAD_STAT_SMALL;
}

size_t UPDATE_DownloadWriteCb(char *pcData, size_t ulSize, size_t ulCount, void *pUser)
{
    DownloadSink *pstSink = static_cast<DownloadSink *>(pUser);
    if (pstSink->iAnswer == DOWNLOAD_ANSWER_UNSEEN) {
        pstSink->iAnswer = JudgeAnswer(pstSink);
    }
    if (pstSink->iAnswer == DOWNLOAD_ANSWER_COMPLETE) {
        return ulCount;  // the text of a 416 answer is not package data
    }
    if (pstSink->iAnswer != DOWNLOAD_ANSWER_OK) {
        return 0;  // a wrong answer never reaches the package file
    }
    long long llBytes = (long long)(ulSize * ulCount);
    if (pstSink->llWritten + llBytes > DOWNLOAD_MAX_BYTES) {
        pstSink->iAnswer = DOWNLOAD_ANSWER_TOO_LARGE;
        return 0;
    }
    size_t ulWritten = fwrite(pcData, ulSize, ulCount, pstSink->pFile);
    fflush(pstSink->pFile);
    pstSink->llWritten += (long long)(ulWritten * ulSize);
    struct timespec stPause = {0, DOWNLOAD_WRITE_PAUSE_NS};
    (void)nanosleep(&stPause, nullptr);
    return ulWritten;
}

int UPDATE_DownloadProgressCb(void *pUser, double dDlTotal, double dDlNow, double dUlTotal,
                              double dUlNow)
{
    (void)dUlTotal;
    (void)dUlNow;
    const DownloadSink *pstSink = static_cast<const DownloadSink *>(pUser);
    double dEarlier = pstSink != nullptr ? (double)pstSink->iOffset : 0.0;

    pthread_mutex_lock(&g_stUpdateMutex);
    if (UPDATE_RunEndedLocked() != 0) {
        // The watch has ended the run (a stall): the transfer stops here rather than write on
        // into files that the end of run removes.
        pthread_mutex_unlock(&g_stUpdateMutex);
        return 1;
    }
    g_stDownloadStat.uStat = DOWNLOAD_STAT_RUNNING;
    g_stDownloadStat.dTotal = dDlTotal;
    g_stDownloadStat.dNow = dDlNow;
    // The percent of the whole download, so that it never restarts at 0 after a resume. A
    // resumed attempt whose length is not announced yet keeps the percent reached so far.
    if (dDlTotal > 0) {
        g_stDownloadStat.uDownladRate = (u32)((dEarlier + dDlNow) * 100 / (dEarlier + dDlTotal));
    } else if (dEarlier == 0) {
        g_stDownloadStat.uDownladRate = 0;
    }
    pthread_mutex_unlock(&g_stUpdateMutex);

    // The rewrite reports progress, which takes the mutex again: it is released first.
    (void)UPDATE_WriteDownloadStat();
    return 0;
}
