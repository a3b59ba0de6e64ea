// The process-runner double: it records what the program starts, answers with scripted results,
// runs the flash tools against the flash model in a child, and never lets a command reach the
// machine except a removal inside the test's own directory.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/applet_args.h"
#include "tests/support/flash_model.h"
#include "tests/support/runner_double.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pattern.h"
#include "update/runner.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

const uint32_t KIB = 1024;

class RunnerDoubleTest : public ::testing::Test {
protected:
    // "$BB" the busybox path, "$NW" nandwrite, "$IMG" the image file, "$DEV" the modelled chip,
    // "$WIN" its window, "$ROOT" the temporary root.
    std::string Expand(const std::string &strWord) const
    {
        const std::pair<const char *, std::string> astKeys[] = {
            {"$BB", m_stRoot.Path("/tmp/busybox")}, {"$NW", m_stRoot.Path("/usr/sbin/nandwrite")},
            {"$IMG", m_stRoot.Path("/tmp/img.bin")}, {"$DEV", m_stRoot.Path("/dev/mtd0")},
            {"$WIN", m_stRoot.Path("/dev/mtd1")},    {"$ROOT", m_stRoot.Dir()},
        };
        std::string strOut = strWord;
        for (const auto &stKey : astKeys) {
            for (size_t ulPos; (ulPos = strOut.find(stKey.first)) != std::string::npos;) {
                strOut.replace(ulPos, strlen(stKey.first), stKey.second);
            }
        }
        return strOut;
    }
    int Exec(const std::vector<std::string> &astrWords) const
    {
        std::vector<std::string> astrExpanded;
        for (const std::string &strWord : astrWords) {
            astrExpanded.push_back(Expand(strWord));
        }
        AppletArgs stArgs(astrExpanded);
        return FUNC_ExecArgv(stArgs.Argv());
    }
    int System(const std::string &strLine) const { return FUNC_System(Expand(strLine).c_str()); }
    RecordedCall Last() const { return m_stRunner.Calls().back(); }

    TempRoot m_stRoot;
    RunnerDouble m_stRunner;
};

// Every call is recorded in order with its kind, words and result, and nothing reaches the
// machine: the stand-in tool and the shell line would each leave a file behind.
TEST_F(RunnerDoubleTest, RecordsEveryCallInOrderAndRunsNothing)
{
    m_stRoot.WriteTool("/usr/bin/tftp", "touch " + m_stRoot.Path("/tmp/tftp-ran"));
    EXPECT_EQ(0, System("touch $ROOT/tmp/shell-ran"));
    EXPECT_EQ(0, Exec({"$ROOT/usr/bin/tftp", "-g", "-r", "Program.bin", "10.0.0.1"}));
    EXPECT_EQ(0, FUNC_ExecCmd(Expand("$ROOT/bin/pidof  update").c_str()));
    EXPECT_EQ(1, FUNC_ExecArgv(AppletArgs(std::vector<std::string>{}).Argv())) << "nothing to execute";

    std::vector<RecordedCall> astCalls = m_stRunner.Calls();
    ASSERT_EQ(4u, astCalls.size());
    EXPECT_TRUE(astCalls[0].bShell);
    EXPECT_TRUE(astCalls[0].astrArgv.empty());
    EXPECT_FALSE(astCalls[1].bShell);
    EXPECT_THAT(astCalls[2].astrArgv, ElementsAre(m_stRoot.Path("/bin/pidof"), "update"));
    EXPECT_EQ(1, astCalls[3].iResult);
    EXPECT_THAT(m_stRunner.LinesWithout(m_stRoot.Dir()),
                ElementsAre("touch /tmp/shell-ran", "/usr/bin/tftp -g -r Program.bin 10.0.0.1", "/bin/pidof update",
                            ""));
    EXPECT_FALSE(m_stRoot.Exists("/tmp/tftp-ran"));
    EXPECT_FALSE(m_stRoot.Exists("/tmp/shell-ran"));

    m_stRunner.Clear();
    EXPECT_TRUE(m_stRunner.Lines().empty());
}

