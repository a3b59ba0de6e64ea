// Fuzzes the capability-file reader: the input is the whole XML document. Whatever it holds, a
// result of 0 must be a consistent pair (an index in a known set has its bit set), and the
// configuration-info text made from it must be framed.
#include <mxml.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "custom/devcap_language.h"
#include "custom/language.h"

namespace {

void Quiet(const char *) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The reader reports on the console and the XML library on stderr; the fuzzer's own output
    // goes to stderr too.
    mxmlSetErrorCallback(Quiet);
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        return 1;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulLen)
{
    if (ulLen == 0) {
        return 0;
    }
    FILE *pFile = fmemopen(const_cast<uint8_t *>(pucData), ulLen, "r");
    if (pFile == nullptr) {
        abort();
    }
    u32 ulSet = 0;
    u8 ucIndex = 0;
    int iRet = UPDATE_ParseXmlLanguage(pFile, &ulSet, &ucIndex);
    fclose(pFile);
    if (iRet != 0) {
        if (iRet != -1) {
            abort();
        }
        return 0;
    }
    if (ulSet == 0 && ucIndex == LANG_INDEX_NONE) {
        abort();
    }
    if (ulSet != 0 && ucIndex != LANG_INDEX_NONE && (ucIndex >= 32 || (ulSet & (1u << ucIndex)) == 0)) {
        abort();
    }
    char szText[512];
    size_t ulText = UPDATE_FormatCfgInfo(ulSet, ucIndex, szText, sizeof(szText));
    if (ulText != strlen(szText) || ulText < 10 || memcmp(szText, "@@\r\n", 4) != 0 ||
        memcmp(szText + ulText - 4, "$$\r\n", 4) != 0) {
        abort();
    }
    return 0;
}
