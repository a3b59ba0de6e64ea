// MTD housekeeping around the writes. On a NOR board the whole chip is the one device mtd0 of
// the paths table: before a pass writes it, its MTD lock is lifted and its write protection
// recovered (by the device kernel, else by the register-level recovery of update_recover.h);
// on every board the jffs2 garbage-collector threads of all partitions are stopped so that
// none of them works on a partition while it is rewritten.
//
// No caller uses a result: each failure is reported where it happens and the update goes on.
#ifndef UPDATE_FLASH_MTD_MISC_H
#define UPDATE_FLASH_MTD_MISC_H

#include <stddef.h>

// The signals the recovery pauses and resumes the display and core applications with.
#define MTD_SIG_STOP 19  // SIGSTOP
#define MTD_SIG_CONT 18  // SIGCONT
// The pause between stopping the applications and working the controller's registers.
#define MTD_RECOVER_PAUSE_US 1500000ul

// The number of lines of /proc/mtd that begin with "mtd"; 0 (reported) when it cannot be read.
int UPDATE_CountMtd(void);
// Kills the jffs2 garbage collector of every partition that UPDATE_CountMtd counts, in order.
void UPDATE_KillJffs2Gc(void);
// Lifts the MTD lock over the whole NOR chip; nothing on other boards.
void UPDATE_UnlockMtd0(void);
// Has the device kernel recover the NOR chip's write protection, and when it refuses, pauses
// the display and core applications around the register-level recovery; nothing on other boards.
void UPDATE_RecoverFlash(void);

// The command lines, from the paths table: "killall -9 jffs2_gcd_mtd<N>", and
// "killall -<SIGNAL> <APP>" for the pause and resumption of an application.
void UPDATE_BuildKillJffs2GcCmd(char *pszCmd, size_t ulSize, int iMtd);
void UPDATE_BuildSignalAppCmd(char *pszCmd, size_t ulSize, int iSignal, const char *pszApp);

#endif
