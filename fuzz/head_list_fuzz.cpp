// Fuzzes the reading of a package's head and compatible-board list. The first 256 bytes are the
// head area and the next 1792 the list area, each copied into a buffer of exactly the area's size
// with no terminator, as a head or list that fills its area has none in the file; the rest of
// the input, up to a NUL, is the device's board type.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "package/fetch.h"
#include "package/identity.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The checks report on the console; the fuzzer's own output goes to stderr.
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        return 1;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulLen)
{
    std::unique_ptr<char[]> pszHead(new char[PACKAGE_HEAD_LEN]);
    std::unique_ptr<char[]> pszList(new char[PACKAGE_LIST_LEN]);
    memset(pszHead.get(), 0, PACKAGE_HEAD_LEN);
    memset(pszList.get(), 0, PACKAGE_LIST_LEN);

    size_t ulHead = ulLen < PACKAGE_HEAD_LEN ? ulLen : PACKAGE_HEAD_LEN;
    memcpy(pszHead.get(), pucData, ulHead);
    size_t ulRest = ulLen - ulHead;
    size_t ulList = ulRest < PACKAGE_LIST_LEN ? ulRest : PACKAGE_LIST_LEN;
    memcpy(pszList.get(), pucData + ulHead, ulList);
    ulRest -= ulList;
    const char *pszTail = reinterpret_cast<const char *>(pucData + ulHead + ulList);
    size_t ulBoard = strnlen(pszTail, ulRest);
    std::unique_ptr<char[]> pszBoard(new char[ulBoard + 1]);
    memcpy(pszBoard.get(), pszTail, ulBoard);
    pszBoard[ulBoard] = '\0';

    char szInner[IDENT_HEAD_VERSION_MAX + 1];
    char szPub[IDENT_HEAD_VERSION_MAX + 1];
    u32 uCrc = 0;
    int iFields = UPDATE_SplitHead(pszHead.get(), szInner, szPub, &uCrc);
    if (iFields < 0 || memchr(szInner, '\0', sizeof(szInner)) == nullptr ||
        memchr(szPub, '\0', sizeof(szPub)) == nullptr) {
        abort();
    }
    int iRet = UPDATE_CheckBoardCompatible(pszList.get(), pszBoard.get());
    if (iRet != 0 && iRet != -1) {
        abort();
    }
    return 0;
}
