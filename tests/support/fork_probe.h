// Death tests run their statement in a forked child. Under user-mode emulation of the armhf
// build on some hosts, a forked child of a dynamically linked program crashes before it runs a
// line (vfork and exec still work), so a death test could only report that crash. Such tests
// skip there and run on the host builds.
#ifndef UPDATE_TESTS_FORK_PROBE_H
#define UPDATE_TESTS_FORK_PROBE_H

#include <gtest/gtest.h>

// True when a forked child can run and exit normally; probed once per process.
bool UT_ForkWorks();

#define UT_SKIP_UNLESS_FORK_WORKS()                                                          \
    do {                                                                                     \
        if (!UT_ForkWorks()) {                                                               \
            GTEST_SKIP() << "a forked child crashes on this machine; death tests run on the host"; \
        }                                                                                    \
    } while (0)

#endif
