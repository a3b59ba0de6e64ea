// Console confirmation before a risky update.
#ifndef UPDATE_CONSOLE_H
#define UPDATE_CONSOLE_H

#define CONSOLE_LINE_LEN 512

extern char g_szConsoleLine[CONSOLE_LINE_LEN];

// 0 when the operator answers exactly "yes" or "y"; -1 otherwise.
int UPDATE_UserConfirm(void);
// Reads one line in raw mode into pszLine (always terminated). 0 at a carriage return; -1 when
// input ended or a read failed first.
int UPDATE_ReadConsoleLine(char *pszLine);

#endif
