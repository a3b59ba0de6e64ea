// MTD character devices: every call the program makes on an MTD device, and on the files that
// the flash tools read next to it, goes through this table. The real table calls the kernel;
// tests install a flash model that answers for the device paths it knows and hands every other
// path to the kernel.
//
// The device requests travel as one generic request (number and argument), as the kernel takes
// them, so that the tools can report the request number of a failed request. Numbers and records
// are the kernel's own from <mtd/mtd-user.h>:
//   MEMGETINFO      struct mtd_info_user *   (filled)
//   MEMERASE        struct erase_info_user * {start, length}
//   MEMGETBADBLOCK  loff_t *                 (block offset): 1 bad, 0 good
//   MEMUNLOCK       struct erase_info_user * {start, length}
//   MTD_REQ_RECOVER MtdRecoverArg *          {0, 0}: the device kernel's flash recovery
#ifndef UPDATE_PLATFORM_MTD_H
#define UPDATE_PLATFORM_MTD_H

#include <mtd/mtd-user.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>

// The device kernel's flash recovery: 'M' number 27, written from the caller, with two 32-bit
// words that are both 0. 0 back means the kernel recovered the chip.
struct MtdRecoverArg {
    uint32_t ulWord0;
    uint32_t ulWord1;
};
#define MTD_REQ_RECOVER _IOW('M', 27, struct MtdRecoverArg)

// The tools print these numbers and the device kernel knows them by value.
static_assert(sizeof(MtdRecoverArg) == 8, "the recovery request takes two 32-bit words");
static_assert(MEMGETINFO == 0x80204D01u, "MEMGETINFO");
static_assert(MEMERASE == 0x40084D02u, "MEMERASE");
static_assert(MEMUNLOCK == 0x40084D06u, "MEMUNLOCK");
static_assert(MEMGETBADBLOCK == 0x40084D0Bu, "MEMGETBADBLOCK");
static_assert(MTD_REQ_RECOVER == 0x40084D1Bu, "recovery request");
static_assert(sizeof(mtd_info_user) == 32, "MEMGETINFO record");
static_assert(sizeof(erase_info_user) == 8, "MEMERASE record");

struct MtdOps {
    int (*pfnOpen)(const char *pszPath, int iFlags, mode_t uMode);        // open(2)
    int (*pfnClose)(int iFd);                                             // close(2)
    int (*pfnIoctl)(int iFd, unsigned long ulRequest, void *pArg);       // ioctl(2)
    ssize_t (*pfnRead)(int iFd, void *pBuf, size_t ulCount);             // read(2)
    ssize_t (*pfnWrite)(int iFd, const void *pBuf, size_t ulCount);      // write(2)
    off_t (*pfnLseek)(int iFd, off_t lOffset, int iWhence);              // lseek(2)
    int (*pfnFstat)(int iFd, struct stat *pstStat);                      // fstat(2)
};

// The table in use; the kernel's unless a test replaced it.
extern const MtdOps *g_pstMtdOps;
// The kernel's calls.
extern const MtdOps g_stRealMtdOps;

#endif
