// The flash model must refuse what flash refuses, or the tool tests prove nothing.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/mtd.h"
#include "tests/support/flash_model.h"
#include "tests/support/temp_root.h"

namespace {

const uint32_t KIB = 1024;

int Erase(int iFd, uint32_t ulStart, uint32_t ulLength)
{
    erase_info_user stErase = {ulStart, ulLength};
    return g_pstMtdOps->pfnIoctl(iFd, MEMERASE, &stErase);
}

ssize_t WriteAt(int iFd, off_t lPos, const std::string &strData)
{
    if (g_pstMtdOps->pfnLseek(iFd, lPos, SEEK_SET) != lPos) {
        return -2;
    }
    return g_pstMtdOps->pfnWrite(iFd, strData.data(), strData.size());
}

std::string ReadAt(int iFd, off_t lPos, size_t ulLen)
{
    std::string strBuf(ulLen, '\0');
    g_pstMtdOps->pfnLseek(iFd, lPos, SEEK_SET);
    ssize_t lRet = g_pstMtdOps->pfnRead(iFd, &strBuf[0], ulLen);
    strBuf.resize(lRet < 0 ? 0 : (size_t)lRet);
    return strBuf;
}

class FlashModelTest : public ::testing::Test {
protected:
    TempRoot m_stRoot;
    std::string Dev(const char *pszName) const { return m_stRoot.Path(std::string("/dev/") + pszName); }
};

// Each request the model must refuse, with the errno the kernel gives for it.
struct RefusalCase {
    const char *pszName;
    FlashKind eKind;
    const char *pszBlocks;   // 4 KiB blocks (NAND: 512-byte pages)
    int iOpenFlags;
    int (*pfnRequest)(int iFd);
    int iErrno;
};

const RefusalCase s_astRefusals[] = {
    // name                     kind             blocks  open      request                                           errno
    {"erase_past_end",          FlashKind::Nor,  "EE",   O_RDWR,   [](int f) { return Erase(f, 8 * KIB, 4 * KIB); }, EINVAL},
    {"erase_reaching_past_end", FlashKind::Nor,  "EE",   O_RDWR,   [](int f) { return Erase(f, 4 * KIB, 8 * KIB); }, EINVAL},
    {"erase_unaligned",         FlashKind::Nor,  "EE",   O_RDWR,   [](int f) { return Erase(f, 512, 4 * KIB); },     EINVAL},
    {"erase_bad_block",         FlashKind::Nand, "EB",   O_RDWR,   [](int f) { return Erase(f, 4 * KIB, 4 * KIB); }, EIO},
    {"erase_read_only",         FlashKind::Nor,  "EE",   O_RDONLY, [](int f) { return Erase(f, 0, 4 * KIB); },       EPERM},
    {"write_at_end",            FlashKind::Nor,  "EE",   O_RDWR,   [](int f) { return (int)WriteAt(f, 8 * KIB, "x"); }, ENOSPC},
    {"write_read_only",         FlashKind::Nor,  "EE",   O_RDONLY, [](int f) { return (int)WriteAt(f, 0, "x"); },    EBADF},
    {"nand_write_unaligned",    FlashKind::Nand, "EE",   O_RDWR,   [](int f) { return (int)WriteAt(f, 0, std::string(100, 'x')); }, EINVAL},
    {"nand_write_bad_block",    FlashKind::Nand, "EB",   O_RDWR,   [](int f) { return (int)WriteAt(f, 4 * KIB, std::string(512, 'x')); }, EIO},
    {"nand_program_twice",      FlashKind::Nand, "DE",   O_RDWR,   [](int f) { return (int)WriteAt(f, 0, std::string(512, 'x')); }, EIO},
    {"seek_past_end",           FlashKind::Nor,  "EE",   O_RDWR,   [](int f) { return (int)g_pstMtdOps->pfnLseek(f, 8 * KIB + 1, SEEK_SET); }, EINVAL},
    {"bad_block_query_on_nor",  FlashKind::Nor,  "EE",   O_RDWR,   [](int f) { loff_t o = 0; return g_pstMtdOps->pfnIoctl(f, MEMGETBADBLOCK, &o); }, EOPNOTSUPP},
    {"bad_block_query_past_end",FlashKind::Nand, "EE",   O_RDWR,   [](int f) { loff_t o = 8 * KIB; return g_pstMtdOps->pfnIoctl(f, MEMGETBADBLOCK, &o); }, EINVAL},
    {"unlock_on_nand",          FlashKind::Nand, "EE",   O_RDWR,   [](int f) { erase_info_user r = {0, 8 * KIB}; return g_pstMtdOps->pfnIoctl(f, MEMUNLOCK, &r); }, EOPNOTSUPP},
    {"unlock_past_end",         FlashKind::Nor,  "EE",   O_RDWR,   [](int f) { erase_info_user r = {0, 12 * KIB}; return g_pstMtdOps->pfnIoctl(f, MEMUNLOCK, &r); }, EINVAL},
    {"unknown_request",         FlashKind::Nor,  "EE",   O_RDWR,   [](int f) { int i = 0; return g_pstMtdOps->pfnIoctl(f, MEMGETREGIONCOUNT, &i); }, ENOTTY},
};

TEST_F(FlashModelTest, RefusesWhatFlashRefuses)
{
    for (const RefusalCase &stCase : s_astRefusals) {
        SCOPED_TRACE(stCase.pszName);
        FlashModel stFlash(stCase.eKind, Dev("mtd1"), stCase.pszBlocks, 4 * KIB, 512);
        std::string strBefore = stFlash.Contents(0, stFlash.Size());
        int iFd = g_pstMtdOps->pfnOpen(stFlash.PathC(), stCase.iOpenFlags, 0);
        ASSERT_GE(iFd, 0);
        errno = 0;
        EXPECT_EQ(-1, stCase.pfnRequest(iFd));
        EXPECT_EQ(stCase.iErrno, errno) << strerror(errno);
        EXPECT_EQ(strBefore, stFlash.Contents(0, stFlash.Size())) << "a refused request changed the flash";
        EXPECT_EQ(0, g_pstMtdOps->pfnClose(iFd));
    }
}

// A window meets its own end as a device meets its end: the same requests are refused with the
// same errno, and nothing spills into the cells on either side of it.
TEST_F(FlashModelTest, WindowRefusesAtItsOwnEnd)
{
    for (const RefusalCase &stCase : s_astRefusals) {
        SCOPED_TRACE(stCase.pszName);
        std::string strBlocks = stCase.pszBlocks;
        FlashModel stFlash(stCase.eKind, Dev("mtd0"), "E" + strBlocks + "E", 4 * KIB, 512);
        stFlash.AddWindow(Dev("mtd1"), 4 * KIB, (uint32_t)strBlocks.size() * 4 * KIB);
        std::string strBefore = stFlash.Contents(0, stFlash.Size());
        int iFd = g_pstMtdOps->pfnOpen(Dev("mtd1").c_str(), stCase.iOpenFlags, 0);
        ASSERT_GE(iFd, 0);
        errno = 0;
        EXPECT_EQ(-1, stCase.pfnRequest(iFd));
        EXPECT_EQ(stCase.iErrno, errno) << strerror(errno);
        EXPECT_EQ(strBefore, stFlash.Contents(0, stFlash.Size())) << "a refused request changed the flash";
        EXPECT_EQ(0u, stFlash.TotalErases());
        EXPECT_EQ(0, g_pstMtdOps->pfnClose(iFd));
    }
}

// The whole chip and its windows are one set of cells: what one path writes, another reads,
// and every request through a window lands at the window's offset.
TEST_F(FlashModelTest, WindowsShareTheChipsCells)
{
    FlashModel stFlash(FlashKind::Nor, Dev("mtd0"), "DDDDDDDD", 4 * KIB);
    stFlash.AddWindow(Dev("mtd1"), 0, 8 * KIB);
    stFlash.AddWindow(Dev("mtd4"), 16 * KIB, 8 * KIB);
    stFlash.LockAll();
    int iChip = g_pstMtdOps->pfnOpen(Dev("mtd0").c_str(), O_RDWR, 0);
    int iPart = g_pstMtdOps->pfnOpen(Dev("mtd4").c_str(), O_RDWR, 0);
    ASSERT_GE(iChip, 0);
    ASSERT_GE(iPart, 0);

    mtd_info_user stInfo;
    ASSERT_EQ(0, g_pstMtdOps->pfnIoctl(iPart, MEMGETINFO, &stInfo));
    EXPECT_EQ(8 * KIB, stInfo.size);
    EXPECT_EQ(4 * KIB, stInfo.erasesize);
    EXPECT_EQ((off_t)8 * KIB, g_pstMtdOps->pfnLseek(iPart, 0, SEEK_END));

    erase_info_user stRange = {4 * KIB, 4 * KIB};
    ASSERT_EQ(0, g_pstMtdOps->pfnIoctl(iPart, MEMUNLOCK, &stRange));
    EXPECT_EQ(20 * KIB, stFlash.LastUnlockStart());
    EXPECT_FALSE(stFlash.IsLocked(5));
    EXPECT_TRUE(stFlash.IsLocked(4));
    stRange = {0, 8 * KIB};
    ASSERT_EQ(0, g_pstMtdOps->pfnIoctl(iPart, MEMUNLOCK, &stRange));

    ASSERT_EQ(0, Erase(iPart, 0, 8 * KIB));
    EXPECT_EQ("DDDDEEDD", stFlash.BlockMap());
    EXPECT_EQ(1u, stFlash.EraseCount(4));
    EXPECT_EQ(3, WriteAt(iChip, 16 * KIB + 3, "abc"));
    EXPECT_EQ("abc", ReadAt(iPart, 3, 3));
    EXPECT_EQ(2, WriteAt(iPart, 8 * KIB - 2, "wxyz"));  // cut short at the window's end
    EXPECT_EQ("wx", stFlash.Contents(24 * KIB - 2, 2));
    EXPECT_EQ("DDDDWWDD", stFlash.BlockMap());
    EXPECT_EQ(0u, stFlash.RuleBreaks());
    g_pstMtdOps->pfnClose(iPart);
    g_pstMtdOps->pfnClose(iChip);
}

// A NAND window answers the bad-block query for its own offsets.
TEST_F(FlashModelTest, WindowBadBlockQueryIsRelative)
{
    FlashModel stFlash(FlashKind::Nand, Dev("mtd0"), "EEBE", 4 * KIB, 512);
    stFlash.AddWindow(Dev("mtd2"), 4 * KIB, 12 * KIB);
    int iFd = g_pstMtdOps->pfnOpen(Dev("mtd2").c_str(), O_RDWR, 0);
    loff_t llOffset = 0;
    EXPECT_EQ(0, g_pstMtdOps->pfnIoctl(iFd, MEMGETBADBLOCK, &llOffset));
    llOffset = 4 * KIB;
    EXPECT_EQ(1, g_pstMtdOps->pfnIoctl(iFd, MEMGETBADBLOCK, &llOffset));
    errno = 0;
    EXPECT_EQ(-1, WriteAt(iFd, 4 * KIB, std::string(512, 'x')));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(512, WriteAt(iFd, 8 * KIB, std::string(512, 'y')));
    EXPECT_EQ(std::string(512, 'y'), stFlash.Contents(12 * KIB, 512));
    g_pstMtdOps->pfnClose(iFd);
}

// The largest board: a 32 MiB NOR chip of 64 KiB blocks and its eleven partitions, each a
// window. A write through the whole chip at the kernel's offset reads back through its window.
TEST_F(FlashModelTest, LargestBoardChipAndPartitions)
{
    const struct {
        uint32_t ulOffset;
        uint32_t ulSize;
    } astParts[] = {
        {0x0, 0x60000},       {0x60000, 0x10000},   {0xa0000, 0x1d0000},  {0x270000, 0x300000},
        {0x570000, 0xe40000}, {0x14e0000, 0x200000}, {0x14c0000, 0x10000}, {0x14d0000, 0x10000},
        {0x16e0000, 0x20000}, {0x1700000, 0x300000}, {0x1a00000, 0x600000},
    };
    FlashModel stFlash(FlashKind::Nor, Dev("mtd0"), std::string(512, 'D'), 64 * KIB);
    ASSERT_EQ(0x2000000u, stFlash.Size());
    for (size_t i = 0; i < sizeof(astParts) / sizeof(astParts[0]); i++) {
        stFlash.AddWindow(Dev(("mtd" + std::to_string(i + 1)).c_str()), astParts[i].ulOffset, astParts[i].ulSize);
    }
    EXPECT_TRUE(FlashModel::IsModelled(Dev("mtd11")));
    EXPECT_FALSE(FlashModel::IsModelled(Dev("mtd12")));

    int iChip = g_pstMtdOps->pfnOpen(Dev("mtd0").c_str(), O_RDWR, 0);
    int iKernel = g_pstMtdOps->pfnOpen(Dev("mtd4").c_str(), O_RDWR, 0);
    ASSERT_EQ(0, Erase(iKernel, 0, 64 * KIB));
    EXPECT_EQ(6, WriteAt(iChip, 0x270000, "kernel"));
    EXPECT_EQ("kernel", ReadAt(iKernel, 0, 6));
    EXPECT_EQ(std::string(512, 'D').replace(0x27, 1, "W"), stFlash.BlockMap());
    g_pstMtdOps->pfnClose(iKernel);
    g_pstMtdOps->pfnClose(iChip);
}

// Paths are unique across every live model and window, and a window lies on whole blocks
// inside its chip.
TEST_F(FlashModelTest, WindowMisuseStopsTheTest)
{
    FlashModel stFlash(FlashKind::Nor, Dev("mtd0"), "EEEE", 4 * KIB);
    FlashModel stOther(FlashKind::Nor, Dev("mtd5"), "E", 4 * KIB);
    stFlash.AddWindow(Dev("mtd1"), 0, 4 * KIB);
    EXPECT_DEATH(stFlash.AddWindow(Dev("mtd5"), 0, 4 * KIB), "path already modelled");
    EXPECT_DEATH(stFlash.AddWindow(Dev("mtd1"), 4 * KIB, 4 * KIB), "path already modelled");
    EXPECT_DEATH(FlashModel(FlashKind::Nor, Dev("mtd1"), "E", 4 * KIB), "path already modelled");
    EXPECT_DEATH(stFlash.AddWindow(Dev("mtd2"), 12 * KIB, 8 * KIB), "window past the end");
    EXPECT_DEATH(stFlash.AddWindow(Dev("mtd2"), 512, 4 * KIB), "window not on erase blocks");
}

int OpenAndClose(const char *pszPath)
{
    int iFd = g_pstMtdOps->pfnOpen(pszPath, O_RDWR, 0);
    if (iFd >= 0) {
        g_pstMtdOps->pfnClose(iFd);
    }
    return iFd < 0 ? -1 : 0;
}

int GetInfo(const char *pszPath)
{
    int iFd = g_pstMtdOps->pfnOpen(pszPath, O_RDWR, 0);
    mtd_info_user stInfo;
    int iRet = g_pstMtdOps->pfnIoctl(iFd, MEMGETINFO, &stInfo);
    int iErr = errno;
    g_pstMtdOps->pfnClose(iFd);
    errno = iErr;
    return iRet;
}

int Unlock(const char *pszPath)
{
    int iFd = g_pstMtdOps->pfnOpen(pszPath, O_RDWR, 0);
    erase_info_user stRange = {0, 4 * KIB};
    int iRet = g_pstMtdOps->pfnIoctl(iFd, MEMUNLOCK, &stRange);
    int iErr = errno;
    g_pstMtdOps->pfnClose(iFd);
    errno = iErr;
    return iRet;
}

// A fault of one path: the chip's own ("") or its window "mtd1".
struct PathFaultCase {
    const char *pszName;
    void (*pfnFault)(FlashModel &stFlash, const std::string &strWindow);
    const char *pszTried;  // the device tried
    int (*pfnRequest)(const char *pszPath);
    int iErrno;            // 0: the request succeeds
};

const PathFaultCase s_astPathFaults[] = {
    {"open_of_chip",           [](FlashModel &f, const std::string &) { f.FailOpen(ENODEV); },     "mtd0", OpenAndClose, ENODEV},
    {"open_of_chip_not_window",[](FlashModel &f, const std::string &) { f.FailOpen(ENODEV); },     "mtd1", OpenAndClose, 0},
    {"open_of_window",         [](FlashModel &f, const std::string &w) { f.FailOpen(EACCES, w); }, "mtd1", OpenAndClose, EACCES},
    {"open_of_window_not_chip",[](FlashModel &f, const std::string &w) { f.FailOpen(EACCES, w); }, "mtd0", OpenAndClose, 0},
    {"open_fault_lifted",      [](FlashModel &f, const std::string &) { f.FailOpen(ENODEV); f.FailOpen(0); }, "mtd0", OpenAndClose, 0},
    {"info_of_chip",           [](FlashModel &f, const std::string &) { f.FailGetInfo(EIO); },     "mtd0", GetInfo, EIO},
    {"info_of_window",         [](FlashModel &f, const std::string &w) { f.FailGetInfo(EIO, w); }, "mtd1", GetInfo, EIO},
    {"info_of_window_not_chip",[](FlashModel &f, const std::string &w) { f.FailGetInfo(EIO, w); }, "mtd0", GetInfo, 0},
    {"unlock_of_chip",         [](FlashModel &f, const std::string &) { f.FailUnlock(EROFS); },    "mtd0", Unlock, EROFS},
    {"unlock_of_window",       [](FlashModel &f, const std::string &w) { f.FailUnlock(EIO, w); },  "mtd1", Unlock, EIO},
    {"unlock_of_chip_not_window",[](FlashModel &f, const std::string &) { f.FailUnlock(EROFS); },  "mtd1", Unlock, 0},
};

// Each fault hits the path it was set on and no other; a failed unlock is still counted and
// leaves the blocks locked.
TEST_F(FlashModelTest, PathFaults)
{
    for (const PathFaultCase &stCase : s_astPathFaults) {
        SCOPED_TRACE(stCase.pszName);
        FlashModel stFlash(FlashKind::Nor, Dev("mtd0"), "DDDD", 4 * KIB);
        stFlash.AddWindow(Dev("mtd1"), 8 * KIB, 8 * KIB);
        stFlash.LockAll();
        stCase.pfnFault(stFlash, Dev("mtd1"));
        errno = 0;
        int iRet = stCase.pfnRequest(Dev(stCase.pszTried).c_str());
        if (stCase.iErrno == 0) {
            EXPECT_EQ(0, iRet) << strerror(errno);
        } else {
            EXPECT_EQ(-1, iRet);
            EXPECT_EQ(stCase.iErrno, errno) << strerror(errno);
        }
        if (stCase.pfnRequest == Unlock) {
            EXPECT_EQ(1u, stFlash.UnlockCalls());
            EXPECT_EQ(stCase.iErrno != 0, stFlash.IsLocked(stFlash.LastUnlockStart() / (4 * KIB)));
        }
    }
}

struct WriteFaultCase {
    const char *pszName;
    FlashKind eKind;
    uint32_t ulFailAt;     // on the model
    const char *pszPath;   // written through: the chip "mtd0" or its window "mtd1" at 4 KiB
    uint32_t ulWriteAt;    // on that path
    uint32_t ulProgrammed; // bytes of the write that reach the cells
};

const WriteFaultCase s_astWriteFaults[] = {
    // name                     kind             fail at        path    write at  programmed
    {"nor_stops_at_the_byte",   FlashKind::Nor,  100,           "mtd0", 0,        100},
    {"nor_first_byte",          FlashKind::Nor,  0,             "mtd0", 0,        0},
    {"nor_last_byte",           FlashKind::Nor,  2047,          "mtd0", 0,        2047},
    {"nand_stops_at_the_page",  FlashKind::Nand, 2 * 512 + 100, "mtd0", 0,        2 * 512},
    {"nand_on_a_page_start",    FlashKind::Nand, 3 * 512,       "mtd0", 0,        3 * 512},
    {"through_a_window",        FlashKind::Nand, 4 * KIB + 700, "mtd1", 0,        512},
    {"window_offset_is_model",  FlashKind::Nor,  4 * KIB + 10,  "mtd1", 8,        2},
};

// A write over the faulty offset programs what lies before it and fails; a write that misses
// it, and the same write once the fault is used up, succeed.
TEST_F(FlashModelTest, WriteFailsPartWay)
{
    const std::string strData = std::string(2048, '\x3C');
    for (const WriteFaultCase &stCase : s_astWriteFaults) {
        SCOPED_TRACE(stCase.pszName);
        FlashModel stFlash(stCase.eKind, Dev("mtd0"), "EEEE", 4 * KIB, 512);
        stFlash.AddWindow(Dev("mtd1"), 4 * KIB, 8 * KIB);
        uint32_t ulBase = std::string(stCase.pszPath) == "mtd1" ? 4 * KIB : 0;
        uint32_t ulAt = ulBase + stCase.ulWriteAt;
        stFlash.FailWriteAt(stCase.ulFailAt, 1, ENOSPC);
        int iFd = g_pstMtdOps->pfnOpen(Dev(stCase.pszPath).c_str(), O_RDWR, 0);

        EXPECT_EQ(512, WriteAt(iFd, 8 * KIB - ulBase, strData.substr(0, 512))) << "a write that misses the offset";
        errno = 0;
        EXPECT_EQ(-1, WriteAt(iFd, stCase.ulWriteAt, strData));
        EXPECT_EQ(ENOSPC, errno);
        EXPECT_EQ(strData.substr(0, stCase.ulProgrammed), stFlash.Contents(ulAt, stCase.ulProgrammed));
        EXPECT_EQ(std::string(2048 - stCase.ulProgrammed, '\xFF'),
                  stFlash.Contents(ulAt + stCase.ulProgrammed, 2048 - stCase.ulProgrammed));
        EXPECT_EQ(1u, stFlash.InjectedWriteFailures());

        // The fault is used up; NAND pages already programmed would refuse a second program.
        size_t ulRest = 2048 - stCase.ulProgrammed;
        EXPECT_EQ((ssize_t)ulRest, WriteAt(iFd, stCase.ulWriteAt + stCase.ulProgrammed, strData.substr(0, ulRest)));
        EXPECT_EQ(strData, stFlash.Contents(ulAt, 2048));
        g_pstMtdOps->pfnClose(iFd);
    }
}

// The remaining failures live with the cells: a forked child uses them up, and the parent sees
// the count and a write that succeeds again.
TEST_F(FlashModelTest, WriteFaultsAreSharedWithAChild)
{
    FlashModel stFlash(FlashKind::Nor, Dev("mtd0"), "E", 4 * KIB);
    stFlash.FailWriteAt(10, 2);
    int iFd = g_pstMtdOps->pfnOpen(stFlash.PathC(), O_RDWR, 0);
    EXPECT_EXIT(
        {
            bool bBothFailed = WriteAt(iFd, 0, "0123456789abc") == -1 && errno == EIO &&
                               WriteAt(iFd, 8, "89abc") == -1 && errno == EIO;
            exit(bBothFailed ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(2u, stFlash.InjectedWriteFailures());
    EXPECT_EQ("0123456789\xFF", stFlash.Contents(0, 11));
    EXPECT_EQ(3, WriteAt(iFd, 10, "abc"));
    EXPECT_EQ("0123456789abc", stFlash.Contents(0, 13));
    g_pstMtdOps->pfnClose(iFd);
}

// Erase sets whole blocks to 0xFF and leaves its neighbours alone.
TEST_F(FlashModelTest, EraseSetsBlocksToOnes)
{
    FlashModel stFlash(FlashKind::Nor, Dev("mtd0"), "DDD", 4 * KIB);
    int iFd = g_pstMtdOps->pfnOpen(stFlash.PathC(), O_RDWR, 0);
    ASSERT_EQ(0, Erase(iFd, 4 * KIB, 4 * KIB));
    EXPECT_EQ("DED", stFlash.BlockMap());
    EXPECT_EQ(1u, stFlash.EraseCount(1));
    EXPECT_EQ(0u, stFlash.EraseCount(0));
    g_pstMtdOps->pfnClose(iFd);
}

// A NOR write can only clear bits: without an erase the data does not read back, and the
// model counts the bytes that needed a bit set.
TEST_F(FlashModelTest, NorWriteOnlyClearsBits)
{
    FlashModel stFlash(FlashKind::Nor, Dev("mtd0"), "E", 4 * KIB);
    int iFd = g_pstMtdOps->pfnOpen(stFlash.PathC(), O_RDWR, 0);
    ASSERT_EQ(1, WriteAt(iFd, 10, "\xF0"));
    EXPECT_EQ(0u, stFlash.RuleBreaks());
    ASSERT_EQ(1, WriteAt(iFd, 10, "\x0F"));  // reported as written, as the chip does
    EXPECT_EQ(std::string(1, '\0'), ReadAt(iFd, 10, 1));
    EXPECT_EQ(1u, stFlash.RuleBreaks());

    ASSERT_EQ(0, Erase(iFd, 0, 4 * KIB));
    ASSERT_EQ(1, WriteAt(iFd, 10, "\x0F"));
    EXPECT_EQ("\x0F", ReadAt(iFd, 10, 1));
    g_pstMtdOps->pfnClose(iFd);
}

// A NAND page is programmed once between erases; the erase makes it programmable again.
TEST_F(FlashModelTest, NandPageProgrammedOncePerErase)
{
    FlashModel stFlash(FlashKind::Nand, Dev("mtd2"), "E", 4 * KIB, 512);
    int iFd = g_pstMtdOps->pfnOpen(stFlash.PathC(), O_RDWR, 0);
    std::string strPage(512, 'a');
    ASSERT_EQ(512, WriteAt(iFd, 512, strPage));
    errno = 0;
    EXPECT_EQ(-1, WriteAt(iFd, 512, std::string(512, 'b')));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(strPage, ReadAt(iFd, 512, 512));
    ASSERT_EQ(0, Erase(iFd, 0, 4 * KIB));
    EXPECT_EQ(512, WriteAt(iFd, 512, std::string(512, 'b')));
    g_pstMtdOps->pfnClose(iFd);
}

// At the end of the device: a write that reaches past it is cut short, a read there returns 0.
TEST_F(FlashModelTest, EndOfDeviceCutsShort)
{
    FlashModel stFlash(FlashKind::Nor, Dev("mtd0"), "EE", 4 * KIB);
    int iFd = g_pstMtdOps->pfnOpen(stFlash.PathC(), O_RDWR, 0);
    EXPECT_EQ(4, WriteAt(iFd, 8 * KIB - 4, "abcdefgh"));
    EXPECT_EQ("", ReadAt(iFd, 8 * KIB, 16));
    EXPECT_EQ("abcd", ReadAt(iFd, 8 * KIB - 4, 16));
    EXPECT_EQ((off_t)8 * KIB, g_pstMtdOps->pfnLseek(iFd, 0, SEEK_END));
    g_pstMtdOps->pfnClose(iFd);
}

// The information record, the bad-block answers and the character-device status.
TEST_F(FlashModelTest, ReportsGeometryAndBadBlocks)
{
    FlashModel stFlash(FlashKind::Nand, Dev("mtd3"), "DBDD", 128 * KIB, 2048);
    int iFd = g_pstMtdOps->pfnOpen(stFlash.PathC(), O_RDWR, 0);
    mtd_info_user stInfo;
    ASSERT_EQ(0, g_pstMtdOps->pfnIoctl(iFd, MEMGETINFO, &stInfo));
    EXPECT_EQ(MTD_NANDFLASH, stInfo.type);
    EXPECT_EQ(512 * KIB, stInfo.size);
    EXPECT_EQ(128 * KIB, stInfo.erasesize);
    EXPECT_EQ(2048u, stInfo.writesize);
    loff_t llOffset = 128 * KIB;
    EXPECT_EQ(1, g_pstMtdOps->pfnIoctl(iFd, MEMGETBADBLOCK, &llOffset));
    llOffset = 256 * KIB;
    EXPECT_EQ(0, g_pstMtdOps->pfnIoctl(iFd, MEMGETBADBLOCK, &llOffset));
    struct stat stStat;
    ASSERT_EQ(0, g_pstMtdOps->pfnFstat(iFd, &stStat));
    EXPECT_TRUE(S_ISCHR(stStat.st_mode));
    g_pstMtdOps->pfnClose(iFd);
}

// MEMUNLOCK lifts the lock of the blocks it covers; the recovery request answers as chosen.
TEST_F(FlashModelTest, UnlockAndRecoveryRequests)
{
    FlashModel stFlash(FlashKind::Nor, Dev("mtd0"), "DDDD", 4 * KIB);
    stFlash.LockAll();
    int iFd = g_pstMtdOps->pfnOpen(stFlash.PathC(), O_RDWR, 0);
    errno = 0;
    EXPECT_EQ(-1, Erase(iFd, 0, 4 * KIB));
    EXPECT_EQ(EROFS, errno);
    erase_info_user stRange = {0, 8 * KIB};
    ASSERT_EQ(0, g_pstMtdOps->pfnIoctl(iFd, MEMUNLOCK, &stRange));
    EXPECT_EQ(1u, stFlash.UnlockCalls());
    EXPECT_EQ(8 * KIB, stFlash.LastUnlockLength());
    EXPECT_FALSE(stFlash.IsLocked(1));
    EXPECT_TRUE(stFlash.IsLocked(2));
    EXPECT_EQ(0, Erase(iFd, 0, 8 * KIB));

    MtdRecoverArg stArg = {0, 0};
    EXPECT_EQ(0, g_pstMtdOps->pfnIoctl(iFd, MTD_REQ_RECOVER, &stArg));
    stFlash.SetRecoverErrno(EIO);
    EXPECT_EQ(-1, g_pstMtdOps->pfnIoctl(iFd, MTD_REQ_RECOVER, &stArg));
    EXPECT_EQ(2u, stFlash.RecoverCalls());
    EXPECT_EQ(0u, stFlash.LastRecoverArg());
    g_pstMtdOps->pfnClose(iFd);
}

// Faults on demand: one block that never erases, one bit that reads back wrong.
TEST_F(FlashModelTest, InjectedFaults)
{
    FlashModel stFlash(FlashKind::Nor, Dev("mtd0"), "DDDD", 4 * KIB);
    stFlash.RefuseEraseAt(2);
    stFlash.FlipBitOnRead(5, 0x80);
    int iFd = g_pstMtdOps->pfnOpen(stFlash.PathC(), O_RDWR, 0);
    errno = 0;
    EXPECT_EQ(-1, Erase(iFd, 0, 16 * KIB));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ("EEDD", stFlash.BlockMap());  // the blocks before the refused one are erased
    EXPECT_EQ(std::string("\xFF\x7F\xFF", 3), ReadAt(iFd, 4, 3));
    EXPECT_EQ(std::string(3, '\xFF'), stFlash.Contents(4, 3));  // only the read-back is wrong
    g_pstMtdOps->pfnClose(iFd);
}

// Paths the model does not know are real files; the kernel's table comes back with the model.
TEST_F(FlashModelTest, OtherPathsReachTheKernel)
{
    std::string strFile = m_stRoot.WriteFile("/tmp/image.bin", "hello");
    {
        FlashModel stFlash(FlashKind::Nor, Dev("mtd0"), "E", 4 * KIB);
        int iFd = g_pstMtdOps->pfnOpen(strFile.c_str(), O_RDONLY, 0);
        ASSERT_GE(iFd, 0);
        EXPECT_EQ("hello", ReadAt(iFd, 0, 16));
        struct stat stStat;
        ASSERT_EQ(0, g_pstMtdOps->pfnFstat(iFd, &stStat));
        EXPECT_TRUE(S_ISREG(stStat.st_mode));
        int i = 0;
        EXPECT_EQ(-1, g_pstMtdOps->pfnIoctl(iFd, MEMGETINFO, &i));
        g_pstMtdOps->pfnClose(iFd);
    }
    EXPECT_EQ(&g_stRealMtdOps, g_pstMtdOps);
}

}  // namespace
