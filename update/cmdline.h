// The command line of the update front end: the parser into UpdateParam, the usage text, the
// form check of a remote IPv4 address, and the encoders of a second-stage command line.
#ifndef UPDATE_CMDLINE_H
#define UPDATE_CMDLINE_H

#include "update/update.h"

// The version text of the usage's first line.
#define UPDATE_VERSION_TEXT "v2.01"

// Parses argv[1] .. argv[argc-1] into *pstParam, which the caller has zeroed. Reads the mask of
// the current board (g_pstBoard). 0 when the line is accepted; -1 (no message) when the first
// word's argument count is out of range, a word is unknown, a value option has no value, or a
// "-local", "-path" or "-netfile" value does not fit its field.
[[nodiscard]] int UPDATE_ParseArgs(int argc, char *argv[], UpdateParam *pstParam);

// Writes the usage text to standard output and flushes it; logs nothing.
void UPDATE_PrintUsage(void);

// 0 for four dot-separated runs of 1 to 3 digits; -1 otherwise. Reports "ip address  error(j)"
// or "ip address  error(i)" (log and console) for a misplaced dot or a bad ending; a character
// that is neither a digit nor a dot fails silently.
[[nodiscard]] int UPDATE_CheckIpAddr(const char *pszAddr);

// Appends the second-stage word of the whole type value ("all " for any value without a word
// of its own). The caller's text has room: the longest result of both encoders is 19 characters.
void UPDATE_AppendTypePara(u32 ulType, char *pszUpdatePara);

// Appends " -f" when iForce is 1, then " -r" when iReboot is 1, else " -w".
void UPDATE_AppendOptionPara(int iForce, int iReboot, char *pszUpdatePara);

#endif
