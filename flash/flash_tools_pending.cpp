// Stands in for the built-in flash tools until they are built: they fail with status 1.
#include <stdio.h>

#include "flash/flash_tools.h"

int flashcp(int, char *[])
{
    fprintf(stderr, "update: flashcp is not built yet\n");
    return 1;
}
int flash_eraseall(int, char *[])
{
    fprintf(stderr, "update: flash_eraseall is not built yet\n");
    return 1;
}