// Scripted results come in order without running anything; the first registered script that
// still has results wins, and once every match is used up the command behaves normally again.
TEST_F(RunnerDoubleTest, ScriptsThenNormalBehaviour)
{
    FlashModel stFlash(FlashKind::Nor, m_stRoot.Path("/dev/mtd0"), "DDDD", 4 * KIB);
    m_stRoot.WriteFile("/tmp/img.bin", TestPattern(100));
    m_stRunner.Script(m_stRoot.Path("/tmp/busybox flash_eraseall"), {7, -1});
    m_stRunner.Script(m_stRoot.Path("/tmp/busybox"), {3});
    m_stRunner.Script("killall", {2});
    m_stRunner.Script("kill", {9});

    EXPECT_EQ(7, Exec({"$BB", "flash_eraseall", "$DEV"}));
    EXPECT_EQ(-1, Exec({"$BB", "flash_eraseall", "$DEV"}));
    EXPECT_EQ(3, Exec({"$BB", "flash_eraseall", "$DEV"}));
    EXPECT_EQ(0u, stFlash.TotalErases()) << "a scripted command ran";
    EXPECT_EQ(0, Exec({"$BB", "flash_eraseall", "$DEV"}));
    EXPECT_EQ("EEEE", stFlash.BlockMap());

    EXPECT_EQ(2, System("killall daemon core"));
    EXPECT_EQ(9, System("killall daemon core"));
    EXPECT_EQ(0, System("killall daemon core"));
    EXPECT_EQ(0, System("pkill x")) << "a prefix only matches the start of the line";
}

struct AppletCase {
    const char *pszName;
    FlashKind eKind;
    const char *pszBlocks;                  // 4 KiB blocks (NAND: 512-byte pages)
    void (*pfnSetup)(FlashModel &stFlash, const std::string &strWindow);  // faults; null for none
    std::vector<std::string> astrWords;
    int iResult;
    const char *pszOutput;                  // part of the captured output
    const char *pszMap;                     // the block map afterwards
};

const AppletCase s_astApplets[] = {
    {"flashcp_into_a_window", FlashKind::Nor, "DDDDDD", nullptr,
     {"$BB", "flashcp", "-l", "6000", "$IMG", "$WIN"}, 0, "\rVerifying kb: 0/5 (0%) \n", "DDWWDD"},
    // The image does not fit the window: refused before anything in it is erased.
    {"flashcp_device_too_small", FlashKind::Nor, "DDDDDD", nullptr,
     {"$BB", "flashcp", "$IMG", "$WIN"}, 1, "update: range 0x0-0x4e20 is past the end of ", "DDDDDD"},
    {"flash_eraseall_skips_bad_block", FlashKind::Nand, "DBDD", nullptr,
     {"$BB", "flash_eraseall", "$DEV"}, 0, "Skipping bad block at 0x00001000", "EBEE"},
    {"flash_eraseall_refused_erase", FlashKind::Nand, "DDDD",
     [](FlashModel &f, const std::string &) { f.RefuseEraseAt(1); },
     {"$BB", "flash_eraseall", "$DEV"}, 1, "update: ioctl 0x40084d02 failed (error Input/output error)\n", "EDDD"},
    {"flash_eraseall_window_open_fails", FlashKind::Nor, "DDDD",
     [](FlashModel &f, const std::string &w) { f.FailOpen(EBUSY, w); },
     {"$BB", "flash_eraseall", "$WIN"}, 1, "update: can't open '", "DDDD"},
};

// The built-in tools run for real in a child against the model: the exit status, the output
// they printed and the flash they left are the caller's to see.
TEST_F(RunnerDoubleTest, AppletsRunAgainstTheModel)
{
    const std::string strImage = TestPattern(20000);
    m_stRoot.WriteFile("/tmp/img.bin", strImage);
    for (const AppletCase &stCase : s_astApplets) {
        SCOPED_TRACE(stCase.pszName);
        FlashModel stFlash(stCase.eKind, Expand("$DEV"), stCase.pszBlocks, 4 * KIB, 512);
        stFlash.AddWindow(Expand("$WIN"), 8 * KIB, 8 * KIB);
        if (stCase.pfnSetup != nullptr) {
            stCase.pfnSetup(stFlash, Expand("$WIN"));
        }
        EXPECT_EQ(stCase.iResult, Exec(stCase.astrWords));
        EXPECT_EQ(stCase.iResult, Last().iResult);
        EXPECT_THAT(Last().strOutput, HasSubstr(stCase.pszOutput));
        EXPECT_EQ(stCase.pszMap, stFlash.BlockMap());
        if (stCase.iResult == 0 && stCase.astrWords[1] == "flashcp") {
            EXPECT_EQ(strImage.substr(0, 6000), stFlash.Contents(8 * KIB, 6000));
        }
    }
}

