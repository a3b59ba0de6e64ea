/*
 * Forwards each device call straight to the kernel, passing results and errno through unchanged,
 * and makes that table the one in use from program start.
 */
#include "platform/mtd.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// open is variadic, so its address would not fit pfnOpen; this fixed signature does.
int RealOpen(const char *pszPath, int iFlags, mode_t uMode) { return open(pszPath, iFlags, uMode); }

int RealClose(int iFd) { return close(iFd); }

int RealIoctl(int iFd, unsigned long ulRequest, void *pArg) { return ioctl(iFd, ulRequest, pArg); }

ssize_t RealRead(int iFd, void *pBuf, size_t ulCount) { return read(iFd, pBuf, ulCount); }

ssize_t RealWrite(int iFd, const void *pBuf, size_t ulCount) { return write(iFd, pBuf, ulCount); }

off_t RealLseek(int iFd, off_t lOffset, int iWhence) { return lseek(iFd, lOffset, iWhence); }

int RealFstat(int iFd, struct stat *pstStat) { return fstat(iFd, pstStat); }

}  // namespace

const MtdOps g_stRealMtdOps = {
    RealOpen, RealClose, RealIoctl, RealRead, RealWrite, RealLseek, RealFstat,
};

const MtdOps *g_pstMtdOps = &g_stRealMtdOps;
