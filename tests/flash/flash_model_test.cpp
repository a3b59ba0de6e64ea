// The flash model must refuse what flash refuses, or the tool tests prove nothing.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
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
