// A process-runner double: while a RunnerDouble lives, FUNC_System and FUNC_ExecArgv (and so
// FUNC_ExecCmd) reach it instead of the machine. It records every command in order and answers:
// - a scripted result, when a Script whose prefix starts the line has results left (the first
//   such Script registered wins); nothing runs.
// - "<busybox> flashcp ..." and "<busybox> flash_eraseall ...": the built-in applet runs in a
//   forked child against the flash model (whose cells live in shared memory), its standard output
//   and error captured; the result is its exit status, -1 when a signal ended it.
// - "<nandwrite> -o|-p DEV -g OFFSET -l LENGTH -m FILE": a stand-in nandwrite in a forked child,
//   output captured (see the .cpp for what it does).
// - an argv command "PROGRAM APPLET ..." registered with RunForReal: runs for real through the
//   real runner (the updater script of a second stage), with the caller's redirection; its
//   other streams are the test process's own.
// - any other argv command: 0.
// - a shell line "rm -rf PATH..." whose every path lies inside a directory given to
//   AllowRealRemovalUnder runs for real through the real shell runner; any other shell line: 0.
// A device operand that is not a path of a live FlashModel (or one of its windows) is refused
// before anything runs: result 1 and a note in the output. The children also refuse to open
// any device node the model does not answer for, so no test reaches a real MTD device.
// Otherwise redirections of FUNC_ExecArgv are not applied: a child's streams go to the record.
// Only one double may live at a time; a second one, or a call after the double ended, aborts.
#ifndef UPDATE_TESTS_RUNNER_DOUBLE_H
#define UPDATE_TESTS_RUNNER_DOUBLE_H

#include <string>
#include <vector>

#include "update/runner.h"

struct RecordedCall {
    bool bShell;                         // FUNC_System, else FUNC_ExecArgv
    std::string strLine;                 // the shell line, or the argv words joined by single blanks
    std::vector<std::string> astrArgv;   // the argv words; empty for a shell line
    int iResult;                         // what the caller got back
    std::string strOutput;               // standard output and error of a child the double ran
};

class RunnerDouble {
public:
    RunnerDouble();
    ~RunnerDouble();
    RunnerDouble(const RunnerDouble &) = delete;
    RunnerDouble &operator=(const RunnerDouble &) = delete;

    std::vector<RecordedCall> Calls() const;
    std::vector<std::string> Lines() const;
    // The lines with every occurrence of strPrefix (say the temporary root) removed, so that
    // they compare with the device's own command lines.
    std::vector<std::string> LinesWithout(const std::string &strPrefix) const;
    // Forgets the recorded calls; scripts and allowed directories stay.
    void Clear();

    // The next commands whose line starts with strLinePrefix get these results in order,
    // without running; afterwards such commands behave normally again.
    void Script(const std::string &strLinePrefix, std::vector<int> aiResults);
    // "rm -rf" of paths inside strDir (an absolute directory, say a TempRoot's) runs for real.
    void AllowRealRemovalUnder(const std::string &strDir);
    // Argv commands whose first two words are strProgram and strApplet run for real. The flash
    // tool forms of the busybox path are never among them: they always go to the flash model.
    void RunForReal(const std::string &strProgram, const std::string &strApplet);

private:
    const ProcOps *m_pstSaved;
};

#endif
