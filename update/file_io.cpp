#include "update/file_io.h"

#include <errno.h>
#include <unistd.h>

int FUNC_WriteFull(int iFd, const void *pBuf, size_t ulLen)
{
    const char *pcBuf = static_cast<const char *>(pBuf);
    while (ulLen > 0) {
        ssize_t lWritten = write(iFd, pcBuf, ulLen);
        if (lWritten < 0 && errno == EINTR) {
            continue;
        }
        if (lWritten <= 0) {
            if (lWritten == 0) {
                errno = EIO;
            }
            return -1;
        }
        pcBuf += lWritten;
        ulLen -= (size_t)lWritten;
    }
    return 0;
}
