// A system-control double: records every call in order and never touches the machine.
#ifndef UPDATE_TESTS_SYSCTL_DOUBLE_H
#define UPDATE_TESTS_SYSCTL_DOUBLE_H

#include <time.h>

#include <string>
#include <vector>

#include "platform/sysctl.h"

class SysCtlDouble {
public:
    SysCtlDouble();
    ~SysCtlDouble();
    SysCtlDouble(const SysCtlDouble &) = delete;
    SysCtlDouble &operator=(const SysCtlDouble &) = delete;

    // The calls as text, e.g. "sleep 6", "sync", "signal 15", "exec /tmp/memupdate",
    // "rebootctl r", "usleep 1500000".
    std::vector<std::string> Calls() const;
    void Clear();

    // What the double answers.
    std::string strSelfPath = "/usr/bin/update";  // the program's own path
    int iExecResult = -1;                         // execv "fails" and returns
    time_t tNow = 1709820309;                     // 2024-03-07 14:05:09 UTC
    bool bRealSleep = false;                      // sleep for real (short sleeps in tests)

private:
    const SysCtl *m_pstSaved;
};

#endif
