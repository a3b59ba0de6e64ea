// Running other programs: through the shell for fixed housekeeping commands, and from an
// argument vector without a shell for everything that carries outside input.
#ifndef UPDATE_RUNNER_H
#define UPDATE_RUNNER_H

#include <stddef.h>
#include <stdint.h>

// Set to 1 once the recorder's applications were stopped; never reset.
extern uint32_t g_ulAppKilled;

// Which of the child's streams a redirection replaces.
enum ExecStream {
    EXEC_STREAM_STDOUT = 1,
    EXEC_STREAM_STDERR = 2,
};

// Puts a file in place of one of the child's streams. The file is created when missing with
// mode 0666 less the umask, appended to or rewritten, and never opened through a symlink.
struct ExecRedirect {
    const char *pszPath;
    ExecStream eStream;
    int iAppend;  // 1 = append, 0 = rewrite from the start
};

#define EXEC_CMD_MAX_LEN 512   // a command line must be shorter than this
#define EXEC_CMD_MAX_ARGS 30   // at most this many words
#define EXEC_CMD_ARG_SLOT 64   // each word shorter than this

// The process seam: FUNC_System and FUNC_ExecArgv start their children through this table. The
// shipped program keeps the real table; tests install a double that records each command and
// answers it without reaching the machine.
struct ProcOps {
    int (*pfnSystem)(const char *pszCmd);
    int (*pfnExecArgv)(char *const argv[], const ExecRedirect *pstRedirect);
};

// The table in use, and the real one (which the double may hand a command on to).
extern const ProcOps *g_pstProcOps;
extern const ProcOps g_stRealProcOps;

// Runs the command line through the shell. 0 when the shell reported 0; the shell's exit
// status (1-255) when it ended normally; -1 when no shell ran or it was ended by a signal.
int FUNC_System(const char *pszCmd);

// Runs argv (argv[0] is the program's full path, no PATH search) as a child without a shell and
// waits for it on the calling thread. The child's exit status; 1 when the program cannot be
// executed; -1 when it was ended by a signal, no child could be made, or waiting failed.
int FUNC_ExecArgv(char *const argv[], const ExecRedirect *pstRedirect = nullptr);

// Splits the command line at blanks and tabs (no quoting) and runs the words through
// FUNC_ExecArgv. -1 for a line of 512 characters or more, a 31st word or a word of 64
// characters or more; errno (ENOMEM when errno is 0) when the word table cannot be allocated.
int FUNC_ExecCmd(const char *pszCmd);

// The command lines of the housekeeping below, from the paths table.
void UPDATE_BuildKillAppCmd(char *pszCmd, size_t ulSize);
void UPDATE_BuildRemoveTmpImageCmd(char *pszCmd, size_t ulSize);
void UPDATE_BuildRemoveRateCmd(char *pszCmd, size_t ulSize);

// Stops the recorder's applications; sets g_ulAppKilled first.
void UPDATE_KillApp(void);

// Remove the run's temporary files; the results are ignored by every caller.
void UPDATE_RemoveTmpImage(void);
void UPDATE_RemoveTmpFiles(void);

#endif
