// The front end: applet dispatch, start-up, end of run, reboot.
#ifndef UPDATE_FRONTEND_H
#define UPDATE_FRONTEND_H

#include "update/update.h"

typedef int (*AppletMain)(int argc, char *argv[]);

struct AppletEntry {
    const char *pszName;
    AppletMain pfnMain;
};

// The multi-call entry and the front end of an update run; the process exit status.
int update(int argc, char *argv[]);

// 1 when the word does not begin with "-" (it may name an applet), else 0.
int FUNC_IsAppletName(const char *pszWord);
// The entry of the applet of exactly that name, or null.
AppletMain FUNC_FindApplet(const char *pszName);

// 0 when the program already runs as the RAM copy or as the second stage. Otherwise copies the
// program to the RAM copy and executes it in place of this process with the same argv; returns
// only on failure: -1 (path unreadable or too long, or the execution failed) or the copy's
// non-zero status. Console messages only: the log is not open yet.
int UPDATE_RunFromRam(char *argv[]);

// The number of running processes of that name, or -1 (no name, or no output to read). The
// name is a process name as pidof matches it: a program's base name, never a path.
int FUNC_CountPid(const char *pszName);
// The part of the path after its last "/" (the whole path when it has none).
const char *FUNC_BaseName(const char *pszPath);

// Logs the joined command line (passwords masked) and the transfer settings.
void UPDATE_LogStart(int argc, char *argv[], const UpdateParam *pstParam);

// The remote-address check of a run: TFTP and FTP runs need one of the accepted form. 0, or -1
// after the usage (no address) or "invalid remote address!".
int UPDATE_CheckRemote(const UpdateParam *pstParam);

// Asks the system to reboot and returns.
void UPDATE_RebootSystem(void);

// Ends a run once the watch loop has returned iWatchRet: the end message, the removal of the
// temporary files after a failed check, the NOR unlock, and the reboot where the run calls for
// one. Decides from the two flags passed in and writes nothing the worker reads. Returns
// iWatchRet, the run's exit status.
int UPDATE_EndRun(int iWatchRet, u16 usCheckFlag, u16 usRebootFlag);

#endif
