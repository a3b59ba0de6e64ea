#include "tests/support/sysctl_double.h"

#include <string.h>
#include <unistd.h>

#include <mutex>

namespace {

std::mutex s_stMutex;
std::vector<std::string> s_astrCalls;
SysCtlDouble *s_pstActive = nullptr;

void Record(const std::string &strCall)
{
    std::lock_guard<std::mutex> stLock(s_stMutex);
    s_astrCalls.push_back(strCall);
}

unsigned DoubleSleep(unsigned uSeconds)
{
    Record("sleep " + std::to_string(uSeconds));
    if (s_pstActive != nullptr && s_pstActive->bRealSleep) {
        sleep(uSeconds);
    }
    return 0;
}

void DoubleSync(void) { Record("sync"); }

int DoubleSignalInit(int iSignal)
{
    Record("signal " + std::to_string(iSignal));
    return 0;
}

int DoubleExecSelf(const char *pszPath, char *const argv[])
{
    std::string strCall = std::string("exec ") + pszPath;
    for (int i = 0; argv[i] != nullptr; i++) {
        strCall += std::string(" ") + argv[i];
    }
    Record(strCall);
    return s_pstActive != nullptr ? s_pstActive->iExecResult : -1;
}

ssize_t DoubleReadSelfPath(char *pszBuf, size_t ulSize)
{
    const std::string &strPath = s_pstActive->strSelfPath;
    // Cut to the buffer and given no closing NUL: with 8 bytes, "/usr/bin/update" yields
    // "/usr/bin" and 8, so the caller has to use the returned length.
    size_t ulLen = strPath.size() < ulSize ? strPath.size() : ulSize;
    memcpy(pszBuf, strPath.data(), ulLen);
    return (ssize_t)ulLen;
}

int DoubleWriteRebootCtl(const char *pszText)
{
    Record(std::string("rebootctl ") + pszText);
    return 0;
}

time_t DoubleTime(void) { return s_pstActive != nullptr ? s_pstActive->tNow : 0; }

int DoubleUsleep(unsigned long ulMicroseconds)
{
    Record("usleep " + std::to_string(ulMicroseconds));
    if (s_pstActive != nullptr && s_pstActive->bRealSleep) {
        return g_stRealSysCtl.pfnUsleep(ulMicroseconds);
    }
    return 0;
}

const SysCtl s_stDouble = {
    DoubleSleep, DoubleSync, DoubleSignalInit, DoubleExecSelf,
    DoubleReadSelfPath, DoubleWriteRebootCtl, DoubleTime, DoubleUsleep,
};

}  // namespace

SysCtlDouble::SysCtlDouble() : m_pstSaved(g_pstSysCtl)
{
    // The list outlives the objects, so calls left by an earlier double are dropped here.
    Clear();
    s_pstActive = this;
    g_pstSysCtl = &s_stDouble;
}

SysCtlDouble::~SysCtlDouble()
{
    g_pstSysCtl = m_pstSaved;
    s_pstActive = nullptr;
}

std::vector<std::string> SysCtlDouble::Calls() const
{
    std::lock_guard<std::mutex> stLock(s_stMutex);
    return s_astrCalls;
}

void SysCtlDouble::Clear()
{
    std::lock_guard<std::mutex> stLock(s_stMutex);
    s_astrCalls.clear();
}
