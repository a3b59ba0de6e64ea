/*
 * Holds the shared log stream and turns the platform table's clock into the local date and time
 * texts that prefix log file entries.
 */
#include "update/log.h"

#include <time.h>

#include "platform/sysctl.h"

FILE *g_pLogFile = nullptr;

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
