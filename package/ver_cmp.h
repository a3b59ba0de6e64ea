// Firmware version strings: parsing into a Type and a Value, and ordering an image's version
// against the device's.
//
// A version is read at fixed positions: a release letter (A B C D E F R T), two type characters,
// two version characters, then optional segments P (2 characters), L (2 characters) and C (5
// characters, 3 into the Type and 2 into the Value). Positions past the end read as NUL.
#ifndef UPDATE_PACKAGE_VER_CMP_H
#define UPDATE_PACKAGE_VER_CMP_H

#define VER_TYPE_LEN 5   // characters of a parsed Type (buffers hold one more for the NUL)
#define VER_VALUE_LEN 9  // characters of a parsed Value (buffers hold one more for the NUL)

// Orders the image's version against the board's (the device's) version.
// 1: the image counts as newer (also whenever either string ends in 'T');
// 0: equal in the compared characters, or a string is invalid (reported);
// -1: the image is older, the Types differ, or a string is missing.
int VER_Compare(const char *pszImageVer, const char *pszBoardVer);

// Parses pszVer into pszValue (VER_VALUE_LEN + 1 bytes) and pszType (VER_TYPE_LEN + 1 bytes).
// 1 valid, 0 invalid. The caller sets *piCFlag to 0 first; the parser only ever sets it to 1
// (a C segment right after the first five characters or after the P segment).
int VER_ParseVersion(const char *pszVer, char *pszValue, char *pszType, int *piCFlag);

// Copies the five characters after a C: 0-2 into pszType[2-4], 3-4 into pszValue[7-8].
// Stops at a NUL of pszCPart (a NUL is copied, nothing past it is read).
void VER_ParseCPart(const char *pszCPart, char *pszValue, char *pszType);

// The text after an L segment: 1 when it is empty or begins with a C segment (parsed into
// pszValue and pszType), else 0.
int VER_ParseTail(const char *pszTail, char *pszValue, char *pszType);

// Compares the Types over at most ulTypeLen characters (any difference gives -1), then the
// Values over at most ulValueLen characters: 1 image greater, -1 image smaller, 0 equal.
int VER_CompareParts(const char *pszImgType, const char *pszBoardType, const char *pszImgValue,
                     const char *pszBoardValue, unsigned long ulTypeLen, unsigned long ulValueLen);

#endif
