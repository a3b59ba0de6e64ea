// Fetching the package by TFTP, FTP, URL or from a local directory, and reading its head and
// compatible-board list.
#ifndef UPDATE_PACKAGE_FETCH_H
#define UPDATE_PACKAGE_FETCH_H

#include "update/update.h"

#define PACKAGE_HEAD_LEN 256
#define PACKAGE_LIST_LEN 1792

#define FETCH_TRIES 3            // tries of the TFTP or FTP command
#define FETCH_RETRY_PAUSE 1      // seconds of pause after every failed try
#define FETCH_TFTP_BLOCK_SIZE "8192"
#define FETCH_CMD_MAX_WORDS 12   // the longest command and its terminating null

// The fetch command as an argument vector for FUNC_ExecArgv. The words point at the strings
// handed to UPDATE_DownloadVersion (and at fixed texts); they are valid while those are.
struct FetchCmd {
    char *apszArgv[FETCH_CMD_MAX_WORDS];  // null-terminated; apszArgv[0] null = no command
    int iPasswordWord;                    // index of the password word, -1 when there is none
};

// For TFTP (types 0 and 4) and FTP (type 1) builds the fetch command into pstCmd and returns 0.
// For a URL (type 5) runs the web download of pszUrl and returns its result (0 = the package is
// in place; otherwise "download version failed." was reported). Any other type: no command, 0.
int UPDATE_DownloadVersion(u16 usTransType, const char *pszRemote, const char *pszUserName,
                           const char *pszPassword, const char *pszRemoteFile, const char *pszUrl,
                           FetchCmd *pstCmd);

// Fetches the package and reads its head (256 bytes) and compatible-board list (1792 bytes)
// into the caller's buffers (each one byte longer, zeroed). A shorter package leaves the rest of
// the buffers zero. 0, or -1 after the failure was reported.
int UPDATE_GetRemoteBinFile(u16 usTransType, const char *pszRemote, const char *pszUserName,
                            const char *pszPassword, const char *pszRemoteFile, const char *pszUrl,
                            char *pszHead, char *pszCompatList);

#endif
