// The flash writer: which commands it runs for each board kind and device, how it retries, and
// what it reports. The runner double answers the commands with scripted results, so these cases
// look at the writer alone; the full-update tests run the same commands against the flash model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash/board.h"
#include "flash/flash_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/runner_double.h"
#include "tests/support/sysctl_double.h"
#include "tests/support/temp_root.h"

namespace {

// Device-form command prefixes, as the scripts name them (the root is added by the test).
const char ERASE[] = "/tmp/busybox flash_eraseall";
const char FLASHCP[] = "/tmp/busybox flashcp";
const char NANDWRITE[] = "/usr/sbin/nandwrite";

struct ScriptLine {
    const char *pszPrefix;
    std::vector<int> aiResults;
};

struct WriterCase {
    const char *pszName;
    u32 ulKey;
    u32 ulKind;
    const char *pszDev;
    u32 ulLength;
    std::vector<ScriptLine> astScripts;
    std::vector<std::string> astrLines;  // the commands run, in device form
    int iResult;
    int iSleeps;
    std::string strConsole;  // empty: not compared
};

const std::vector<int> TEN_FAILURES(10, 1);

const std::string NOR_CP = "/tmp/busybox flashcp -g 4096 -l 1024 -o 458752 /tmp/Program.bin /dev/mtd0";
const std::string ERASE4 = "/tmp/busybox flash_eraseall /dev/mtd4";
const std::string WRITE4 = "/usr/sbin/nandwrite -p /dev/mtd4 -g 4096 -l 1024 -m /tmp/Program.bin";

std::vector<std::string> Repeat(const std::vector<std::string> &astrLines, int iTimes)
{
    std::vector<std::string> astrAll;
    for (int i = 0; i < iTimes; i++) {
        astrAll.insert(astrAll.end(), astrLines.begin(), astrLines.end());
    }
    return astrAll;
}

const WriterCase s_astCases[] = {
    {"nor_flashcp_third_try", 3, FLASH_KIND_NOR, "/dev/mtd4", 1024, {{FLASHCP, {1, 1, 0}}},
     Repeat({NOR_CP}, 3), 0, 2,
     "Begin write flash, mtd:/dev/mtd4\n" + NOR_CP + "\nNOR flash write failed[0] error [1]\n"
     "NOR flash write failed[1] error [1]\nWrite flash over.\n"},
    {"nor_ten_failures", 3, FLASH_KIND_NOR, "/dev/mtd5", 1024, {{FLASHCP, TEN_FAILURES}},
     Repeat({NOR_CP}, 10), -1, 9, ""},
    {"nor_config_erase_retried", 3, FLASH_KIND_NOR, "/dev/mtd3", 1024, {{ERASE, {2, 2, 2, 0}}},
     Repeat({"/tmp/busybox flash_eraseall /dev/mtd3"}, 4), 0, 3, ""},
    {"nor_config_erase_ten_failures", 3, FLASH_KIND_NOR, "/dev/mtd3", 0, {{ERASE, TEN_FAILURES}},
     Repeat({"/tmp/busybox flash_eraseall /dev/mtd3"}, 10), -1, 9, ""},
    {"nand_config_erase_only", 0, FLASH_KIND_NAND, "/dev/mtd3", 1024, {{ERASE, {0}}},
     {"/tmp/busybox flash_eraseall /dev/mtd3"}, 0, 0,
     "Begin write flash, mtd:/dev/mtd3\n/tmp/busybox flash_eraseall /dev/mtd3\nWrite flash over.\n"},
    {"nand_kernel_p_form", 0, FLASH_KIND_NAND, "/dev/mtd4", 1024, {{ERASE, {0}}, {NANDWRITE, {0}}},
     {ERASE4, WRITE4}, 0, 0,
     "Begin write flash, mtd:/dev/mtd4\n" + ERASE4 + "\n" + WRITE4 + "\nWrite flash over.\n"},
    {"nand_uboot_p_form", 0, FLASH_KIND_NAND, "/dev/mtd1", 1024, {{ERASE, {0}}, {NANDWRITE, {0}}},
     {"/tmp/busybox flash_eraseall /dev/mtd1", "/usr/sbin/nandwrite -p /dev/mtd1 -g 4096 -l 1024 -m /tmp/Program.bin"},
     0, 0, ""},
    {"nand_program_o_form", 0, FLASH_KIND_NAND, "/dev/mtd5", 1024, {{ERASE, {0}}, {NANDWRITE, {0}}},
     {"/tmp/busybox flash_eraseall /dev/mtd5", "/usr/sbin/nandwrite -o /dev/mtd5 -g 4096 -l 1024 -m /tmp/Program.bin"},
     0, 0, ""},
    {"nand_web_o_form", 0, FLASH_KIND_NAND, "/dev/mtd6", 1024, {{ERASE, {0}}, {NANDWRITE, {0}}},
     {"/tmp/busybox flash_eraseall /dev/mtd6", "/usr/sbin/nandwrite -o /dev/mtd6 -g 4096 -l 1024 -m /tmp/Program.bin"},
     0, 0, ""},
    // Key 1 has no web slot: its /dev/mtd6 is an ordinary partition and takes the "-p" form.
    {"slot_without_path_never_matches", 1, FLASH_KIND_NAND, "/dev/mtd6", 1024, {{ERASE, {0}}, {NANDWRITE, {0}}},
     {"/tmp/busybox flash_eraseall /dev/mtd6", "/usr/sbin/nandwrite -p /dev/mtd6 -g 4096 -l 1024 -m /tmp/Program.bin"},
     0, 0, ""},
    {"kind_0_takes_nand", 0, 0, "/dev/mtd4", 1024, {{ERASE, {0}}, {NANDWRITE, {0}}}, {ERASE4, WRITE4}, 0, 0, ""},
    {"kind_3_takes_nand", 0, 3, "/dev/mtd4", 1024, {{ERASE, {0}}, {NANDWRITE, {0}}}, {ERASE4, WRITE4}, 0, 0, ""},
    // Every NAND try erases afresh: a page is programmed once per erase.
    {"nand_write_third_try", 0, FLASH_KIND_NAND, "/dev/mtd4", 1024,
     {{ERASE, {0, 0, 0}}, {NANDWRITE, {1, 1, 0}}}, Repeat({ERASE4, WRITE4}, 3), 0, 2,
     "Begin write flash, mtd:/dev/mtd4\n" + ERASE4 + "\n" + WRITE4 +
     "\nNAND flash write failed[0].\nNAND flash write failed[1].\nWrite flash over.\n"},
    {"nand_ten_failures", 0, FLASH_KIND_NAND, "/dev/mtd4", 1024,
     {{ERASE, std::vector<int>(10, 0)}, {NANDWRITE, TEN_FAILURES}}, Repeat({ERASE4, WRITE4}, 10), -1, 9, ""},
    {"nand_erase_fails", 0, FLASH_KIND_NAND, "/dev/mtd4", 1024, {{ERASE, {5}}}, {ERASE4}, 5, 0,
     "Begin write flash, mtd:/dev/mtd4\n" + ERASE4 + "\nErase flash failed.\n"},
    {"nand_re_erase_fails", 0, FLASH_KIND_NAND, "/dev/mtd4", 1024, {{ERASE, {0, 7}}, {NANDWRITE, {1}}},
     {ERASE4, WRITE4, ERASE4}, 7, 1,
     "Begin write flash, mtd:/dev/mtd4\n" + ERASE4 + "\n" + WRITE4 +
     "\nNAND flash write failed[0].\nErase flash failed.\n"},
    // flashcp would take a length of 0 for the whole package.
    {"empty_image_refused", 3, FLASH_KIND_NOR, "/dev/mtd4", 0, {}, {}, -1, 0,
     "Begin write flash, mtd:/dev/mtd4\nempty image for /dev/mtd4: nothing written\n"},
};

std::string Without(std::string strText, const std::string &strPrefix)
{
    for (size_t ulPos; (ulPos = strText.find(strPrefix)) != std::string::npos;) {
        strText.erase(ulPos, strPrefix.size());
    }
    return strText;
}

class FlashWriterTest : public ::testing::Test {
protected:
    void SetUp() override { m_pstSavedBoard = g_pstBoard; }
    void TearDown() override { g_pstBoard = m_pstSavedBoard; }

