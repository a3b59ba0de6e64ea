// One update pass: checks the package, then either hands the pass to the package's own updater
// (second stage) or writes the selected images itself, with a fixed progress point after each
// step.
#ifndef UPDATE_FLASH_UPDATE_IMAGE_H
#define UPDATE_FLASH_UPDATE_IMAGE_H

#include <stddef.h>

#include "flash/update_comm.h"
#include "update/update.h"

// Runs the pass of pstCtx->ulUpdateType. 0 on success; -4 CRC mismatch (the temporary files are
// removed); -1 when a write step cannot run, the program's own path is unreadable or the
// customisation archive cannot be unpacked; a command's result when the removal of the
// customisation folder or the provision of "/tmp/busybox" fails; the writer's result when the
// kernel, program or u-boot write fails; the slave step's or the second stage's result.
int UPDATE_UpdateImage(UpdateCtx *pstCtx, LinkPair *pstLink);

// The read-only remount of the configuration partition before it is erased.
void UPDATE_BuildRemountCmd(char *pszCmd, size_t ulSize, bool bJffs2);

#endif