// The program logs to the console just before it starts a tool: text still buffered in the
// parent belongs to the parent's output, not to the tool's.
TEST_F(RunnerDoubleTest, ParentsPendingOutputStaysTheParents)
{
    FlashModel stFlash(FlashKind::Nor, Expand("$DEV"), "DD", 4 * KIB);
    ::testing::internal::CaptureStdout();
    printf("/tmp/busybox flash_eraseall /dev/mtd0");
    EXPECT_EQ(0, Exec({"$BB", "flash_eraseall", "$DEV"}));
    std::string strParent = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ("/tmp/busybox flash_eraseall /dev/mtd0", strParent);
    EXPECT_THAT(Last().strOutput, ::testing::StartsWith("\rErasing 4 Kibyte @ 0 -  0% complete."));
}

// nandwrite writes page by page from the start of the device and steps over a bad block: the
// image lands in the good blocks around it, the last page padded with 0xFF.
TEST_F(RunnerDoubleTest, NandwriteSkipsBadBlocks)
{
    FlashModel stFlash(FlashKind::Nand, Expand("$DEV"), "EBEE", 4 * KIB, 512);
    const std::string strImage = TestPattern(6000);
    m_stRoot.WriteFile("/tmp/img.bin", strImage);

    EXPECT_EQ(0, Exec({"$NW", "-p", "$DEV", "-g", "100", "-l", "5000", "-m", "$IMG"}));
    EXPECT_EQ("Bad block at 0x1000, skipping\n", Last().strOutput);
    EXPECT_EQ(strImage.substr(100, 4096), stFlash.Contents(0, 4096));
    EXPECT_EQ(strImage.substr(100 + 4096, 904), stFlash.Contents(8 * KIB, 904));
    EXPECT_EQ(std::string(4096 - 904, '\xFF'), stFlash.Contents(8 * KIB + 904, 4096 - 904));
    EXPECT_EQ("WBWE", stFlash.BlockMap());
    EXPECT_EQ(0u, stFlash.TotalErases()) << "nandwrite does not erase";
}

struct NandwriteFailCase {
    const char *pszName;
    const char *pszBlocks;                  // 4 KiB NAND blocks of 512-byte pages
    void (*pfnSetup)(FlashModel &stFlash);  // faults; null for none
    std::vector<std::string> astrWords;
    const char *pszStderr;                  // part of the captured output
    const char *pszMap;                     // the block map afterwards
};

const NandwriteFailCase s_astNandwriteFails[] = {
    {"too_few_good_blocks", "EBBB", nullptr, {"$NW", "-o", "$DEV", "-g", "0", "-l", "5000", "-m", "$IMG"},
     "nandwrite: not enough good blocks on ", "WBBB"},
    {"write_fails_part_way", "EEEE", [](FlashModel &f) { f.FailWriteAt(1024 + 5); },
     {"$NW", "-o", "$DEV", "-g", "0", "-l", "3000", "-m", "$IMG"}, "nandwrite: write error at 0x400 on ", "WEEE"},
    {"pages_not_erased", "EDEE", nullptr, {"$NW", "-o", "$DEV", "-g", "0", "-l", "5000", "-m", "$IMG"},
     "write error at 0x1000 on ", "WDEE"},
    {"file_too_short", "EEEE", nullptr, {"$NW", "-o", "$DEV", "-g", "5000", "-l", "1001", "-m", "$IMG"},
     "nandwrite: ", "EEEE"},
    {"bad_block_query_fails", "EEEE", [](FlashModel &f) { f.FailBadBlockQuery(EIO); },
     {"$NW", "-o", "$DEV", "-g", "0", "-l", "100", "-m", "$IMG"}, "nandwrite: MEMGETBADBLOCK at 0x0 on ", "EEEE"},
    {"open_fails", "EEEE", [](FlashModel &f) { f.FailOpen(EBUSY); },
     {"$NW", "-o", "$DEV", "-g", "0", "-l", "100", "-m", "$IMG"}, "nandwrite: can't open ", "EEEE"},
    {"info_fails", "EEEE", [](FlashModel &f) { f.FailGetInfo(EIO); },
     {"$NW", "-o", "$DEV", "-g", "0", "-l", "100", "-m", "$IMG"}, "nandwrite: MEMGETINFO on ", "EEEE"},
    {"hex_is_not_decimal", "EEEE", nullptr, {"$NW", "-o", "$DEV", "-g", "0x10", "-l", "100", "-m", "$IMG"},
     "nandwrite: usage", "EEEE"},
    {"options_out_of_order", "EEEE", nullptr, {"$NW", "-o", "$DEV", "-l", "100", "-g", "0", "-m", "$IMG"},
     "nandwrite: usage", "EEEE"},
};

