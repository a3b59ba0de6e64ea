// The package's customisation archive and its loaders.
#ifndef UPDATE_CUSTOM_CUSTOM_ARCHIVE_H
#define UPDATE_CUSTOM_CUSTOM_ARCHIVE_H

// Unpacks the archive and loads its manufacturing information, configuration info, boot logo
// and resources. 0 on success, non-zero when the archive cannot be applied.
int UPDATE_LoadCustom(const char *pszCustomZip);

#endif
