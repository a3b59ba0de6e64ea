// The language carry-over: the device's current language and its supported languages, read
// from its capability file, are written as a small configuration-info file and loaded into the
// new firmware's parameters before the package's own customisation is applied. Messages go to
// the log and the console.
#ifndef UPDATE_CUSTOM_LANGUAGE_H
#define UPDATE_CUSTOM_LANGUAGE_H

#include <stddef.h>

#include "update/update.h"

#define LANG_CODE_LEN 20  // a language code, terminator included
#define LANG_CODE_ROWS 32

// One language: its row in the table is its index; ulId is not consulted.
struct LangCodeEntry {
    u32 ulId;
    char szCode[LANG_CODE_LEN];
};

extern const LangCodeEntry LangCodeTable[LANG_CODE_ROWS];

// Carries the language settings over: reads them (nothing happens when they are unknown or
// inconsistent), writes the configuration-info file of the paths table, loads it with
// "nvimport FILE CfgInfo" and removes it again ("rm -f"), also after a failed load or write.
// Never fails its caller; every failure is reported where it happens.
void UPDATE_AdaptLanguage(void);

// The configuration-info text for a set and an index, each line ended by CR LF: "@@",
// "E_CONFIG_VER:1.00", "DEFAULT_LANGUAGE:<code>" (only for an index of at most 31),
// "SUPPORT_LANGUAGE:<set in lower-case hex>" (only for a set that is not 0), "$$". Returns its
// length; the text is cut to ulSize - 1 bytes and terminated when the buffer is shorter.
size_t UPDATE_FormatCfgInfo(u32 ulSupportLanguage, u8 ucCurLanguage, char *pszOut, size_t ulSize);

#endif
