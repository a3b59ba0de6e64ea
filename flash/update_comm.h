// The per-type update loop.
#ifndef UPDATE_FLASH_UPDATE_COMM_H
#define UPDATE_FLASH_UPDATE_COMM_H

#include "update/update.h"

// Runs the passes of the request. 0 when every pass succeeded, else the first failing result.
int UPDATE_UpdateAll(UpdateCtx *pstCtx);

#endif