    int SleepCount() const
    {
        int iCount = 0;
        for (const std::string &strCall : m_stSysCtl.Calls()) {
            iCount += strCall == "sleep 1" ? 1 : 0;
        }
        return iCount;
    }

    TempRoot m_stRoot;
    SysCtlDouble m_stSysCtl;
    BoardDesc *m_pstSavedBoard = nullptr;
};

TEST_F(FlashWriterTest, CommandsRetriesAndMessages)
{
    std::string strPkg = m_stRoot.Path("/tmp/Program.bin");
    for (const WriterCase &stCase : s_astCases) {
        SCOPED_TRACE(stCase.pszName);
        ASSERT_EQ(0, UPDATE_InitBoardDescByKey(stCase.ulKey, &g_pstBoard));
        RunnerDouble stRunner;
        for (const ScriptLine &stScript : stCase.astScripts) {
            stRunner.Script(m_stRoot.Dir() + stScript.pszPrefix, stScript.aiResults);
        }
        m_stSysCtl.Clear();
        LogCapture stLog;
        testing::internal::CaptureStdout();
        int iRet = UPDATE_WriteFlash(stCase.pszDev, strPkg.c_str(), stCase.ulKind, 4096, stCase.ulLength, 0x70000);
        std::string strConsole = Without(testing::internal::GetCapturedStdout(), m_stRoot.Dir());
        EXPECT_EQ(iRet, stCase.iResult);
        EXPECT_EQ(stRunner.LinesWithout(m_stRoot.Dir()), stCase.astrLines);
        EXPECT_EQ(SleepCount(), stCase.iSleeps);
        if (!stCase.strConsole.empty()) {
            EXPECT_EQ(strConsole, stCase.strConsole);
        }
        if (stCase.iResult == -1 && stCase.ulLength != 0) {
            bool bNor = stCase.ulKind == FLASH_KIND_NOR;
            EXPECT_NE(strConsole.find(bNor ? "NOR flash write final failed.\n" : "NAND flash write final failed.\n"),
                      std::string::npos);
        }
    }
}

TEST_F(FlashWriterTest, FailedEraseIsLoggedWithItsResult)
{
    ASSERT_EQ(0, UPDATE_InitBoardDescByKey(0, &g_pstBoard));
    RunnerDouble stRunner;
    stRunner.Script(m_stRoot.Dir() + ERASE, {5});
    LogCapture stLog;
    testing::internal::CaptureStdout();
    EXPECT_EQ(5, UPDATE_WriteFlash("/dev/mtd4", m_stRoot.Path("/tmp/Program.bin").c_str(), FLASH_KIND_NAND, 4096, 10, 0));
    std::string strConsole = testing::internal::GetCapturedStdout();
    EXPECT_EQ(strConsole.find("Erase flash failed, err=5"), std::string::npos) << "log only";
    std::string strLog = stLog.Text();
    size_t ulErr = strLog.find("]Erase flash failed, err=5\n");
    ASSERT_NE(ulErr, std::string::npos);
    EXPECT_NE(strLog.find("]Erase flash failed.\n", ulErr), std::string::npos);
}

// A package path of 64 characters or more cannot be one word of a flash command: every try fails
// in the runner before anything starts.
TEST_F(FlashWriterTest, OverlongPackagePathFailsEveryTry)
{
    ASSERT_EQ(0, UPDATE_InitBoardDescByKey(3, &g_pstBoard));
    RunnerDouble stRunner;
    std::string strPkg = "/tmp/" + std::string(60, 'p') + "/Program.bin";
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, UPDATE_WriteFlash("/dev/mtd4", strPkg.c_str(), FLASH_KIND_NOR, 4096, 1024, 0x70000));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(stRunner.Lines().empty());
    EXPECT_EQ(SleepCount(), 9);
}

TEST(FlashWriterCommands, DeviceDefaultsGiveTheDevicesOwnCommands)
{
    ASSERT_EQ(g_pstPaths, &g_stDefaultPaths);
    char szCmd[512];
    UPDATE_BuildEraseCmd(szCmd, sizeof(szCmd), "/dev/mtd4");
    EXPECT_STREQ(szCmd, "/tmp/busybox flash_eraseall /dev/mtd4");
    UPDATE_BuildFlashcpCmd(szCmd, sizeof(szCmd), "/tmp/Program.bin", 4096, 1024, 0x70000);
    EXPECT_STREQ(szCmd, "/tmp/busybox flashcp -g 4096 -l 1024 -o 458752 /tmp/Program.bin /dev/mtd0");
    UPDATE_BuildNandwriteCmd(szCmd, sizeof(szCmd), true, "/dev/mtd5", "/tmp/Program.bin", 4294967295u, 7);
    EXPECT_STREQ(szCmd, "/usr/sbin/nandwrite -o /dev/mtd5 -g 4294967295 -l 7 -m /tmp/Program.bin");
}

}  // namespace
