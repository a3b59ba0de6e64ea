// An argument vector that owns its words, for the entry points that take argc and argv.
#ifndef UPDATE_TESTS_ARGV_H
#define UPDATE_TESTS_ARGV_H

#include <string>
#include <utility>
#include <vector>

class Argv {
public:
    explicit Argv(std::vector<std::string> astrWords) : m_astrWords(std::move(astrWords))
    {
        for (std::string &str : m_astrWords) {
            m_apszArgv.push_back(&str[0]);
        }
        m_apszArgv.push_back(nullptr);
    }
    Argv(const Argv &) = delete;
    Argv &operator=(const Argv &) = delete;

    int Argc() const { return (int)m_astrWords.size(); }
    char **Get() { return m_apszArgv.data(); }

private:
    std::vector<std::string> m_astrWords;
    std::vector<char *> m_apszArgv;
};

#endif
