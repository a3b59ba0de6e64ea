// Fetching the package by TFTP, FTP, URL or from a local directory.
#ifndef UPDATE_PACKAGE_FETCH_H
#define UPDATE_PACKAGE_FETCH_H

#include "update/update.h"

#define PACKAGE_HEAD_LEN 256
#define PACKAGE_LIST_LEN 1792

// Fetches the package and reads its head (256 bytes) and compatible-board list (1792 bytes)
// into the caller's buffers (each one byte longer, zeroed). 0 or -1.
int UPDATE_GetRemoteBinFile(u16 usTransType, const char *pszRemote, const char *pszUserName,
                            const char *pszPassword, const char *pszRemoteFile, const char *pszUrl,
                            char *pszHead, char *pszCompatList);

#endif
