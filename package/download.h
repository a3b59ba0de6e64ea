// The HTTP(S) download of the package with resume.
#ifndef UPDATE_PACKAGE_DOWNLOAD_H
#define UPDATE_PACKAGE_DOWNLOAD_H

#include "update/update.h"

#define DOWNLOAD_URL_LEN 256
#define DOWNLOAD_FILE_LEN 128

// Stat codes.
enum : u32 {
    DOWNLOAD_STAT_RUNNING = 0,  // transferring; after the end: finished and long enough
    DOWNLOAD_STAT_INIT = 1,
    DOWNLOAD_STAT_SMALL = 2,
    DOWNLOAD_STAT_FAILED = 4,
};

struct DownloadStat {
    double dTotal;
    double dNow;
    u32 uDownladRate;
    u32 uStat;
    char szUrl[DOWNLOAD_URL_LEN];          // not empty = web mode
    char szLocalFile[DOWNLOAD_FILE_LEN];
};

extern DownloadStat g_stDownloadStat;

// 0 downloaded or already present; 2 too small; 4 transfer failed; -1 local failure.
int UPDATE_WebDownload(const char *pszUrl);

#endif
