// The NOR unlock is not part of this build yet; the boards it serves are not selected by
// default (key 0 is NAND, where it does nothing).
#include "flash/board.h"
#include "flash/mtd_misc.h"
#include "update/log.h"

void UPDATE_UnlockMtd0(void)
{
    if (g_pstBoard != nullptr && g_pstBoard->ulFlashKind == FLASH_KIND_NOR) {
        LOG_BOTH("NOR unlock is not available in this build");
    }
}
