// Device identity, version queries and package validity.
#ifndef UPDATE_PACKAGE_IDENTITY_H
#define UPDATE_PACKAGE_IDENTITY_H

#include "update/update.h"

// Prints the version data: mode 0 the inner version only, 20 everything.
void UPDATE_ShowVersion(u32 ulMode);
// 0 valid; -2 local version unreadable or image not newer; -3 board not compatible.
int UPDATE_CheckUpdateValid(u16 usForceFlag, char *pszHead, char *pszCompatList, u32 *puCrcNum);
// The "-fix" handler: does nothing.
int UPDATE_Fix(u8 ucFixValue);

#endif
