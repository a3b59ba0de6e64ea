// Console confirmation before a risky update.
#ifndef UPDATE_CONSOLE_H
#define UPDATE_CONSOLE_H

#define CONSOLE_LINE_LEN 512

struct termios;

extern char g_szConsoleLine[CONSOLE_LINE_LEN];

// The terminal requests of the prompt on standard input. The shipped program keeps the real
// table (tcgetattr, tcsetattr); tests install a double to see which settings are applied.
struct TermOps {
    int (*pfnGetAttr)(int iFd, struct termios *pstAttr);
    int (*pfnSetAttr)(int iFd, int iWhen, const struct termios *pstAttr);
};

extern const TermOps *g_pstTermOps;
extern const TermOps g_stRealTermOps;

// 0 when the operator answers exactly "yes" or "y"; -1 otherwise.
int UPDATE_UserConfirm(void);
// Puts the terminal back as the prompt found it while the prompt holds it changed; nothing
// otherwise. The end of a run calls it before its messages, as the prompt may still wait.
void UPDATE_RestoreConsole(void);
// Reads one line in raw mode into pszLine (always terminated). 0 at a carriage return; -1 when
// input ended or a read failed first.
int UPDATE_ReadConsoleLine(char *pszLine);

#endif
