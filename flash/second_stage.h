// Self-replacement: the package's own updater, run as a second stage on the same package.
#ifndef UPDATE_FLASH_SECOND_STAGE_H
#define UPDATE_FLASH_SECOND_STAGE_H

#include "flash/update_comm.h"
#include "update/update.h"

// The replacement branch of a pass whose package carries an updater: extracts it, links the
// package to a second name (pstLink), runs the second stage and returns its result.
int UPDATE_RunSecondStage(UpdateCtx *pstCtx, LinkPair *pstLink);

#endif
