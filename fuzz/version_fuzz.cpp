// Fuzzes the version parser and the ordering. The input is split at its first NUL or newline
// into an image and a board version, each copied into a buffer of exactly its own size so that
// any read past a string's end is caught.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "package/ver_cmp.h"

namespace {

std::unique_ptr<char[]> Text(const uint8_t *pucData, size_t ulLen)
{
    std::unique_ptr<char[]> pszText(new char[ulLen + 1]);
    memcpy(pszText.get(), pucData, ulLen);
    pszText[ulLen] = '\0';
    return pszText;
}

void ParseOne(const char *pszVer)
{
    char szValue[VER_VALUE_LEN + 1];
    char szType[VER_TYPE_LEN + 1];
    int iCFlag = 0;
    int iValid = VER_ParseVersion(pszVer, szValue, szType, &iCFlag);
    if (iValid != 0 && iValid != 1) {
        abort();
    }
    if (iValid == 1 && (memchr(szValue, '\0', sizeof(szValue)) == nullptr ||
                        memchr(szType, '\0', sizeof(szType)) == nullptr || iCFlag > 1)) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The ordering reports on the console; the fuzzer's own output goes to stderr.
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        return 1;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulLen)
{
    size_t ulSplit = 0;
    while (ulSplit < ulLen && pucData[ulSplit] != '\0' && pucData[ulSplit] != '\n') {
        ++ulSplit;
    }
    std::unique_ptr<char[]> pszImage = Text(pucData, ulSplit);
    size_t ulRest = ulSplit < ulLen ? ulSplit + 1 : ulLen;
    std::unique_ptr<char[]> pszBoard = Text(pucData + ulRest, strnlen((const char *)pucData + ulRest, ulLen - ulRest));

    ParseOne(pszImage.get());
    ParseOne(pszBoard.get());
    int iRet = VER_Compare(pszImage.get(), pszBoard.get());
    if (iRet < -1 || iRet > 1) {
        abort();
    }
    return 0;
}
