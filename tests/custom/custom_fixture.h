// Shared pieces of the customisation tests: stand-ins for the device's parameter loader and
// flash tool that record what they were given, a scoped search path for the shell utilities
// that the commands use, and a child run under a file size limit.
#ifndef UPDATE_TESTS_CUSTOM_CUSTOM_FIXTURE_H
#define UPDATE_TESTS_CUSTOM_CUSTOM_FIXTURE_H

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_root.h"
#include "tests/support/zip_writer.h"

// Stand-ins at the paths table's tool words: each appends "<tool> <args>" to <root>/tmp/tools.log
// and keeps a copy of the file it was given under <root>/got/ (nvimport: "<name>.<section>",
// flash_tool: "<name>"), then exits with the status the test chose.
inline void InstallRecordingTools(const TempRoot &stRoot, int iNvimportExit = 0, int iFlashToolExit = 0)
{
    std::string strLog = stRoot.Path("/tmp/tools.log");
    std::string strGot = stRoot.Path("/got");
    stRoot.WriteTool("/bin/nvimport", "echo \"nvimport $*\" >>" + strLog + "\nmkdir -p " + strGot +
                                          "\ncp \"$1\" " + strGot + "/\"$(basename \"$1\").$2\"\nexit " +
                                          std::to_string(iNvimportExit));
    stRoot.WriteTool("/bin/flash_tool", "echo \"flash_tool $*\" >>" + strLog + "\nmkdir -p " + strGot +
                                            "\ncp \"$2\" " + strGot + "/\nexit " + std::to_string(iFlashToolExit));
}

// The tool lines recorded so far, the root's prefix removed so that they read as on the device.
inline std::vector<std::string> ToolLines(const TempRoot &stRoot)
{
    std::vector<std::string> astrLines;
    std::istringstream stIn(stRoot.ReadFile("/tmp/tools.log"));
    for (std::string strLine; std::getline(stIn, strLine);) {
        for (size_t ulPos; (ulPos = strLine.find(stRoot.Dir())) != std::string::npos;) {
            strLine.erase(ulPos, stRoot.Dir().size());
        }
        astrLines.push_back(strLine);
    }
    return astrLines;
}

// Puts a folder in front of the shell's search path while it lives.
class ScopedSearchPath {
public:
    explicit ScopedSearchPath(const std::string &strDir)
    {
        const char *pszOld = getenv("PATH");
        m_bHad = pszOld != nullptr;
        m_strOld = m_bHad ? pszOld : "";
        setenv("PATH", (strDir + ":" + m_strOld).c_str(), 1);
    }
    ~ScopedSearchPath()
    {
        if (m_bHad) {
            setenv("PATH", m_strOld.c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }
    ScopedSearchPath(const ScopedSearchPath &) = delete;
    ScopedSearchPath &operator=(const ScopedSearchPath &) = delete;

private:
    bool m_bHad;
    std::string m_strOld;
};

// What a child run gave: its exit status (-1 when it did not exit) and its standard output.
struct ChildRun {
    int iExit;
    std::string strStdout;
};

// Runs pfnBody in a child whose files may not grow past ulBytes (a write beyond fails with
// EFBIG instead of raising SIGXFSZ). Its standard output goes to a pipe, which the limit does
// not touch.
inline ChildRun RunWithFileSizeLimit(rlim_t ulBytes, const std::function<int()> &pfnBody)
{
    fflush(nullptr);
    int aiPipe[2];
    if (pipe(aiPipe) != 0) {
        return {-1, ""};
    }
    pid_t iPid = fork();
    if (iPid == 0) {
        close(aiPipe[0]);
        dup2(aiPipe[1], STDOUT_FILENO);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit stLimit = {ulBytes, ulBytes};
        if (setrlimit(RLIMIT_FSIZE, &stLimit) != 0) {
            _exit(99);
        }
        int iRet = pfnBody();
        fflush(nullptr);
        _exit(iRet & 0xff);
    }
    close(aiPipe[1]);
    ChildRun stRun = {-1, ""};
    char acBuf[4096];
    ssize_t lRead;
    while ((lRead = read(aiPipe[0], acBuf, sizeof(acBuf))) > 0) {
        stRun.strStdout.append(acBuf, (size_t)lRead);
    }
    close(aiPipe[0]);
    int iStatus = 0;
    if (iPid > 0 && waitpid(iPid, &iStatus, 0) == iPid && WIFEXITED(iStatus)) {
        stRun.iExit = WEXITSTATUS(iStatus);
    }
    return stRun;
}

#endif
