// The package's customisation archive: a zip archive whose members under "oem/" customise the
// device (manufacturing information, configuration info, boot logo, resources). It is checked,
// its "oem/" members are unpacked into the customisation folder, and each known member is
// handed to its loader. Everything here is logged to the log file only.
#ifndef UPDATE_CUSTOM_CUSTOM_ARCHIVE_H
#define UPDATE_CUSTOM_CUSTOM_ARCHIVE_H

#include <stddef.h>

// Applies the archive at pszCustomZip. Non-zero when it cannot be applied ("tar file %s failed."
// logged, no loader runs): -1 when its member check refused it or it cannot be read, else the
// unpack command's non-zero status (a warning status included). Otherwise 0, whatever the
// loaders returned: a failing loader only logs, and the next one runs. The customisation folder
// is created in every case.
int UPDATE_LoadCustom(const char *pszCustomZip);

// The unpack command: makes the customisation folder and extracts the archive's "oem/" members
// below the temporary folder, overwriting without a question and with nothing to read on
// standard input.
void UPDATE_BuildUnpackCmd(char *pszCmd, size_t ulSize, const char *pszCustomZip);

#endif
