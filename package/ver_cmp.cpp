// Version strings: fixed-position parsing and the ordering of an image against the device.
#define UPDATE_LOG_MODULE "ver_cmp"

#include "package/ver_cmp.h"

#include <string.h>

#include "update/log.h"

namespace {

// Reads a string at fixed positions; every position at or past the terminator reads as NUL.
class VerText {
public:
    // Keeps the pointer, not a copy, so the string must outlive this object and must not be null.
    explicit VerText(const char *psz) : m_psz(psz), m_ulLen(strlen(psz)) {}
    char At(size_t ulPos) const { return ulPos < m_ulLen ? m_psz[ulPos] : '\0'; }
    // Clamps to the terminator, so a text that ends early hands the next parser an empty string
    // instead of a pointer past its end.
    const char *From(size_t ulPos) const { return m_psz + (ulPos < m_ulLen ? ulPos : m_ulLen); }

private:
    const char *m_psz;
    size_t m_ulLen;
};

// The digit of a release letter, or '\0' for a character that is no release letter.
char ReleaseDigit(char c)
{
    // The digit leads the Value, so it outranks the other version characters. The ranks aren't
    // alphabetical: D is lowest, and B ties with R, as E does with F.
    switch (c) {
    case 'A': return '1';
    case 'B': return '4';
    case 'C': return '3';
    case 'D': return '0';
    case 'E': return '5';
    case 'F': return '5';
    case 'R': return '4';
    case 'T': return '2';
    default: return '\0';
    }
}

int Sign(int i)
{
    return (i > 0) - (i < 0);
}

bool EndsInT(const char *psz)
{
    // The length test comes first because ulLen - 1 would wrap around on an empty string.
    size_t ulLen = strlen(psz);
    return ulLen > 0 && psz[ulLen - 1] == 'T';
}

}  // namespace

void VER_ParseCPart(const char *pszCPart, char *pszValue, char *pszType)
{
    VerText stText(pszCPart);
    // For "ABC12" the Type gets "ABC" at 2-4 and the Value "12" at 7-8. A NUL copied from a short
    // text ends the Type or Value there.
    pszType[2] = stText.At(0);
    pszType[3] = stText.At(1);
    pszType[4] = stText.At(2);
    pszValue[7] = stText.At(3);
    pszValue[8] = stText.At(4);
}

int VER_ParseTail(const char *pszTail, char *pszValue, char *pszType)
{
    if (pszTail[0] == '\0') {
        return 1;
    }
    if (pszTail[0] == 'C') {
        VER_ParseCPart(pszTail + 1, pszValue, pszType);
        return 1;
    }
    return 0;
}

int VER_ParseVersion(const char *pszVer, char *pszValue, char *pszType, int *piCFlag)
{
    // Absent segments keep these '0' characters and so compare as zero. R2118P01 gives Type 21000
    // and Value 418010000: R becomes 4, then 18, P 01, and zeros for L and C.
    memset(pszType, '0', VER_TYPE_LEN);
    pszType[VER_TYPE_LEN] = '\0';
    memset(pszValue, '0', VER_VALUE_LEN);
    pszValue[VER_VALUE_LEN] = '\0';

    VerText stText(pszVer);
    char cRelease = ReleaseDigit(stText.At(0));
    if (cRelease == '\0') {
        return 0;
    }
    pszValue[0] = cRelease;
    pszType[0] = stText.At(1);
    pszType[1] = stText.At(2);
    pszValue[1] = stText.At(3);
    pszValue[2] = stText.At(4);

    switch (stText.At(5)) {
    case '\0':
        return 1;
    case 'C':
        VER_ParseCPart(stText.From(6), pszValue, pszType);
        *piCFlag = 1;
        return 1;
    case 'P':
        pszValue[3] = stText.At(6);
        pszValue[4] = stText.At(7);
        switch (stText.At(8)) {
        case '\0':
            return 1;
        case 'C':
            VER_ParseCPart(stText.From(9), pszValue, pszType);
            *piCFlag = 1;
            return 1;
        case 'L':
            pszValue[5] = stText.At(9);
            pszValue[6] = stText.At(10);
            // With a P segment the L characters sit at 9-10 and the tail at 11; without one,
            // everything is three positions earlier.
            return VER_ParseTail(stText.From(11), pszValue, pszType);
        default:
            return 0;
        }
    case 'L':
        pszValue[5] = stText.At(6);
        pszValue[6] = stText.At(7);
        return VER_ParseTail(stText.From(8), pszValue, pszType);
    default:
        return 0;
    }
}

int VER_CompareParts(const char *pszImgType, const char *pszBoardType, const char *pszImgValue,
                     const char *pszBoardValue, unsigned long ulTypeLen, unsigned long ulValueLen)
{
    // strncmp compares as unsigned char and stops where both texts end.
    if (strncmp(pszImgType, pszBoardType, ulTypeLen) != 0) {
        return -1;
    }
    // strncmp promises only the sign of its result, so it is reduced to the -1, 0 or 1 that
    // VER_Compare returns.
    return Sign(strncmp(pszImgValue, pszBoardValue, ulValueLen));
}

int VER_Compare(const char *pszImageVer, const char *pszBoardVer)
{
    if (pszImageVer == nullptr || pszBoardVer == nullptr) {
        return -1;
    }
    // Test builds end in 'T' and are always taken as newer.
    if (EndsInT(pszImageVer) || EndsInT(pszBoardVer)) {
        // Decided before parsing, so even a string the parser would refuse gets this result.
        return 1;
    }

    char szImgType[VER_TYPE_LEN + 1];
    char szImgValue[VER_VALUE_LEN + 1];
    int iImgCFlag = 0;
    if (VER_ParseVersion(pszImageVer, szImgValue, szImgType, &iImgCFlag) == 0) {
        LOG_BOTH("Invalid img version %s", pszImageVer);
        return 0;
    }

    char szBoardType[VER_TYPE_LEN + 1];
    char szBoardValue[VER_VALUE_LEN + 1];
    int iBoardCFlag = 0;
    if (VER_ParseVersion(pszBoardVer, szBoardValue, szBoardType, &iBoardCFlag) == 0) {
        LOG_BOTH("Invalid board version %s", pszBoardVer);
        return 0;
    }

    LOG_BOTH("Image version %s (Type %s, Value %s, C %d), Board version %s (Type %s, Value %s, C %d)",
             pszImageVer, szImgType, szImgValue, iImgCFlag, pszBoardVer, szBoardType, szBoardValue,
             iBoardCFlag);

    // Older devices (Value below 41600) and a device with a C segment against an image without
    // one compare without the C segment.
    unsigned long ulTypeLen = VER_TYPE_LEN;
    unsigned long ulValueLen = VER_VALUE_LEN;
    // Plain text order: Value 415990000 sorts below "41600", 416000000 doesn't. The cut to 2 and 7
    // characters drops just the positions that VER_ParseCPart fills, so release, version, P and L
    // still count.
    if (strcmp("41600", szBoardValue) > 0 || (iBoardCFlag == 1 && iImgCFlag == 0)) {
        ulTypeLen = 2;
        ulValueLen = 7;
    }
    return VER_CompareParts(szImgType, szBoardType, szImgValue, szBoardValue, ulTypeLen, ulValueLen);
}
