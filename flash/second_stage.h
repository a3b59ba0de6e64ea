// Self-replacement: a package that carries its own updater is written by that updater. The
// running program (the first stage) extracts it to "/tmp/busybox", keeps the package on a RAM file
// system under a second name, starts it as a second stage on the same package with
//   /tmp/busybox update -local <dir> <type word> [-f] -w -loop
// waits for it and takes its exit status as the pass's result. "-loop" keeps the second stage
// from replacing itself again; "-w" leaves the reboot to the first stage.
#ifndef UPDATE_FLASH_SECOND_STAGE_H
#define UPDATE_FLASH_SECOND_STAGE_H

#include <stddef.h>

#include "flash/update_comm.h"
#include "update/update.h"

// statfs(2) types of the RAM file systems a package may stay on.
#define FS_MAGIC_TMPFS 0x01021994u
#define FS_MAGIC_RAMFS 0x858458F6u

#define BIN_DIR_LEN 512         // the package directory handed to the second stage
#define UPDATE_PARA_LEN 512     // the second stage's parameter words

// Extracts the package's updater (pstEntry) from pszBinFile to "/tmp/busybox", created anew.
// 0, or -1 after "unpack update to %s failed." (nothing of a partial copy is left).
int UPDATE_ReplaceUpdate(const FileStruct *pstEntry, const char *pszBinFile);

// 1 when the file lies on tmpfs or ramfs; 0 otherwise, also when its file system cannot be
// queried (both reported on log and console).
int UPDATE_IsFileInRam(const char *pszPath);

// 0 when the package can be handed to the second stage where it lies: the path is exactly
// "/tmp/Program.bin", or the file is on a RAM file system and both its path and the path the
// second stage will form from its directory can travel as one word of a flash command. Else 1:
// the package is copied to "/tmp/Program.bin" first.
int UPDATE_NeedRelocate(const char *pszBinFile);

// Writes the directory of the package path into pszDir (ulSize bytes): everything up to and
// including the last "/", or "." for a path without one ("/tmp/Program.bin" gives "/tmp/"). The
// last component must be exactly "Program.bin", so the second stage reads the very file that was
// checked. 0, or -1 (reported, except for a size of 1 or less).
int UPDATE_GetBinDir(const char *pszBinFile, char *pszDir, size_t ulSize);

// The replacement branch of a pass whose type holds 0x40 and whose package carries an updater
// (pstUpdater, a non-empty entry): checks the CRC of a forced pass, extracts the updater,
// settles the package directory (relocating the package into "/tmp" when needed), links the
// package to its second name (pstLink, ulLinked 1 once linked), unlocks and recovers NOR flash,
// reports progress 20 and runs the second stage with the watch's stall count paused. 0 when the
// second stage exited with 0; -4 after a CRC mismatch of a forced pass; -1 when a step before
// the launch failed; else FUNC_ExecArgv's result (the exit status, -1 for a signal, 1 for a
// program that cannot run).
int UPDATE_RunSecondStage(UpdateCtx *pstCtx, const FileStruct *pstUpdater, LinkPair *pstLink);

#endif