// Every failure ends with status 1 and a message, the flash left as far as the write got.
TEST_F(RunnerDoubleTest, NandwriteFailures)
{
    const std::string strImage = TestPattern(6000);
    m_stRoot.WriteFile("/tmp/img.bin", strImage);
    for (const NandwriteFailCase &stCase : s_astNandwriteFails) {
        SCOPED_TRACE(stCase.pszName);
        FlashModel stFlash(FlashKind::Nand, Expand("$DEV"), stCase.pszBlocks, 4 * KIB, 512);
        if (stCase.pfnSetup != nullptr) {
            stCase.pfnSetup(stFlash);
        }
        EXPECT_EQ(1, Exec(stCase.astrWords));
        EXPECT_THAT(Last().strOutput, HasSubstr(stCase.pszStderr));
        EXPECT_EQ(stCase.pszMap, stFlash.BlockMap());
    }
    // The part-way failure kept the pages before the failing one.
    FlashModel stFlash(FlashKind::Nand, Expand("$DEV"), "EEEE", 4 * KIB, 512);
    stFlash.FailWriteAt(1024 + 5);
    EXPECT_EQ(1, Exec({"$NW", "-o", "$DEV", "-g", "0", "-l", "3000", "-m", "$IMG"}));
    EXPECT_EQ(strImage.substr(0, 1024), stFlash.Contents(0, 1024));
    EXPECT_EQ(1u, stFlash.InjectedWriteFailures());
}

// A device the model does not answer for is refused before anything runs, be it a device path
// of the machine or an unmodelled path in the root; inside the child, any device node the model
// does not know is refused as well, whichever operand names it.
TEST_F(RunnerDoubleTest, UnmodelledDevicesNeverReached)
{
    FlashModel stFlash(FlashKind::Nand, Expand("$DEV"), "EEEE", 4 * KIB, 512);
    m_stRoot.WriteFile("/tmp/img.bin", TestPattern(100));
    const std::vector<std::vector<std::string>> aastrCommands = {
        {"$BB", "flashcp", "$IMG", "/dev/mtd0"},
        {"$BB", "flashcp", "-o", "4096", "$IMG", "-l", "10", "/dev/mtd3"},
        {"$BB", "flash_eraseall", "/dev/mtd2"},
        {"$BB", "flash_eraseall", "$ROOT/dev/mtd9"},
        {"$NW", "-p", "/dev/mtd4", "-g", "0", "-l", "10", "-m", "$IMG"},
    };
    for (const std::vector<std::string> &astrWords : aastrCommands) {
        SCOPED_TRACE(Expand(astrWords.back()));
        EXPECT_EQ(1, Exec(astrWords));
        EXPECT_THAT(Last().strOutput, HasSubstr("is not a modelled flash device, not run"));
    }
    EXPECT_EQ(1, Exec({"$BB", "flashcp", "/dev/zero", "$DEV"}));
    EXPECT_EQ("update: can't open '/dev/zero' (error Permission denied)\n", Last().strOutput);
    EXPECT_EQ(1, Exec({"$NW", "-p", "$DEV", "-g", "0", "-l", "10", "-m", "/dev/zero"}));
    EXPECT_THAT(Last().strOutput, HasSubstr("nandwrite: /dev/zero: not a readable file"));
    EXPECT_EQ("EEEE", stFlash.BlockMap());
}

