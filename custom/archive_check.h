// The member check of the customisation archive, made before anything is extracted from it.
// The archive comes with the package, so its member names decide where the unpack tool writes:
// an archive is refused when a member could land outside the customisation folder or replace
// something the update relies on ("/tmp/busybox", the checked package).
#ifndef UPDATE_CUSTOM_ARCHIVE_CHECK_H
#define UPDATE_CUSTOM_ARCHIVE_CHECK_H

#include "update/update.h"

// The folder of the archive whose members are unpacked; nothing outside it is extracted.
#define CUSTOM_MEMBER_DIR "oem/"

// Reads the member list of the zip archive at pszZip. 0 when every member is acceptable, with
// the number of members under "oem/" in *pulOemMembers; -1 when the archive is refused or cannot
// be read as a zip archive (the reason logged). A member is refused when its name is absolute,
// has a ".." component or a backslash, when the names the archive stores for it (central
// directory, local header, Unicode name field) differ, or when it is a symbolic link or a
// special file. Archives of the zip64 form are refused as well: a customisation archive is small.
int UPDATE_CheckCustomArchive(const char *pszZip, u32 *pulOemMembers);

// The same on an open descriptor (its file position may move), which stays open; pszName names
// the archive in the log.
int UPDATE_CheckCustomArchiveFd(int iFd, const char *pszName, u32 *pulOemMembers);

#endif
