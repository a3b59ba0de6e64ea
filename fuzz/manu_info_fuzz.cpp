// Fuzzes the manufacturing-information rewrite. The input's first two bytes (little-endian) give
// the length of the device's nvram entry that follows them; the rest is the package's file.
// Without an identity key's name in the nvram entry, the copy must equal the file byte for byte.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "custom/manu_info.h"

namespace {

char s_szNvram[] = "/tmp/manu-fuzz-nvram.XXXXXX";
int s_iOut = -1;

bool HasIdentityName(const std::string &strNvram)
{
    for (const char *pszName : {"DEVICE_SERIAL_NUMBER", "MAC_ADDRESS", "BOARD_SERIAL_NUMBER"}) {
        if (strNvram.find(pszName) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    int iFd = mkstemp(s_szNvram);
    s_iOut = memfd_create("manu-fuzz-out", 0);
    if (iFd < 0 || s_iOut < 0) {
        return 1;
    }
    close(iFd);
    atexit([] { unlink(s_szNvram); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulLen)
{
    if (ulLen < 2) {
        return 0;
    }
    size_t ulNvram = (size_t)pucData[0] | (size_t)pucData[1] << 8;
    if (ulNvram > ulLen - 2) {
        ulNvram = ulLen - 2;
    }
    std::string strNvram(reinterpret_cast<const char *>(pucData + 2), ulNvram);
    std::string strIn(reinterpret_cast<const char *>(pucData + 2 + ulNvram), ulLen - 2 - ulNvram);

    FILE *pNvram = fopen(s_szNvram, "w");
    if (pNvram == nullptr || fwrite(strNvram.data(), 1, strNvram.size(), pNvram) != strNvram.size() ||
        fclose(pNvram) != 0) {
        abort();
    }
    if (ftruncate(s_iOut, 0) != 0 || lseek(s_iOut, 0, SEEK_SET) != 0) {
        abort();
    }
    if (strIn.empty()) {
        return 0;
    }
    FILE *pIn = fmemopen(&strIn[0], strIn.size(), "r");
    if (pIn == nullptr) {
        abort();
    }
    int iRet = UPDATE_RewriteManuLines(pIn, s_iOut, s_szNvram);
    fclose(pIn);
    if (iRet != 0) {
        abort();  // writes to memory and reads from memory do not fail
    }

    std::string strOut;
    char acBuf[4096];
    ssize_t lRead;
    if (lseek(s_iOut, 0, SEEK_SET) != 0) {
        abort();
    }
    while ((lRead = read(s_iOut, acBuf, sizeof(acBuf))) > 0) {
        strOut.append(acBuf, (size_t)lRead);
    }
    if (!HasIdentityName(strNvram) && strOut != strIn) {
        abort();
    }
    return 0;
}