// Only "rm -rf" of plain paths inside the allowed directory runs for real; any other form,
// path or shell syntax is recorded and answered 0 without running.
TEST_F(RunnerDoubleTest, RealRemovalOnlyInsideTheAllowedDirectory)
{
    TempRoot stOutside;  // a second directory, not allowed
    m_stRunner.AllowRealRemovalUnder(m_stRoot.Dir() + "/");
    const char *apszKept[] = {"/tmp/kept1", "/tmp/kept2", "/tmp/kept3", "/tmp/kept4", "/tmp/kept5"};
    for (const char *pszFile : apszKept) {
        m_stRoot.WriteFile(pszFile, "x");
        stOutside.WriteFile(pszFile, "x");
    }
    m_stRoot.WriteFile("/tmp/gone1", "x");
    m_stRoot.WriteFile("/tmp/gone2/f", "x");
    const std::string strOut = stOutside.Dir();
    const std::vector<std::string> astrNotRun = {
        "rm -rf $ROOT/tmp/kept1 " + strOut + "/tmp/kept1",
        "rm -rf $ROOT/tmp/../../" + strOut.substr(5) + "/tmp/kept2",
        "rm -rf $ROOT/tmp/kept3;rm -rf " + strOut + "/tmp/kept3",
        "rm -rf $ROOT/tmp/kept*",
        "rm -r -f $ROOT/tmp/kept4",
        "rm -rf $ROOT",
        "rm -rf " + strOut + "/tmp/kept5",
        "rm -rf '$ROOT/tmp/kept5'",
    };
    for (const std::string &strLine : astrNotRun) {
        SCOPED_TRACE(strLine);
        EXPECT_EQ(0, System(strLine));
    }
    for (const char *pszFile : apszKept) {
        EXPECT_TRUE(m_stRoot.Exists(pszFile)) << pszFile;
        EXPECT_TRUE(stOutside.Exists(pszFile)) << pszFile;
    }

    EXPECT_EQ(0, System("rm -rf  $ROOT/tmp/gone1 $ROOT/tmp/gone2 $ROOT/tmp/never-there"));
    EXPECT_FALSE(m_stRoot.Exists("/tmp/gone1"));
    EXPECT_FALSE(m_stRoot.Exists("/tmp/gone2"));

    m_stRunner.Script("rm -rf", {4});
    EXPECT_EQ(4, System("rm -rf $ROOT/tmp/kept1"));
    EXPECT_TRUE(m_stRoot.Exists("/tmp/kept1")) << "a scripted removal ran";
}

// Only the registered program and applet run for real; the busybox path's flash tools stay with
// the model and other applets of it stay recorded only.
TEST_F(RunnerDoubleTest, RegisteredCommandRunsForReal)
{
    m_stRoot.WriteTool("/tmp/busybox", "echo \"$@\" >> '" + m_stRoot.Path("/ran") + "'\nexit 7");
    m_stRunner.RunForReal(Expand("$BB"), "update");
    EXPECT_EQ(7, Exec({"$BB", "update", "-local", "/tmp"}));
    EXPECT_EQ(7, Last().iResult);
    EXPECT_EQ(0, Exec({"$BB", "other", "word"}));
    EXPECT_EQ(1, Exec({"$BB", "flash_eraseall", "/dev/mtd9"}));
    EXPECT_THAT(Last().strOutput, HasSubstr("is not a modelled flash device, not run"));
    EXPECT_EQ(m_stRoot.ReadFile("/ran"), "update -local /tmp\n");
    EXPECT_DEATH(m_stRunner.RunForReal(Expand("$BB"), "flashcp"), "always run against the model");
}

// Misuse stops the test loudly; the table in place before the double comes back after it.
TEST(RunnerDoubleLife, OneAtATimeAndRestored)
{
    const ProcOps *pstBefore = g_pstProcOps;
    {
        RunnerDouble stRunner;
        EXPECT_NE(pstBefore, g_pstProcOps);
        EXPECT_DEATH({ RunnerDouble stSecond; }, "a second double while one lives");
        EXPECT_DEATH(stRunner.AllowRealRemovalUnder("/"), "removal allowed only under");
        EXPECT_DEATH(stRunner.AllowRealRemovalUnder("tmp/x"), "removal allowed only under");
    }
    EXPECT_EQ(pstBefore, g_pstProcOps);
}

}  // namespace
