// The device's language settings as its capability file describes them: the current language
// (the text of the first element "CurLanguage") and the set of supported languages (the
// attribute "SupportLanguage" of the first element "ACustomCfg"), each found anywhere below the
// document's top node. Messages go to the log and the console.
#ifndef UPDATE_CUSTOM_DEVCAP_LANGUAGE_H
#define UPDATE_CUSTOM_DEVCAP_LANGUAGE_H

#include <stdio.h>

#include "update/update.h"

#define LANG_INDEX_NONE 255u  // no current language known
#define LANG_SET_BITS 32u     // bit n of the set: language n is supported

// Reads the capability file of the paths table. 0 with both outputs written: the set (0: none
// known) and the current language's index (LANG_INDEX_NONE: none known); -1 with neither
// written, after "%s inexistence" (no file), "Failed to open file(%s)", "XmlNode is NULL." (no
// document), "Default and support language are inexistence." (neither value known) or
// "Default language(%u) is not in support language(%u)." (the index's bit is clear in a set
// that is not 0; an index of 32 or more is never in a set).
int UPDATE_GetXmlLanguage(u32 *pulSupportLanguage, u8 *pucCurLanguage);

// The same on an open stream, which the caller closes.
int UPDATE_ParseXmlLanguage(FILE *pFile, u32 *pulSupportLanguage, u8 *pucCurLanguage);

// Reads a decimal number as the device's 32-bit C library does (strtoul with base 10, or "%u"):
// leading white space, an optional sign, then digits; a value past 0xFFFFFFFF gives 0xFFFFFFFF,
// a minus sign negates modulo 2^32. false when no digit follows, with *pulValue set to 0.
bool UPDATE_ParseDecimal32(const char *pszText, u32 *pulValue);

#endif
