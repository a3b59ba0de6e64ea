#include "update/log.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <time.h>

#include "platform/sysctl.h"

FILE *g_pLogFile = nullptr;

namespace {

// Most messages fit here; a longer one (a package head and board list, a long command line) is
// formatted into a block of its own size.
constexpr size_t LOG_TEXT_LEN = 1024;

}  // namespace

void FUNC_LogStamp(char szDate[UPDATE_LOG_STAMP_LEN], char szTime[UPDATE_LOG_STAMP_LEN])
{
    time_t tNow = g_pstSysCtl->pfnTime();
    struct tm stTm = {};
    localtime_r(&tNow, &stTm);
    // The fields are bounded so that each text fits its 12 bytes whatever the clock says.
    int iYear = (int)((unsigned)(stTm.tm_year + 1900) % 10000u);
    // tm_mon counts from 0, so December's 11 gives 12; the unsigned cast keeps a negative field
    // from printing a minus sign.
    int iMon = (int)((unsigned)(stTm.tm_mon + 1) % 100u);
    int iDay = (int)((unsigned)stTm.tm_mday % 100u);
    int iHour = (int)((unsigned)stTm.tm_hour % 100u);
    int iMin = (int)((unsigned)stTm.tm_min % 100u);
    int iSec = (int)((unsigned)stTm.tm_sec % 100u);
    snprintf(szDate, UPDATE_LOG_STAMP_LEN, "%.4d-%.2d-%.2d", iYear, iMon, iDay);
    snprintf(szTime, UPDATE_LOG_STAMP_LEN, "%.2d:%.2d:%.2d", iHour, iMin, iSec);
}

void FUNC_LogWrite(const char *pszModule, int iLine, int iEcho, const char *pszFmt, ...)
{
    // Read once: the entry goes to the stream that was open when the message began.
    FILE *pLogFile = g_pLogFile;
    if (pLogFile == nullptr && iEcho == 0) {
        return;
    }
    int iSavedErrno = errno;

    // The message is formatted once; the entry and the console copy both carry this text.
    char szText[LOG_TEXT_LEN];
    char *pszText = szText;
    va_list stArgs;
    va_start(stArgs, pszFmt);
    va_list stRetry;
    va_copy(stRetry, stArgs);
    int iLen = vsnprintf(szText, sizeof(szText), pszFmt, stArgs);
    va_end(stArgs);
    if (iLen >= (int)sizeof(szText)) {
        char *pszBlock = static_cast<char *>(malloc((size_t)iLen + 1));
        if (pszBlock != nullptr) {
            (void)vsnprintf(pszBlock, (size_t)iLen + 1, pszFmt, stRetry);
            pszText = pszBlock;
        } else {
            iLen = (int)sizeof(szText) - 1;  // no room for more: the message is cut
        }
    }
    va_end(stRetry);

    if (iLen >= 0) {
        if (pLogFile != nullptr) {
            char szDate[UPDATE_LOG_STAMP_LEN];
            char szTime[UPDATE_LOG_STAMP_LEN];
            FUNC_LogStamp(szDate, szTime);
            // One formatted output: the stream's lock keeps the other thread's entries out of it.
            fprintf(pLogFile, "%s %s[%s %d]%s", szDate, szTime, pszModule, iLine, pszText);
            fflush(pLogFile);
        }
        if (iEcho != 0) {
            fwrite(pszText, 1, (size_t)iLen, stdout);
            fflush(stdout);
        }
    }
    if (pszText != szText) {
        free(pszText);
    }
    errno = iSavedErrno;
}
