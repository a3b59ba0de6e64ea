/*
 * Forks a child that exits at once and caches whether waitpid reports a normal exit with status 0.
 */
#include "tests/support/fork_probe.h"

#include <sys/wait.h>
#include <unistd.h>

bool UT_ForkWorks()
{
    static int s_iWorks = -1;
    if (s_iWorks < 0) {
        pid_t iPid = fork();
        if (iPid == 0) {
            _exit(0);
        }
        int iStatus = 0;
        s_iWorks = iPid > 0 && waitpid(iPid, &iStatus, 0) == iPid && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
    }
    return s_iWorks == 1;
}
