// Stands in for the console confirmation until it is built: the answer is always "no".
#include "update/console.h"

char g_szConsoleLine[CONSOLE_LINE_LEN];

int UPDATE_UserConfirm(void) { return -1; }
int UPDATE_ReadConsoleLine(char *pszLine)
{
    pszLine[0] = '\0';
    return -1;
}
