// Stands in for the package fetch until it is built: every fetch fails.
#include "package/fetch.h"

int UPDATE_GetRemoteBinFile(u16, const char *, const char *, const char *, const char *,
                            const char *, char *, char *)
{
    return -1;
}
