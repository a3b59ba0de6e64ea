// Loading customisation files into the device through its own tools: configuration info into
// the parameter store with "nvimport FILE CfgInfo", and the boot logo and the packed resources
// into flash with "flash_tool w FILE". The tools' names come from the paths table. Everything
// here is logged to the log file only.
#ifndef UPDATE_CUSTOM_DEVICE_LOAD_H
#define UPDATE_CUSTOM_DEVICE_LOAD_H

#include <stddef.h>

#include "custom/oem_files.h"

// Loads the configuration-info file at pszFile. 0 when it does not exist (nothing runs, nothing
// is logged); otherwise the FUNC_System result of "nvimport FILE CfgInfo" (0 loaded).
int UPDATE_LoadCfgInfo(const char *pszFile);

// Moves the member pszName of the customisation folder into the temporary folder and writes it
// with "flash_tool w <tmp>/NAME". 0 when the member does not exist. A file of that name left in
// the temporary folder is removed first, and the tool runs only when the move succeeded:
// otherwise the move's (or the removal's, -1) result is returned and nothing is flashed.
// Otherwise the tool's FUNC_System result.
int UPDATE_LoadLogoFile(const char *pszName);

// Packs the member pszName of the customisation folder, alone and without a folder, into the
// gzip-compressed tar archive "<tmp>/res_compress.tar.gz" and writes that with
// "flash_tool w <tmp>/res_compress.tar.gz". 0 when the member does not exist. An earlier packed
// archive is removed first, and the tool runs only when the packing succeeded: otherwise the
// packing's (or the removal's, -1) result is returned. Otherwise the tool's FUNC_System result.
int UPDATE_LoadResFile(const char *pszName);

// The command lines of the loaders, from the paths table.
void UPDATE_BuildCfgLoadCmd(char *pszCmd, size_t ulSize, const char *pszFile);
void UPDATE_BuildLogoMoveCmd(char *pszCmd, size_t ulSize, const char *pszName);
void UPDATE_BuildResPackCmd(char *pszCmd, size_t ulSize, const char *pszName);
void UPDATE_BuildFlashToolCmd(char *pszCmd, size_t ulSize, const char *pszName);

#endif
