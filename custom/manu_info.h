// Manufacturing information: a text file of "KEY:value" lines that the package carries and the
// device's parameter loader stores under its section "ManuInfo". The lines that carry the
// device's identity (serial number, MAC address, board serial number) never come from the
// package: before the load, each one is replaced by the device's own line from its parameter
// store (the first line of the nvram entry that contains the key's name).
#ifndef UPDATE_CUSTOM_MANU_INFO_H
#define UPDATE_CUSTOM_MANU_INFO_H

#include <stddef.h>
#include <stdio.h>

#define MANU_LINE_LEN 512  // a line is read in pieces of at most MANU_LINE_LEN - 1 bytes

// Rewrites the file at pszManuFile into "<oem>/manuinfoTmp.txt" and loads that copy with
// "nvimport <copy> ManuInfo". 0 when the file does not exist (nothing runs); -1 when the rewrite
// failed ("UPDATE_AdaptManuInfo file failed: %s." logged); otherwise the loader's result as
// FUNC_System gives it (0 loaded, -1 no shell or a signal, else the exit status).
int UPDATE_LoadManuInfo(const char *pszManuFile);

// Copies pszInFile into pszOutFile, each identity line replaced by the device's own. The
// output is removed first ("rm -rf", file or folder) and created anew, exclusively and never
// through a symbolic link, mode 0644. 0 when the whole input was copied; -1 after
// "Read MaunInfoFile: %s failed" (input cannot be opened read-write) or
// "Write MaunInfoFile: %s failed" (output cannot be created or written; a partial copy stays).
int UPDATE_AdaptManuInfo(const char *pszInFile, const char *pszOutFile);

// The rewrite itself: reads pIn in pieces of at most MANU_LINE_LEN - 1 bytes, each ending at
// its first line feed, and writes each piece to iOutFd, an identity piece replaced by the first
// line of the file pszNvram that contains the key's name (at most MANU_LINE_LEN - 1 bytes, its
// line end kept, a line feed added when it has none). Bytes are handled by count, so zero bytes
// pass through like any other. 0 at the end of the input; -1 with errno set when a write or the
// read failed. Nothing is logged.
int UPDATE_RewriteManuLines(FILE *pIn, int iOutFd, const char *pszNvram);

// The loader command for a rewritten copy: "nvimport <pszFile> ManuInfo".
void UPDATE_BuildManuLoadCmd(char *pszCmd, size_t ulSize, const char *pszFile);

#endif
