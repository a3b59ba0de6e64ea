// Stands in for the identity readers until they are built: nothing is valid.
#include <stdio.h>

#include "package/identity.h"

void UPDATE_ShowVersion(u32) { printf("version data not available\n"); }
int UPDATE_CheckUpdateValid(u16, char *, char *, u32 *) { return UPDATE_ERR_VERSION; }
int UPDATE_Fix(u8) { return 0; }
