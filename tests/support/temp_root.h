// A fresh temporary directory that stands in for the device's root: while a TempRoot lives, the
// paths table points every fixed path and tool into it.
#ifndef UPDATE_TESTS_TEMP_ROOT_H
#define UPDATE_TESTS_TEMP_ROOT_H

#include <string>
#include <vector>

#include "platform/paths.h"

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::string &Dir() const { return m_strDir; }
    // The device path inside the root ("/tmp/Program.bin" -> "<root>/tmp/Program.bin").
    std::string Path(const std::string &strDevicePath) const { return m_strDir + strDevicePath; }
    UpdatePaths &Paths() { return m_stPaths; }

    // Writes a file (creating its directories) and returns its full path.
    std::string WriteFile(const std::string &strDevicePath, const std::string &strContent,
                          int iMode = 0644) const;
    // Writes an executable shell script standing in for a device tool.
    std::string WriteTool(const std::string &strDevicePath, const std::string &strBody) const;
    bool Exists(const std::string &strDevicePath) const;
    std::string ReadFile(const std::string &strDevicePath) const;

private:
    std::string m_strDir;
    std::vector<std::string> m_astrStorage;
    UpdatePaths m_stPaths;
    const UpdatePaths *m_pstSaved;
};

// Reads a whole file; empty when missing.
std::string ReadWholeFile(const std::string &strPath);

#endif
