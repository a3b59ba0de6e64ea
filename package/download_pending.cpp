// Stands in for the web download until it is built: every download fails.
#include "package/download.h"

DownloadStat g_stDownloadStat;

int UPDATE_WebDownload(const char *) { return DOWNLOAD_STAT_FAILED; }
