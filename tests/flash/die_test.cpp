// The die-on-error helpers: how reads and writes that are interrupted, cut short or failing add
// up, and the messages of the ones that end the process.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "flash/die.h"
#include "platform/mtd.h"

namespace {

// One scripted result of a read or write: a byte count, or -1 with an errno.
struct Step {
    ssize_t lRet;
    int iErrno;
};

std::vector<Step> s_astScript;
size_t s_ulNext;

ssize_t Scripted(size_t ulCount)
{
    if (s_ulNext >= s_astScript.size()) {
        ADD_FAILURE() << "more calls than scripted";
        errno = EIO;
        return -1;
    }
    Step stStep = s_astScript[s_ulNext++];
    errno = stStep.iErrno;
    return stStep.lRet > (ssize_t)ulCount ? (ssize_t)ulCount : stStep.lRet;
}

ssize_t ScriptedRead(int, void *pBuf, size_t ulCount)
{
    ssize_t lRet = Scripted(ulCount);
    if (lRet > 0) {
        memset(pBuf, 'r', (size_t)lRet);
    }
    return lRet;
}

ssize_t ScriptedWrite(int, const void *, size_t ulCount) { return Scripted(ulCount); }

off_t FailingSeek(int, off_t, int)
{
    errno = EINVAL;
    return -1;
}

const MtdOps s_stScriptedOps = {
    g_stRealMtdOps.pfnOpen, g_stRealMtdOps.pfnClose, g_stRealMtdOps.pfnIoctl, ScriptedRead,
    ScriptedWrite,          FailingSeek,             g_stRealMtdOps.pfnFstat,
};

class DieTest : public ::testing::Test {
protected:
    void SetUp() override { g_pstMtdOps = &s_stScriptedOps; }
    void TearDown() override { g_pstMtdOps = &g_stRealMtdOps; }
    static void Script(std::vector<Step> astSteps)
    {
        s_astScript = std::move(astSteps);
        s_ulNext = 0;
    }
};

struct TransferCase {
    const char *pszName;
    std::vector<Step> astSteps;
    ssize_t lReadAll;   // FUNC_ReadAll of 10 bytes over the steps
    ssize_t lWriteAll;  // FUNC_WriteAll of 10 bytes over the same steps
};

const TransferCase s_astTransfers[] = {
    // name               steps                                 read  write
    {"whole",             {{10, 0}},                            10,   10},
    {"pieces",            {{3, 0}, {3, 0}, {4, 0}},             10,   10},
    {"interrupted",       {{-1, EINTR}, {-1, EINTR}, {10, 0}},  10,   10},
    {"end_after_some",    {{4, 0}, {0, 0}},                     4,    4},
    {"failure_after_some",{{4, 0}, {-1, EIO}},                  4,    4},
    {"failure_at_once",   {{-1, EIO}},                          -1,   -1},
    {"nothing_at_once",   {{0, 0}},                             0,    0},
};

TEST_F(DieTest, TransfersAddUpPieces)
{
    char acBuf[10];
    for (const TransferCase &stCase : s_astTransfers) {
        SCOPED_TRACE(stCase.pszName);
        Script(stCase.astSteps);
        EXPECT_EQ(stCase.lReadAll, FUNC_ReadAll(0, acBuf, sizeof(acBuf)));
        EXPECT_EQ(stCase.astSteps.size(), s_ulNext);
        Script(stCase.astSteps);
        EXPECT_EQ(stCase.lWriteAll, FUNC_WriteAll(0, acBuf, sizeof(acBuf)));
        EXPECT_EQ(stCase.astSteps.size(), s_ulNext);
    }
}

// A count of 0 asks nothing of the device; anything short of the count ends the process.
TEST_F(DieTest, ShortTransfersExitWithStatusOne)
{
    char acBuf[10];
    Script({});
    FUNC_ReadOrDie(0, acBuf, 0);
    FUNC_WriteOrDie(0, acBuf, 0);
    EXPECT_EQ(0u, s_ulNext);

    Script({{4, 0}, {0, 0}});
    EXPECT_EXIT(FUNC_ReadOrDie(0, acBuf, sizeof(acBuf)), ::testing::ExitedWithCode(1), "^update: short read\n$");
    Script({{4, 0}, {-1, ENOSPC}});
    EXPECT_EXIT(FUNC_WriteOrDie(0, acBuf, sizeof(acBuf)), ::testing::ExitedWithCode(1), "^update: short write\n$");
    EXPECT_EXIT(FUNC_SeekOrDie(0, 4096, SEEK_SET), ::testing::ExitedWithCode(1),
                "^update: lseek\\(4096\\) \\(error Invalid argument\\)\n$");
    EXPECT_EXIT(FUNC_SeekOrDie(0, 4096, SEEK_CUR), ::testing::ExitedWithCode(1),
                "^update: lseek \\(error Invalid argument\\)\n$");
    EXPECT_EXIT(FUNC_OpenOrDie("/tmp/ut-no-such-dir/x", O_RDONLY), ::testing::ExitedWithCode(1),
                "^update: can't open '/tmp/ut-no-such-dir/x' \\(error No such file or directory\\)\n$");
}

}  // namespace
