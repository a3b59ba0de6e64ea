// Runs one web download for the download benchmark: download_driver URL DIR [nopause].
// Every file the download touches lies in DIR. The 1 ms pauses after each block are counted and
// timed here (this program's own nanosleep stands in for the C library's); with "nopause" they
// are counted but skipped, to show the transfer without them. Prints on stderr:
//   result=R bytes=N pauses=P pause_s=S
#include <curl/curl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "package/download.h"
#include "platform/paths.h"

namespace {
bool g_bSkipPause = false;
long g_lPauses = 0;
double g_dPauseSeconds = 0;

double Now()
{
    struct timespec stNow;
    clock_gettime(CLOCK_MONOTONIC, &stNow);
    return (double)stNow.tv_sec + (double)stNow.tv_nsec / 1e9;
}
}  // namespace

extern "C" int nanosleep(const struct timespec *pstReq, struct timespec *pstRem) noexcept
{
    bool bPause = pstReq->tv_sec == 0 && pstReq->tv_nsec == 1000000;
    if (bPause) {
        g_lPauses++;
        if (g_bSkipPause) {
            return 0;
        }
    }
    double dStart = Now();
    int iRet = clock_nanosleep(CLOCK_MONOTONIC, 0, pstReq, pstRem);
    if (bPause) {
        g_dPauseSeconds += Now() - dStart;
    }
    return iRet == 0 ? 0 : -1;
}

int main(int argc, char *argv[])
{
    if (argc < 3) {
        fprintf(stderr, "usage: download_driver URL DIR [nopause]\n");
        return 2;
    }
    g_bSkipPause = argc > 3 && strcmp(argv[3], "nopause") == 0;
    std::string strDir = argv[2];
    std::string strPackage = strDir + "/Program.bin";
    std::string strStat = strDir + "/download_stat.log";
    std::string strRate = strDir + "/update_rate.log";
    UpdatePaths stPaths = g_stDefaultPaths;
    stPaths.pszTmpDir = strDir.c_str();
    stPaths.pszProgramBin = strPackage.c_str();
    stPaths.pszDownloadStat = strStat.c_str();
    stPaths.pszUpdateRate = strRate.c_str();
    g_pstPaths = &stPaths;

    curl_global_init(CURL_GLOBAL_DEFAULT);
    int iRet = UPDATE_WebDownload(argv[1]);
    struct stat stInfo = {};
    stat(strPackage.c_str(), &stInfo);
    fprintf(stderr, "\nresult=%d bytes=%lld pauses=%ld pause_s=%.3f\n", iRet,
            (long long)stInfo.st_size, g_lPauses, g_dPauseSeconds);
    curl_global_cleanup();
    return iRet == 0 ? 0 : 1;
}
