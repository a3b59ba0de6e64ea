// The log idiom. One message becomes one entry of the log file,
//   "%s %s[%s %d]" + the message's format
// with the local date ("%.4d-%.2d-%.2d"), the local time ("%.2d:%.2d:%.2d"), the source module
// and the source line, written by one formatted output and flushed at once. Messages marked for
// the console are also written to standard output without the prefix, and stdout is flushed;
// the console copy does not depend on the log being open.
//
// A source file names its module before including this header:
//   #define UPDATE_LOG_MODULE "update_comm"
// (the default is "update"). Formats must be string literals (the macros paste them onto an
// empty literal, so anything else does not compile): outside text can only ever travel as an
// argument.
//
//   LOG_FILE(fmt, ...)       log only, a line end added
//   LOG_BOTH(fmt, ...)       log and console, a line end added
//   LOG_FILE_NONL / LOG_BOTH_NONL: the same without a line end, for the texts that leave the
//   line open for what follows.
// A format given to LOG_FILE or LOG_BOTH must not end in "\n" itself (checked at compile time),
// so that every message ends in exactly one line end.
// Each message is formatted once: its arguments are evaluated once, and the log entry and the
// console copy carry the same text. Logging leaves errno as it found it.
#ifndef UPDATE_LOG_H
#define UPDATE_LOG_H

#include <stdio.h>

#ifndef UPDATE_LOG_MODULE
#define UPDATE_LOG_MODULE "update"
#endif

// The process-wide log stream; null while the log is closed.
extern FILE *g_pLogFile;

#define UPDATE_LOG_STAMP_LEN 12

// Formats the current local date and time of a log entry into two 12-byte buffers.
void FUNC_LogStamp(char szDate[UPDATE_LOG_STAMP_LEN], char szTime[UPDATE_LOG_STAMP_LEN]);

// Format checking for helpers that take a printf-style format.
#define UPDATE_PRINTF_FMT(fmtIdx, argIdx) __attribute__((format(printf, fmtIdx, argIdx)))

// Writes one message: the log entry of pszModule and iLine when the log is open, and the same
// text on standard output when iEcho is non-zero. The macros below are the way to call it.
void FUNC_LogWrite(const char *pszModule, int iLine, int iEcho, const char *pszFmt, ...)
    UPDATE_PRINTF_FMT(4, 5);

namespace update_log_detail {
constexpr bool EndsInNewline(const char *psz, unsigned long ulSize)
{
    return ulSize >= 2 && psz[ulSize - 2] == '\n';
}
}  // namespace update_log_detail

#define UPDATE_LOG_EMIT_(echo, fmt, ...) \
    FUNC_LogWrite(UPDATE_LOG_MODULE, __LINE__, (echo), "" fmt, ##__VA_ARGS__)

#define UPDATE_LOG_LINE_(echo, fmt, ...)                                                       \
    do {                                                                                       \
        static_assert(!update_log_detail::EndsInNewline(fmt, sizeof(fmt)),                     \
                      "the log idiom adds the line end");                                     \
        UPDATE_LOG_EMIT_(echo, fmt "\n", ##__VA_ARGS__);                                       \
    } while (0)

#define LOG_FILE(fmt, ...) UPDATE_LOG_LINE_(0, fmt, ##__VA_ARGS__)
#define LOG_BOTH(fmt, ...) UPDATE_LOG_LINE_(1, fmt, ##__VA_ARGS__)
#define LOG_FILE_NONL(fmt, ...) UPDATE_LOG_EMIT_(0, fmt, ##__VA_ARGS__)
#define LOG_BOTH_NONL(fmt, ...) UPDATE_LOG_EMIT_(1, fmt, ##__VA_ARGS__)

#endif
