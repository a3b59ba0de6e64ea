// An argument vector for calling an applet in-process: owns its strings, ends in a null entry.
#ifndef UPDATE_TESTS_APPLET_ARGS_H
#define UPDATE_TESTS_APPLET_ARGS_H

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class AppletArgs {
public:
    AppletArgs(std::initializer_list<std::string> astrArgs) : AppletArgs(std::vector<std::string>(astrArgs)) {}
    explicit AppletArgs(std::vector<std::string> astrArgs) : m_astrArgs(std::move(astrArgs))
    {
        for (std::string &strArg : m_astrArgs) {
            m_apszArgv.push_back(&strArg[0]);
        }
        m_apszArgv.push_back(nullptr);
    }
    AppletArgs(const AppletArgs &) = delete;
    AppletArgs &operator=(const AppletArgs &) = delete;

    int Argc() const { return (int)m_astrArgs.size(); }
    char **Argv() { return m_apszArgv.data(); }

private:
    std::vector<std::string> m_astrArgs;
    std::vector<char *> m_apszArgv;
};

// Runs the applet on the words, e.g. RunApplet(flashcp, {"flashcp", "-l", "8", file, dev}).
inline int RunApplet(int (*pfnApplet)(int, char **), std::initializer_list<std::string> astrArgs)
{
    AppletArgs stArgs(astrArgs);
    return pfnApplet(stArgs.Argc(), stArgs.Argv());
}

#endif
