/*
 * Builds a scratch copy of the device's directory layout and redirects the global paths table into
 * it. The constructor makes a fresh directory, rewrites its own copy of the default table and then
 * points g_pstPaths at that copy; the destructor puts the old table back and deletes the
 * directory. The file helpers take device paths and work on the matching paths under the root.
 */
#include "tests/support/temp_root.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

void MakeDirs(const std::string &strPath)
{
    // For "/a/b/c" this tries "/", "/a" and "/a/b", and the call after the loop makes the full
    // path. Results are ignored because a directory that already exists makes mkdir fail.
    for (size_t ulPos = 1; ulPos != std::string::npos; ulPos = strPath.find('/', ulPos + 1)) {
        mkdir(strPath.substr(0, ulPos).c_str(), 0755);
    }
    mkdir(strPath.c_str(), 0755);
}

}  // namespace

TempRoot::TempRoot() : m_stPaths(g_stDefaultPaths), m_pstSaved(g_pstPaths)
{
    // Short names: the words of a split command line are limited to 63 characters.
    char szTemplate[] = "/tmp/ut.XXXXXX";
    if (mkdtemp(szTemplate) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_strDir = szTemplate;
    for (const char *pszDir : {"/tmp", "/var/log", "/proc/rmc", "/bin", "/usr/bin", "/usr/sbin",
                               "/var/devcap", "/dev"}) {
        MakeDirs(m_strDir + pszDir);
    }

    // Every entry of the table is a const char *: root each one.
    static_assert(sizeof(UpdatePaths) % sizeof(const char *) == 0, "the table holds only paths");
    const size_t ulCount = sizeof(UpdatePaths) / sizeof(const char *);
    const char **ppszEntries = reinterpret_cast<const char **>(&m_stPaths);
    // The table keeps c_str() pointers into these strings. Growing the vector would move them and
    // leave earlier entries dangling, so room for one string per entry is taken up front.
    m_astrStorage.reserve(ulCount);
    for (size_t i = 0; i < ulCount; i++) {
        if (ppszEntries[i] == nullptr) {
            continue;  // an unset setting stays unset
        }
        std::string strDefault = ppszEntries[i];
        if (!strDefault.empty() && strDefault.find_first_not_of("0123456789") == std::string::npos) {
            continue;  // a number setting, not a path
        }
        if (strDefault.empty() || strDefault[0] != '/') {
            // A shell word such as "killall": a stand-in under <root>/bin.
            m_astrStorage.push_back(m_strDir + "/bin/" + strDefault);
        } else {
            m_astrStorage.push_back(m_strDir + strDefault);
        }
        ppszEntries[i] = m_astrStorage.back().c_str();
    }
    g_pstPaths = &m_stPaths;
}

TempRoot::~TempRoot()
{
    g_pstPaths = m_pstSaved;
    std::string strCmd = "rm -rf '" + m_strDir + "'";
    (void)!system(strCmd.c_str());
}

std::string TempRoot::WriteFile(const std::string &strDevicePath, const std::string &strContent,
                                int iMode) const
{
    std::string strPath = Path(strDevicePath);
    MakeDirs(strPath.substr(0, strPath.rfind('/')));
    std::ofstream(strPath, std::ios::binary | std::ios::trunc) << strContent;
    // Sets the mode after the temporary stream has closed the file; the umask does not cut it, and
    // a file that was already there gets it too.
    chmod(strPath.c_str(), iMode);
    return strPath;
}

std::string TempRoot::WriteTool(const std::string &strDevicePath, const std::string &strBody) const
{
    return WriteFile(strDevicePath, "#!/bin/sh\n" + strBody + "\n", 0755);
}

bool TempRoot::Exists(const std::string &strDevicePath) const
{
    return access(Path(strDevicePath).c_str(), F_OK) == 0;
}

std::string TempRoot::ReadFile(const std::string &strDevicePath) const
{
    return ReadWholeFile(Path(strDevicePath));
}

std::string ReadWholeFile(const std::string &strPath)
{
    std::ifstream stIn(strPath, std::ios::binary);
    std::stringstream stOut;
    stOut << stIn.rdbuf();
    return stOut.str();
}
