// A simulated recorder whose package carries its own updater: a small shell script that stands in
// for the second stage. It runs for real (the runner double hands "/tmp/busybox update ..." to the
// real runner) and records, for each launch, its argument vector, the progress file it found and
// whether "<dir>/Program.bin" of its "-local <dir>" is the package the test wrote; then it
// removes "/tmp/Program.bin" as a real second stage does at its end, and ends as the test says.
#ifndef UPDATE_TESTS_STAGE_RIG_H
#define UPDATE_TESTS_STAGE_RIG_H

#include <string>
#include <vector>

#include "tests/support/update_rig.h"

class StageRig : public UpdateRig {
public:
    explicit StageRig(uint32_t ulKey = 0);

    // The updater script; strEnd is its last line ("exit 0", "exit 255", "kill -9 $$", ...).
    std::string Script(const std::string &strEnd) const;
    // The board's standard package with strUpdater as its own updater.
    PackageBuilder PackageWith(const std::string &strUpdater) const;
    // UsePackage, and the package's bytes become what the second stage must find.
    void UseStagePackage(const PackageBuilder &stBuilder, const std::string &strPath = "");

    // One launch as the script recorded it.
    struct Launch {
        std::string strArgv;     // "$0" and the arguments joined by "|"
        std::string strRate;     // the progress file when it started
        std::string strPackage;  // "same" when "<dir>/Program.bin" is the package, else "differs"
    };
    std::vector<Launch> Launches() const;
    // The second stage's expected argument vector for the directory and the parameter words
    // ("all|-w"), joined by "|" as Launch::strArgv is.
    std::string Argv(const std::string &strDir, const std::string &strWords) const;
    // How many launches the runner saw (also those whose program could not run).
    size_t LaunchCalls() const;
    // The table index of the package's updater on this board.
    uint32_t UpdaterIdx() const;
};

#endif
