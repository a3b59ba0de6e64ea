// flash_eraseall against the flash model, and against real files for the paths that are not
// MTD devices.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "flash/flash_tools.h"
#include "tests/support/applet_args.h"
#include "tests/support/flash_model.h"
#include "tests/support/temp_root.h"

namespace {

const uint32_t KIB = 1024;

class FlashEraseallTest : public ::testing::Test {
protected:
    TempRoot m_stRoot;
    std::string Dev() const { return m_stRoot.Path("/dev/mtd3"); }

    std::string RunCaptured(const std::string &strDev, int *piRet)
    {
        AppletArgs stArgs({"flash_eraseall", strDev});
        ::testing::internal::CaptureStdout();
        *piRet = flash_eraseall(stArgs.Argc(), stArgs.Argv());
        return ::testing::internal::GetCapturedStdout();
    }
};

// A factory-bad NAND block is reported on standard output and left alone; every other block is
// erased, with a progress line before each erase and a closing one at 100%.
TEST_F(FlashEraseallTest, NandSkipsBadSecondBlock)
{
    // One letter per 128 KiB block: 'D' old data, 'B' factory-bad.
    FlashModel stFlash(FlashKind::Nand, Dev(), "DBDD", 128 * KIB, 2048);
    int iRet = -1;
    std::string strOut = RunCaptured(Dev(), &iRet);
    EXPECT_EQ(0, iRet);
    EXPECT_EQ("EBEE", stFlash.BlockMap());
    EXPECT_EQ(0u, stFlash.EraseCount(1));
    EXPECT_EQ(3u, stFlash.TotalErases());
    EXPECT_EQ("\rErasing 128 Kibyte @ 0 -  0% complete."
              "update: \nSkipping bad block at 0x00020000\n"
              "\rErasing 128 Kibyte @ 40000 - 50% complete."
              "\rErasing 128 Kibyte @ 60000 - 75% complete."
              "\rErasing 128 Kibyte @ 80000 - 100% complete.\n",
              strOut);
}

// NOR has no bad-block query: it is asked once, then every block is erased without a notice.
TEST_F(FlashEraseallTest, NorWithoutBadBlockQueryErasesAll)
{
    FlashModel stFlash(FlashKind::Nor, Dev(), "DDDD", 64 * KIB);
    int iRet = -1;
    std::string strOut = RunCaptured(Dev(), &iRet);
    EXPECT_EQ(0, iRet);
    EXPECT_EQ("EEEE", stFlash.BlockMap());
    EXPECT_EQ(1u, stFlash.BadBlockQueries());
    EXPECT_EQ(std::string::npos, strOut.find("Skipping"));
    EXPECT_EQ("\rErasing 64 Kibyte @ 0 -  0% complete."
              "\rErasing 64 Kibyte @ 10000 - 25% complete."
              "\rErasing 64 Kibyte @ 20000 - 50% complete."
              "\rErasing 64 Kibyte @ 30000 - 75% complete."
              "\rErasing 64 Kibyte @ 40000 - 100% complete.\n",
              strOut);
}

// The percentage stays right on a device past 42 MB, where start * 100 no longer fits 32 bits.
TEST(FlashEraseallProgress, LargeDevicePercentage)
{
    mtd_info_user stInfo = {};
    stInfo.size = 128u * 1024 * 1024;
    stInfo.erasesize = 128 * KIB;
    erase_info_user stErase = {96u * 1024 * 1024, 128 * KIB};
    ::testing::internal::CaptureStdout();
    flash_eraseall_Progress(&stInfo, &stErase);
    EXPECT_EQ("\rErasing 128 Kibyte @ 6000000 - 75% complete.", ::testing::internal::GetCapturedStdout());
}

struct EraseFailCase {
    const char *pszName;
    FlashKind eKind;
    void (*pfnSetup)(FlashModel &stFlash);  // faults; null for none
    const char *pszStderr;                  // a regular expression
    const char *pszMap;                     // after the run
};

const EraseFailCase s_astFails[] = {
    {"erase_refused_in_the_middle", FlashKind::Nor, [](FlashModel &f) { f.RefuseEraseAt(2); },
     "^update: ioctl 0x40084d02 failed \\(error Input/output error\\)\n$", "EEDD"},
    {"nand_without_bad_block_query", FlashKind::Nand, [](FlashModel &f) { f.FailBadBlockQuery(EOPNOTSUPP); },
     "^update: bad block check not available\n$", "DDDD"},
    {"bad_block_query_fails", FlashKind::Nand, [](FlashModel &f) { f.FailBadBlockQuery(EIO); },
     "^update: MEMGETBADBLOCK error \\(error Input/output error\\)\n$", "DDDD"},
    {"zero_erase_size", FlashKind::Nand, [](FlashModel &f) { f.ReportGeometry(256 * KIB, 0); },
     "^update: .*/dev/mtd3 reports size 262144 and erase block size 0\n$", "DDDD"},
    {"zero_size", FlashKind::Nor, [](FlashModel &f) { f.ReportGeometry(0, 64 * KIB); },
     "^update: .*/dev/mtd3 reports size 0 and erase block size 65536\n$", "DDDD"},
};

// Each failure prints one message on standard error and ends with status 1; the blocks erased
// before it stay erased.
TEST_F(FlashEraseallTest, FailuresExitWithStatusOne)
{
    for (const EraseFailCase &stCase : s_astFails) {
        SCOPED_TRACE(stCase.pszName);
        FlashModel stFlash(stCase.eKind, Dev(), "DDDD", 64 * KIB, 2048);
        stCase.pfnSetup(stFlash);
        AppletArgs stArgs({"flash_eraseall", Dev()});
        EXPECT_EXIT(flash_eraseall(stArgs.Argc(), stArgs.Argv()), ::testing::ExitedWithCode(1), stCase.pszStderr);
        EXPECT_EQ(stCase.pszMap, stFlash.BlockMap());
    }
}

// Paths that are no MTD device reach the kernel: a regular file is refused before any request,
// a character device that is not MTD fails its first request, a missing operand fails the open.
TEST_F(FlashEraseallTest, NonMtdPathsExitWithStatusOne)
{
    FlashModel stFlash(FlashKind::Nor, Dev(), "DDDD", 64 * KIB);
    std::string strFile = m_stRoot.WriteFile("/tmp/regular.bin", std::string(4096, 'x'));
    {
        AppletArgs stArgs({"flash_eraseall", strFile});
        EXPECT_EXIT(flash_eraseall(stArgs.Argc(), stArgs.Argv()), ::testing::ExitedWithCode(1),
                    "^update: /tmp/ut\\.[^ ]*/tmp/regular\\.bin: not a char device\n$");
        EXPECT_EQ(std::string(4096, 'x'), m_stRoot.ReadFile("/tmp/regular.bin"));
    }
    {
        // The kernel answers ENOTTY; a user-mode emulator that does not know the request, ENOSYS.
        AppletArgs stArgs({"flash_eraseall", "/dev/null"});
        EXPECT_EXIT(flash_eraseall(stArgs.Argc(), stArgs.Argv()), ::testing::ExitedWithCode(1),
                    "^update: ioctl 0x80204d01 failed \\(error (Inappropriate ioctl for device|Function not implemented)\\)\n$");
    }
    {
        AppletArgs stArgs({"flash_eraseall"});
        EXPECT_EXIT(flash_eraseall(stArgs.Argc(), stArgs.Argv()), ::testing::ExitedWithCode(1),
                    "^update: can't open '' \\(error No such file or directory\\)\n$");
    }
    EXPECT_EQ(0u, stFlash.TotalErases());
}

}  // namespace
