// Points the process's log stream at a temporary file for the life of the object, so a test can
// read what was logged; the previous stream comes back afterwards.
#ifndef UPDATE_TESTS_LOG_CAPTURE_H
#define UPDATE_TESTS_LOG_CAPTURE_H

#include <stdio.h>

#include <string>

#include "update/log.h"

class LogCapture {
public:
    LogCapture() : m_pSaved(g_pLogFile), m_pFile(tmpfile()) { g_pLogFile = m_pFile; }
    ~LogCapture()
    {
        g_pLogFile = m_pSaved;
        if (m_pFile != nullptr) {
            fclose(m_pFile);
        }
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Everything logged so far.
    std::string Text() const
    {
        std::string strText;
        if (m_pFile == nullptr) {
            return strText;
        }
        fflush(m_pFile);
        rewind(m_pFile);
        char szBuf[4096];
        size_t ulRead;
        while ((ulRead = fread(szBuf, 1, sizeof(szBuf), m_pFile)) > 0) {
            strText.append(szBuf, ulRead);
        }
        fseek(m_pFile, 0, SEEK_END);
        return strText;
    }

private:
    FILE *m_pSaved;
    FILE *m_pFile;
};

#endif
