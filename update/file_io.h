// Writing a whole buffer to a descriptor, for the files the updater makes itself.
#ifndef UPDATE_UPDATE_FILE_IO_H
#define UPDATE_UPDATE_FILE_IO_H

#include <stddef.h>

// Writes all ulLen bytes, continuing short and interrupted writes. 0, or -1 with errno set (EIO
// when a write transferred nothing).
int FUNC_WriteFull(int iFd, const void *pBuf, size_t ulLen);

#endif
