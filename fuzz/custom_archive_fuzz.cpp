// Fuzzes the member check of the customisation archive: the input is the archive. Whatever it
// holds, the check answers 0 or -1, and a refused archive reports no members.
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "custom/archive_check.h"

namespace {

int s_iFd = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    s_iFd = memfd_create("custom-archive-fuzz", 0);
    return s_iFd < 0 ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulLen)
{
    if (ftruncate(s_iFd, 0) != 0 || pwrite(s_iFd, pucData, ulLen, 0) != (ssize_t)ulLen) {
        abort();
    }
    u32 ulMembers = 12345;
    int iRet = UPDATE_CheckCustomArchiveFd(s_iFd, "fuzz", &ulMembers);
    if ((iRet != 0 && iRet != -1) || (iRet != 0 && ulMembers != 0)) {
        abort();
    }
    return 0;
}
