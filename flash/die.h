// Die-on-error helpers of the built-in flash tools. The tools run as processes of their own, so
// a helper that fails prints one message beginning "update: " on standard error and ends the
// process with exit status 1; nothing else in the program may call the ones that exit. Every
// call reaches the device, or the file next to it, through the MTD table (platform/mtd.h).
#ifndef UPDATE_FLASH_DIE_H
#define UPDATE_FLASH_DIE_H

#include <stddef.h>
#include <sys/types.h>

#include "update/update.h"

// Opens the path; a negative result prints "can't open" and exits.
int FUNC_OpenOrDie3(const char *pszPath, int iFlags, mode_t uMode);
// FUNC_OpenOrDie3 with mode 0666.
int FUNC_OpenOrDie(const char *pszPath, int iFlags);
// Seeks; -1 prints the lseek message (with the offset when seeking from the start) and exits.
off_t FUNC_SeekOrDie(int iFd, u32 ulOffset, int iWhence);

// One read or write, repeated while it fails with EINTR; the result of the call otherwise.
ssize_t FUNC_SafeRead(int iFd, void *pBuf, size_t ulCount);
ssize_t FUNC_SafeWrite(int iFd, const void *pBuf, size_t ulCount);
// Reads until the count is done or the end of file. After a failing read: the bytes read so far,
// or -1 when there are none.
ssize_t FUNC_ReadAll(int iFd, void *pBuf, size_t ulCount);
// Writes until the count is done. After a failing write: the bytes written so far, or -1 when
// there are none; a write that transfers nothing ends the loop with the bytes written so far.
ssize_t FUNC_WriteAll(int iFd, const void *pBuf, size_t ulCount);
// Exactly the count or "short read" / "short write" and exit; nothing for a count of 0.
void FUNC_ReadOrDie(int iFd, void *pBuf, size_t ulCount);
void FUNC_WriteOrDie(int iFd, const void *pBuf, size_t ulCount);

// A device request; a negative result prints the request number and exits. Returns the result.
int FUNC_IoctlOrDie(int iFd, unsigned long ulRequest, void *pArg);
// Allocates; a null block for a non-zero size prints "out-of-memory" and exits.
void *FUNC_MallocOrDie(size_t ulSize);

#endif
