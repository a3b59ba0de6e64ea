// Stands in for the front end until it is built: every run fails plainly.
#include <stdio.h>

#include "update/frontend.h"

int update(int argc, char *argv[])
{
    (void)argc;
    (void)argv;
    fprintf(stderr, "update: the front end is not built yet\n");
    return -1;
}
