// System control: the few calls that act on the whole device or on this process image. The
// real table calls the kernel; tests install a double that records the calls and their order,
// so that no test can signal process 1 or replace the test process.
#ifndef UPDATE_PLATFORM_SYSCTL_H
#define UPDATE_PLATFORM_SYSCTL_H

#include <sys/types.h>
#include <time.h>

struct SysCtl {
    unsigned (*pfnSleep)(unsigned uSeconds);           // sleep(3)
    void (*pfnSync)(void);                             // sync(2)
    int (*pfnSignalInit)(int iSignal);                 // kill(1, iSignal)
    int (*pfnExecSelf)(const char *pszPath, char *const argv[]);  // execv(2)
    ssize_t (*pfnReadSelfPath)(char *pszBuf, size_t ulSize);       // readlink of /proc/self/exe
    int (*pfnWriteRebootCtl)(const char *pszText);     // write the text to the reboot control file
    time_t (*pfnTime)(void);                           // the wall clock of log entries
    int (*pfnUsleep)(unsigned long ulMicroseconds);    // usleep(3): pauses shorter than a second
};

extern const SysCtl *g_pstSysCtl;
extern const SysCtl g_stRealSysCtl;

#endif
