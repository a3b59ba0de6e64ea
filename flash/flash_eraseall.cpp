// flash_eraseall: erases a whole MTD device block by block and leaves NAND bad blocks alone.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "flash/die.h"
#include "flash/flash_tools.h"
#include "platform/mtd.h"

namespace {

enum : u32 {
    ERASEALL_CHECK_BAD = 0x1,  // ask the device about bad blocks
    ERASEALL_NAND = 0x2,       // the device is NAND flash
};

// Asks whether the block at ulStart is bad. Returns 1 for a bad block, 0 to erase it. A device
// that cannot answer drops the question for the rest of the run: a NOR part simply has no bad
// blocks, but on NAND a good block could not be told from a bad one, so the run stops.
int ERASEALL_IsBadBlock(int iFd, u32 ulStart, u32 *pulFlags)
{
    loff_t llOffset = (loff_t)ulStart;
    int iRet = g_pstMtdOps->pfnIoctl(iFd, MEMGETBADBLOCK, &llOffset);
    if (iRet > 0) {
        return 1;
    }
    if (iRet < 0) {
        if (errno != EOPNOTSUPP) {
            fprintf(stderr, "update: MEMGETBADBLOCK error (error %s)\n", strerror(errno));
            exit(1);
        }
        *pulFlags &= ~(u32)ERASEALL_CHECK_BAD;
        if ((*pulFlags & ERASEALL_NAND) != 0) {
            fprintf(stderr, "update: bad block check not available\n");
            exit(1);
        }
    }
    return 0;
}

}  // namespace

void flash_eraseall_FlushAll(void) { fflush(nullptr); }

void flash_eraseall_PutChar(int iChar) { putchar(iChar); }

void flash_eraseall_Progress(const mtd_info_user *pstInfo, const erase_info_user *pstErase)
{
    // start * 100 overflows 32 bits once the device passes about 42 MB.
    unsigned uPercent = (unsigned)((uint64_t)pstErase->start * 100 / pstInfo->size);
    printf("\rErasing %u Kibyte @ %x - %2u%% complete.", pstInfo->erasesize >> 10, pstErase->start, uPercent);
    flash_eraseall_FlushAll();
}

int flash_eraseall(int argc, char *argv[])
{
    // A missing device is shown as an empty path; the open fails and nothing null reaches it.
    const char *pszDev = (argc > 1 && argv[1] != nullptr) ? argv[1] : "";
    u32 ulFlags = ERASEALL_CHECK_BAD;

    int iFd = FUNC_OpenOrDie(pszDev, O_RDWR);
    struct stat stStat;
    if (g_pstMtdOps->pfnFstat(iFd, &stStat) != 0) {
        fprintf(stderr, "update: can't stat '%s' (error %s)\n", pszDev, strerror(errno));
        exit(1);
    }
    if (!S_ISCHR(stStat.st_mode)) {
        fprintf(stderr, "update: %s: not a char device\n", pszDev);
        exit(1);
    }

    mtd_info_user stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    FUNC_IoctlOrDie(iFd, MEMGETINFO, &stInfo);
    // The loop steps by the erase size and the progress divides by the size: without both the
    // run would never end or would divide by zero.
    if (stInfo.size == 0 || stInfo.erasesize == 0) {
        fprintf(stderr, "update: %s reports size %u and erase block size %u\n", pszDev, stInfo.size,
                stInfo.erasesize);
        exit(1);
    }
    if (stInfo.type == MTD_NANDFLASH) {
        ulFlags |= ERASEALL_NAND;
    }

    erase_info_user stErase;
    stErase.start = 0;
    stErase.length = stInfo.erasesize;
    for (; stErase.start < stInfo.size; stErase.start += stInfo.erasesize) {
        if ((ulFlags & ERASEALL_CHECK_BAD) != 0 && ERASEALL_IsBadBlock(iFd, stErase.start, &ulFlags)) {
            printf("update: \nSkipping bad block at 0x%08x\n", stErase.start);
            fflush(stdout);
            continue;
        }
        flash_eraseall_Progress(&stInfo, &stErase);
        FUNC_IoctlOrDie(iFd, MEMERASE, &stErase);
    }
    flash_eraseall_Progress(&stInfo, &stErase);
    flash_eraseall_PutChar('\n');
    g_pstMtdOps->pfnClose(iFd);
    return 0;
}
