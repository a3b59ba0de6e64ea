// The HTTP(S) download of the package with resume.
//
// The package is fetched with the transfer library into the package file. A transfer that stalls
// (below 1 byte/s for the low-speed time) is resumed from the bytes already received, for as
// long as each stalled attempt received something. Every progress tick is published in the
// download status file ("Stat:%u,DownladRate:%u") and folded into the run's progress. Only http
// and https are fetched, a redirect never leaves https, and TLS peers are always verified.
// Everything here runs on the worker thread.
#ifndef UPDATE_PACKAGE_DOWNLOAD_H
#define UPDATE_PACKAGE_DOWNLOAD_H

#include <stddef.h>
#include <stdio.h>

#include "update/update.h"

#define DOWNLOAD_URL_LEN 256
#define DOWNLOAD_FILE_LEN 128
// A whole package of fewer bytes than this is taken as a sign that the website holds no file.
#define DOWNLOAD_MIN_SIZE 10240

// Stat codes.
enum : u32 {
    DOWNLOAD_STAT_RUNNING = 0,  // transferring; after the end: finished and long enough
    DOWNLOAD_STAT_INIT = 1,
    DOWNLOAD_STAT_SMALL = 2,
    DOWNLOAD_STAT_FAILED = 4,
};

struct DownloadStat {
    double dTotal;                         // bytes the current attempt expects (0: not announced)
    double dNow;                           // bytes the current attempt has received
    u32 uDownladRate;                      // percent of the whole download
    u32 uStat;                             // stat code
    char szUrl[DOWNLOAD_URL_LEN];          // not empty = web mode
    char szLocalFile[DOWNLOAD_FILE_LEN];
};

extern DownloadStat g_stDownloadStat;

// What both transfer callbacks are handed: the target stream and the state of the attempt that
// runs, so that the answer can be judged before its first byte reaches the file and the percent
// can count the bytes of earlier attempts.
struct DownloadSink {
    FILE *pFile;          // the package file, unbuffered
    void *pCurl;          // the transfer handle
    i32 iOffset;          // bytes received by the earlier attempts (where this one starts)
    int iAnswer;          // DOWNLOAD_ANSWER_*: how this attempt's answer was judged
    long long llWritten;  // bytes written to the file over all attempts
    long long llTotal;    // the package's whole size as the answers state it; -1 while none did
};

// The package must stay below 2 GiB: the resume offset is a signed 32-bit count.
#define DOWNLOAD_MAX_BYTES 0x7FFFFFFFLL

// How an attempt's answer is judged: a first attempt needs 200; a resumed one 206 with a
// Content-Range that starts at the offset and states the whole size the earlier answers stated,
// or 416 for an offset equal to the whole size. An answer whose announced size reaches the cap
// is refused before any of its bytes is kept.
enum {
    DOWNLOAD_ANSWER_UNSEEN = 0,
    DOWNLOAD_ANSWER_OK,
    DOWNLOAD_ANSWER_COMPLETE,     // 416 at the whole size: nothing left to fetch
    DOWNLOAD_ANSWER_BAD_STATUS,   // any other status
    DOWNLOAD_ANSWER_BAD_RANGE,    // 206 that does not continue at the offset, or of another size
    DOWNLOAD_ANSWER_TOO_LARGE,    // the package would reach 2 GiB (the offset is 32-bit)
    DOWNLOAD_ANSWER_LEAVES_HTTPS, // a redirect from https to another scheme
};

// Downloads pszUrl into the package file, unless that file already exists.
// 0 downloaded or already present; 2 too small; 4 transfer failed; -1 local failure. Logged.
int UPDATE_WebDownload(const char *pszUrl);

// Resets the record (stat 1, no URL) and writes the record of stat 1, percent 0.
// 0; -1 when the status file cannot be written ("failed to open" / "failed to write" logged).
int UPDATE_InitDownloadStat(DownloadStat *pstDownloadStat);

// Runs the transfer of pstDownloadStat->szUrl into szLocalFile with the resume loop.
// 0 done; 2 too small; 4 failed (package and status file removed); -1 the target file or the
// transfer handle cannot be created.
int UPDATE_HttpDownload(DownloadStat *pstDownloadStat);

// Replaces the status file with the stat code and percent of g_stDownloadStat, then reports
// progress 0. 0; -1 when the file cannot be written (logged; no progress report then).
int UPDATE_WriteDownloadStat(void);

// Transfer library write callback (pUser: the DownloadSink). Writes the bytes to the unbuffered
// target stream, flushes it, pauses 1 ms (the recorder keeps running during a download) and
// returns the count written. Refuses (returns 0) the body of a wrong answer.
size_t UPDATE_DownloadWriteCb(char *pcData, size_t ulSize, size_t ulCount, void *pUser);

// Transfer library progress callback (pUser: the DownloadSink; the upload pair is not used).
// Stores the attempt's sizes and the whole download's percent, rewrites the status file, and
// returns 0 (the transfer goes on); once the run has ended for the worker it returns 1, which
// aborts the transfer.
int UPDATE_DownloadProgressCb(void *pUser, double dDlTotal, double dDlNow, double dUlTotal,
                              double dUlNow);

#endif
