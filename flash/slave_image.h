// The slave board's kernel, program and u-boot: the last step of a pass that writes itself.
#ifndef UPDATE_FLASH_SLAVE_IMAGE_H
#define UPDATE_FLASH_SLAVE_IMAGE_H

#include "update/update.h"

// Writes each slave image the pass selects and the board has a partition for, reporting
// progress 90 after the kernel and 95 after the program. 0, or the first failed write's result.
int UPDATE_UpdateSlaveImage(UpdateCtx *pstCtx);

#endif
