// The program that runs the flash tools, "/tmp/busybox": a link to "/tmp/update" when that is
// present, else a fresh copy of the running program. Outside a second stage it is made anew in
// every pass, so that a file left by an earlier run never writes flash; a second stage runs as
// "/tmp/busybox" itself (the package's updater) and keeps it.
#ifndef UPDATE_FLASH_BUSYBOX_H
#define UPDATE_FLASH_BUSYBOX_H

#define SELF_PATH_LEN 64  // the program's own path must be shorter than this

// 0 when "/tmp/busybox" is in place; -1 after "read update link failed, error: %s" (own path
// unreadable or 64 characters or more) or "exec cmd %s failed" (link or copy failed).
int UPDATE_ProvideBusybox(void);

#endif
