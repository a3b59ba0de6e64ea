// The MTD housekeeping is not part of this build yet. Each step says so in the log instead of
// passing for done; the writes go on without it (on the NAND boards the NOR steps do nothing).
#include "flash/board.h"
#include "flash/mtd_misc.h"
#include "update/log.h"

void UPDATE_UnlockMtd0(void)
{
    if (g_pstBoard != nullptr && g_pstBoard->ulFlashKind == FLASH_KIND_NOR) {
        LOG_BOTH("NOR unlock is not available in this build");
    }
}

void UPDATE_RecoverFlash(void)
{
    if (g_pstBoard != nullptr && g_pstBoard->ulFlashKind == FLASH_KIND_NOR) {
        LOG_BOTH("NOR write-protection recovery is not available in this build");
    }
}

void UPDATE_KillJffs2Gc(void) { LOG_BOTH("stopping the jffs2 garbage collectors is not available in this build"); }
