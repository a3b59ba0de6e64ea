// Device identity, version queries and package validity.
//
// Reads what the device is (public and inner firmware version, build date and time from the
// version file; board type and u-boot version from the kernel's entries), prints it for the
// version queries, and decides whether a package may be written: its head is split into its
// fields, the device's board type must be in the package's compatible-board list, and unless
// the run is forced the package's public version must be newer than the installed one.
// Nothing here changes files or the device.
#ifndef UPDATE_PACKAGE_IDENTITY_H
#define UPDATE_PACKAGE_IDENTITY_H

#include "update/update.h"

#define IDENT_FIELD_LEN 128       // a version, board type or u-boot field (127 + terminator)
#define IDENT_DATE_LEN 11         // the build date (10 + terminator)
#define IDENT_TIME_LEN 9          // the build time (8 + terminator)
#define IDENT_HEAD_VERSION_MAX 128  // characters kept of a version field of the package head
#define IDENT_HEAD_CRC_MAX 16       // characters kept of the head's CRC field
#define IDENT_COMPAT_NAME_MAX 19    // significant characters of a compatible-board name
#define IDENT_COMPAT_MAX_NAMES 64   // names of the compatible-board list examined

// Read the first line of the board-type (u-boot version) entry, its line end removed, into a
// field of IDENT_FIELD_LEN bytes. 0 read; -1 nothing readable, "Unknown" stored.
int UPDATE_GetBoardType(char *pszBoardType);
int UPDATE_GetUbootVersion(char *pszUbootVersion);

// Reads the version file: the "PUB:", "INN:" and "BUILD:" lines into the public and inner
// version (IDENT_FIELD_LEN bytes each), the build date (IDENT_DATE_LEN) and the build time
// (IDENT_TIME_LEN). 0 the file was read (a field whose line is missing keeps what the caller
// put there); -1 the file cannot be opened: "open version file error" logged and shown, both
// versions set to "Unknown", date and time left alone.
int UPDATE_GetVersionInfo(char *pszPubVersion, char *pszInnerVersion, char *pszBuildDate,
                          char *pszBuildTime);

// Prints the version data: mode 0 the inner version only, 20 everything.
void UPDATE_ShowVersion(u32 ulMode);

// Splits the package head (text up to its first zero byte or its 256th byte) at every '$':
// field 0 into pszImageInner, field 2 into pszImagePub (IDENT_HEAD_VERSION_MAX + 1 bytes each,
// both emptied first), field 3 is the expected CRC as decimal text, whose low 32 bits go to
// *puCrcNum (logged); a head without field 3 leaves *puCrcNum alone. Returns the number of
// fields of the head.
int UPDATE_SplitHead(const char *pszHead, char *pszImageInner, char *pszImagePub, u32 *puCrcNum);

// Looks for pszBoardType among the first 64 names of the '$'-separated compatible-board list
// (text up to its first zero byte or its 1792nd byte), each name significant in its first 19
// characters. 0 compatible; -1 not compatible ("Board type is not compatible." shown).
int UPDATE_CheckBoardCompatible(const char *pszCompatList, const char *pszBoardType);

// 0 valid; -2 local version unreadable or image not newer; -3 board not compatible. The
// expected CRC of the head is stored into *puCrcNum when the head has one, forced or not.
int UPDATE_CheckUpdateValid(u16 usForceFlag, char *pszHead, char *pszCompatList, u32 *puCrcNum);

// 1 when pszBoardType equals one of the model names of list A (B); 0 otherwise.
int UPDATE_IsBoardInListA(const char *pszBoardType);
int UPDATE_IsBoardInListB(const char *pszBoardType);

// 1 when the device's board type (read anew) is in list A (B); 0 otherwise.
int UPDATE_IsBoardGroupA(void);
int UPDATE_IsBoardGroupB(void);

// The "-fix" handler: does nothing.
int UPDATE_Fix(u8 ucFixValue);

#endif
