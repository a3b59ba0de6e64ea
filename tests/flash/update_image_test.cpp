// Whole update passes on a simulated recorder: the flash tools run against the flash model, so
// these tests see what lands in each partition, what is refused before anything is erased, and
// the commands, progress points and messages of a pass in their order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "flash/board.h"
#include "flash/update_comm.h"
#include "tests/support/update_rig.h"

namespace {

// Each fragment occurs in the text after the one before it.
::testing::AssertionResult InOrder(const std::string &strText, const std::vector<std::string> &astrFragments)
{
    size_t ulPos = 0;
    for (const std::string &strFragment : astrFragments) {
        size_t ulFound = strText.find(strFragment, ulPos);
        if (ulFound == std::string::npos) {
            return ::testing::AssertionFailure() << "\"" << strFragment << "\" missing or out of order in:\n" << strText;
        }
        ulPos = ulFound + strFragment.size();
    }
    return ::testing::AssertionSuccess();
}

// The stops of the jffs2 collectors of the rig's /proc/mtd (8 partitions on NAND, 12 on NOR).
std::vector<std::string> Jffs2Kills(uint32_t ulCount)
{
    std::vector<std::string> astrKills;
    for (uint32_t i = 0; i < ulCount; i++) {
        astrKills.push_back("killall -9 jffs2_gcd_mtd" + std::to_string(i));
    }
    return astrKills;
}

std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> aastrParts)
{
    std::vector<std::string> astrAll;
    for (const std::vector<std::string> &astrPart : aastrParts) {
        astrAll.insert(astrAll.end(), astrPart.begin(), astrPart.end());
    }
    return astrAll;
}

std::string Lines(const std::vector<std::string> &astrLines, const std::string &strPrefix)
{
    std::string strText;
    for (const std::string &strLine : astrLines) {
        strText += strPrefix + strLine + "\n";
    }
    return strText;
}

struct Written {
    const char *pszDev;
    uint32_t ulImage;  // package index of the image it must hold
};

struct FullCase {
    const char *pszName;
    uint32_t ulKey;
    std::vector<std::pair<std::string, std::string>> astBlocks;
    u16 usType;  // as the parser leaves it: 0x40 set (no "-loop")
    std::vector<Written> astWritten;
    std::vector<const char *> apszErased;  // configuration: erased, nothing written
};

const FullCase s_astFull[] = {
    {"nand_all", 0, {}, 0xe3, {{"/dev/mtd4", 3}, {"/dev/mtd5", 4}, {"/dev/mtd6", 5}}, {}},
    {"nand_all_bad_block_in_program", 0, {{"/dev/mtd5", "DDBDDDDD"}}, 0xe3,
     {{"/dev/mtd4", 3}, {"/dev/mtd5", 4}, {"/dev/mtd6", 5}}, {}},
    {"nand_uboot_and_config", 0, {}, 0x4c, {{"/dev/mtd1", 0}}, {"/dev/mtd3"}},
    {"nand_program_alone", 0, {}, 0x42, {{"/dev/mtd5", 4}}, {}},
    {"nor_all_with_slaves", 3, {}, 0xe3,
     {{"/dev/mtd4", 3}, {"/dev/mtd5", 4}, {"/dev/mtd6", 5}, {"/dev/mtd10", 12}, {"/dev/mtd11", 13}}, {}},
    {"nor_uboot_with_slave_uboot", 3, {}, 0x44, {{"/dev/mtd1", 0}, {"/dev/mtd9", 11}}, {}},
    {"nor_config", 3, {}, 0x48, {}, {"/dev/mtd3"}},
};

TEST(UpdateImageTest, FullUpdateWritesTheSelectedPartitionsOnly)
{
    for (const FullCase &stCase : s_astFull) {
        SCOPED_TRACE(stCase.pszName);
        UpdateRig stRig(stCase.ulKey, stCase.astBlocks);
        stRig.UsePackage(stRig.StandardPackage());
        bool bNand = stRig.m_pstBoard->ulFlashKind != FLASH_KIND_NOR;
        uint32_t ulBlock = bNand ? RIG_NAND_BLOCK : RIG_NOR_BLOCK;
        std::vector<std::string> astrBefore;
        for (const std::string &strDev : stRig.m_astrDevs) {
            astrBefore.push_back(stRig.Part(strDev));
        }

        ASSERT_EQ(0, stRig.RunAll(stCase.usType)) << stRig.Console();

        for (size_t i = 0; i < stRig.m_astrDevs.size(); i++) {
            const std::string &strDev = stRig.m_astrDevs[i];
            std::string strExpected = astrBefore[i];
            for (const Written &stWritten : stCase.astWritten) {
                if (strDev == stWritten.pszDev) {
                    std::string strMap;
                    for (const auto &stBlocks : stCase.astBlocks) {
                        strMap = (stBlocks.first == strDev) ? stBlocks.second : strMap;
                    }
                    strExpected = ExpectedPartition(astrBefore[i], strMap,
                                                    stRig.m_stBuilder.ImageData(stWritten.ulImage), bNand, ulBlock);
                }
            }
            for (const char *pszErased : stCase.apszErased) {
                if (strDev == pszErased) {
                    strExpected.assign(astrBefore[i].size(), (char)0xFF);
                }
            }
            EXPECT_TRUE(stRig.Part(strDev) == strExpected) << strDev << " does not hold what it should";
        }
        if (!bNand) {
            EXPECT_EQ(0u, stRig.m_apstModels[0]->RuleBreaks()) << "a NOR write without an erase";
        }
        EXPECT_EQ(stRig.Progress(), "95");
    }
}

std::string Entry(const UpdateRig &stRig, uint32_t ulIdx, const char *pszName)
{
    return std::string("read FileName:") + pszName +
           ", FileLength:" + std::to_string(stRig.m_stBuilder.ImageData(ulIdx).size()) +
           ", FileOffset: " + std::to_string(stRig.m_stBuilder.ImageOffset(ulIdx)) + ", FlashOffset:" +
           std::to_string(stRig.m_stTable.pstEntries[ulIdx].ulFlashOffset) + "\n";
}

std::string Nandwrite(const UpdateRig &stRig, const char *pszForm, const char *pszDev, uint32_t ulIdx)
{
    return std::string("/usr/sbin/nandwrite ") + pszForm + " " + pszDev + " -g " +
           std::to_string(stRig.m_stBuilder.ImageOffset(ulIdx)) + " -l " +
           std::to_string(stRig.m_stBuilder.ImageData(ulIdx).size()) + " -m /tmp/Program.bin";
}

std::string Flashcp(const UpdateRig &stRig, uint32_t ulIdx)
{
    return "/tmp/busybox flashcp -g " + std::to_string(stRig.m_stBuilder.ImageOffset(ulIdx)) + " -l " +
           std::to_string(stRig.m_stBuilder.ImageData(ulIdx).size()) + " -o " +
           std::to_string(stRig.m_stTable.pstEntries[ulIdx].ulFlashOffset) + " /tmp/Program.bin /dev/mtd0";
}

std::string Without(std::string strText, const std::string &strPrefix)
{
    for (size_t ulPos; (ulPos = strText.find(strPrefix)) != std::string::npos;) {
        strText.erase(ulPos, strPrefix.size());
    }
    return strText;
}

TEST(UpdateImageTest, NandPassRunsItsStepsInOrder)
{
    UpdateRig stRig(0);
    stRig.UsePackage(stRig.StandardPackage());
    ASSERT_EQ(0, stRig.RunAll(0xe3));

    std::vector<std::string> astrCommands = Cat({
        {"rm -rf /tmp/oem"},
        Jffs2Kills(8),
        {"/tmp/busybox flash_eraseall /dev/mtd4", Nandwrite(stRig, "-p", "/dev/mtd4", 3),
         "/tmp/busybox flash_eraseall /dev/mtd5", Nandwrite(stRig, "-o", "/dev/mtd5", 4),
         "/tmp/busybox flash_eraseall /dev/mtd6", Nandwrite(stRig, "-o", "/dev/mtd6", 5)},
    });
    EXPECT_EQ(stRig.Commands(), astrCommands);
    // 60 after the kernel, 70 after the program; 80, 85, 90 and 95 follow the last write.
    EXPECT_EQ(stRig.ProgressAtCommands(),
              Cat({{""}, std::vector<std::string>(8, ""), {"", "", "60", "60", "70", "70"}}));
    EXPECT_EQ(stRig.Progress(), "95");

    std::string strConsole = Without(stRig.Console(), stRig.m_stRoot.Dir());
    EXPECT_EQ(strConsole,
              "/var/devcap/devcap.xml inexistence\n" + Lines(Jffs2Kills(8), "kill cmd ") +
              "update uImage......\n" + Entry(stRig, 3, "uImage") +
              "Begin write flash, mtd:/dev/mtd4\n"
              "/tmp/busybox flash_eraseall /dev/mtd4\n" + Nandwrite(stRig, "-p", "/dev/mtd4", 3) + "\n"
              "Write flash over.\n"
              "update program......\n"
              "Begin write flash, mtd:/dev/mtd5\n"
              "/tmp/busybox flash_eraseall /dev/mtd5\n" + Nandwrite(stRig, "-o", "/dev/mtd5", 4) + "\n"
              "Write flash over.\n"
              "update web oem activex & logo......\n"
              "Begin write flash, mtd:/dev/mtd6\n"
              "/tmp/busybox flash_eraseall /dev/mtd6\n" + Nandwrite(stRig, "-o", "/dev/mtd6", 5) + "\n"
              "Write flash over.\n");
    EXPECT_TRUE(InOrder(stRig.Log(), {"]rm oem \n", "]customization length: 0.\n", "]update uImage......\n",
                                      "]" + Entry(stRig, 3, "uImage"), "]update program......\n",
                                      "]" + Entry(stRig, 4, "program.bin"), "]update web oem activex & logo......\n",
                                      "]" + Entry(stRig, 5, "web.bin"), "]Write flash over.\n"}));
}

TEST(UpdateImageTest, NorPassWritesThroughTheWholeChipAndTheSlaves)
{
    UpdateRig stRig(3);
    stRig.UsePackage(stRig.StandardPackage());
    ASSERT_EQ(0, stRig.RunAll(0xe3));
    EXPECT_EQ(stRig.Commands(), Cat({{"rm -rf /tmp/oem"}, Jffs2Kills(12),
                                     {Flashcp(stRig, 3), Flashcp(stRig, 4), Flashcp(stRig, 5), Flashcp(stRig, 12),
                                      Flashcp(stRig, 13)}}));
    EXPECT_EQ(stRig.ProgressAtCommands(),
              Cat({{""}, std::vector<std::string>(12, ""), {"", "60", "70", "85", "90"}}));
    // The whole chip is unlocked and the kernel recovers it before anything is written.
    EXPECT_EQ(1u, stRig.m_apstModels[0]->UnlockCalls());
    EXPECT_EQ(stRig.m_apstModels[0]->Size(), stRig.m_apstModels[0]->LastUnlockLength());
    EXPECT_EQ(1u, stRig.m_apstModels[0]->RecoverCalls());
    EXPECT_NE(stRig.Log().find("]succeed to recover flash from kernel error "), std::string::npos);
    std::string strConsole = Without(stRig.Console(), stRig.m_stRoot.Dir());
    EXPECT_EQ(strConsole.find("recover flash"), std::string::npos) << "the recovery logs only";
    EXPECT_TRUE(InOrder(strConsole, {"unlock flash success!\n", "kill cmd killall -9 jffs2_gcd_mtd11\n",
                                     "update uImage......\n", "Begin write flash, mtd:/dev/mtd4\n",
                                     "update slave uImage......\n", "Begin write flash, mtd:/dev/mtd10\n",
                                     "update slave program......\n", "Begin write flash, mtd:/dev/mtd11\n",
                                     "Write flash over.\n"}));
    EXPECT_EQ(strConsole.find("loading slave u-boot.bin"), std::string::npos);
    EXPECT_TRUE(InOrder(stRig.Log(), {"]update slave uImage......\n", "]" + Entry(stRig, 12, "slave-uImage"),
                                      "]update slave program......\n", "]" + Entry(stRig, 13, "slave-program.bin")}));
}

TEST(UpdateImageTest, ConfigPassRemountsThenOnlyErases)
{
    UpdateRig stRig(0);
    stRig.UsePackage(stRig.StandardPackage());
    ASSERT_EQ(0, stRig.RunAll(0x4c));
    EXPECT_EQ(stRig.Commands(),
              Cat({{"rm -rf /tmp/oem"}, Jffs2Kills(8),
                   {"/tmp/busybox flash_eraseall /dev/mtd1", Nandwrite(stRig, "-p", "/dev/mtd1", 0), "rm -rf /tmp/oem"},
                   Jffs2Kills(8),
                   {"mount -o remount,ro -t yaffs2 /dev/mtdblock3 /var/runtime", "/tmp/busybox flash_eraseall /dev/mtd3"}}));
    // The u-boot step comes after 80; each pass reports its points again, and the config pass
    // reaches 85 before its remount.
    EXPECT_EQ(stRig.ProgressAtCommands(), Cat({{""}, std::vector<std::string>(8, ""), {"80", "80", "95"},
                                               std::vector<std::string>(8, "95"), {"85", "85"}}));
    EXPECT_TRUE(InOrder(Without(stRig.Console(), stRig.m_stRoot.Dir()),
                        {"loading u-boot.bin....\n", "Write flash over.\n", "remount config mtd as read-only\n",
                         "loading config....\n", "Begin write flash, mtd:/dev/mtd3\n", "Write flash over.\n"}));
}

// Each refusal happens before anything is erased: every partition keeps what it held, and no
// flash command runs.
struct RefusalCase {
    const char *pszName;
    uint32_t ulKey;
    std::function<void(PackageBuilder &)> fnPackage;
    const char *pszPackagePath;  // inside the root; null: /tmp/Program.bin
    u32 ulType;
    std::string strMessage;      // on the console
    std::vector<std::pair<std::string, std::string>> astBlocks;
};

const RefusalCase s_astRefusals[] = {
    {"index_beyond_the_table", 0, [](PackageBuilder &b) { b.Count(4); }, nullptr, 0xa3,
     "cannot write program: sub-image 4 is not in the package's table of 4\n", {}},
    {"offset_inside_the_head", 0, [](PackageBuilder &b) { b.EntryOffset(4, 2048); }, nullptr, 0xa3,
     "cannot write program: its offset 2048 lies before the image data at 4096\n", {}},
    {"past_the_end_of_the_package", 0, [](PackageBuilder &b) { b.EntryPastEnd(5, 1); }, nullptr, 0xa3,
     "cannot write web oem activex & logo: offset 134196 and length 10001 end past the 144196 bytes of the package\n",
     {}},
    {"offset_plus_length_wraps_32_bits", 0, [](PackageBuilder &b) { b.EntryLength(3, 0xFFFFF000u); }, nullptr, 0x01,
     "cannot write uImage: offset 24196 and length 4294963200 end past", {}},
    {"longer_than_the_good_blocks", 0, [](PackageBuilder &b) { b.Image(4, "program.bin", std::string(100000, 'p')); },
     nullptr, 0x02, "cannot write program: length 100000 exceeds the 98304 bytes of good blocks of /dev/mtd5\n",
     {{"/dev/mtd5", "DDBDDBDD"}}},
    {"past_the_end_of_the_nor_chip", 3,
     [](PackageBuilder &b) { b.Image(3, "uImage", std::string(0x20000, 'k'), 0x1ff0000); }, nullptr, 0x01,
     "cannot write uImage: flash offset 33488896 and length 131072 end past the 33554432 bytes of", {}},
    {"absent_kernel", 0, [](PackageBuilder &b) { b.EntryLength(3, 0); }, nullptr, 0xa3,
     "cannot write uImage: the package holds no such image (length 0)\n", {}},
    {"absent_slave_program", 3, [](PackageBuilder &b) { b.EntryLength(13, 0); }, nullptr, 0xa3,
     "cannot write slave program: the package holds no such image (length 0)\n", {}},
    {"no_device_for_the_web_image", 1, [](PackageBuilder &) {}, nullptr, 0x20,
     "cannot write web oem activex & logo: the board has no device for it\n", {}},
    {"path_with_an_option_inside", 0, [](PackageBuilder &) {}, "/tmp/x -o 0 /Program.bin", 0x02,
     "cannot write program: the package path", {}},
    {"path_of_64_characters", 0, [](PackageBuilder &) {}, "/tmp/0123456789012345678901234567890123/Program.bin", 0x02,
     "must be one word of under 64 characters", {}},
};

TEST(UpdateImageTest, RefusedPassLeavesEveryPartitionUntouched)
{
    for (const RefusalCase &stCase : s_astRefusals) {
        SCOPED_TRACE(stCase.pszName);
        UpdateRig stRig(stCase.ulKey, stCase.astBlocks);
        PackageBuilder stBuilder = stRig.StandardPackage();
        stCase.fnPackage(stBuilder);
        std::string strPath = stRig.m_stRoot.Path(stCase.pszPackagePath ? stCase.pszPackagePath : "/tmp/Program.bin");
        mkdir(strPath.substr(0, strPath.rfind('/')).c_str(), 0755);
        stRig.UsePackage(stBuilder, strPath);
        std::vector<std::string> astrBefore = stRig.Snapshot();

        EXPECT_EQ(-1, stRig.RunPass(stCase.ulType));
        EXPECT_NE(stRig.Console().find(stCase.strMessage), std::string::npos) << stRig.Console();
        EXPECT_TRUE(stRig.Snapshot() == astrBefore) << "flash changed";
        EXPECT_EQ(stRig.Commands(), (std::vector<std::string>{"rm -rf /tmp/oem"}));
        EXPECT_EQ(stRig.Progress(), "");
    }
}

TEST(UpdateImageTest, PathStartingWithDashIsRefused)
{
    UpdateRig stRig(0);
    stRig.UsePackage(stRig.StandardPackage());
    std::vector<std::string> astrBefore = stRig.Snapshot();
    stRig.m_strPackage = "-x/Program.bin";  // forced: no CRC check reads it first
    EXPECT_EQ(-1, stRig.RunPass(0x02, 1));
    EXPECT_NE(stRig.Console().find("cannot write program: the package path -x/Program.bin must be one word"),
              std::string::npos);
    EXPECT_TRUE(stRig.Snapshot() == astrBefore);
}

TEST(UpdateImageTest, AbsentWebImageIsSkipped)
{
    UpdateRig stRig(0);
    PackageBuilder stBuilder = stRig.StandardPackage();
    stBuilder.EntryLength(5, 0);
    stRig.UsePackage(stBuilder);
    std::string strWebBefore = stRig.Part("/dev/mtd6");
    ASSERT_EQ(0, stRig.RunAll(0xe3));
    EXPECT_TRUE(stRig.Part("/dev/mtd6") == strWebBefore);
    EXPECT_NE(stRig.Log().find("]no web oem activex & logo image in the package, /dev/mtd6 left as it is\n"),
              std::string::npos);
    EXPECT_EQ(stRig.Progress(), "95");
}

TEST(UpdateImageTest, NandWriteFailingPartWayIsRetriedAfterAFreshErase)
{
    UpdateRig stRig(0);
    stRig.UsePackage(stRig.StandardPackage());
    stRig.m_apstModels[3]->FailWriteAt(RIG_NAND_BLOCK + 3 * RIG_NAND_PAGE);  // /dev/mtd4, in its second block
    std::string strBefore = stRig.Part("/dev/mtd4");
    ASSERT_EQ(0, stRig.RunAll(0x41));
    EXPECT_EQ(1u, stRig.m_apstModels[3]->InjectedWriteFailures());
    EXPECT_TRUE(stRig.Part("/dev/mtd4") ==
                ExpectedPartition(strBefore, "", stRig.m_stBuilder.ImageData(3), true, RIG_NAND_BLOCK));
    std::vector<std::string> astrCommands = stRig.Commands();
    EXPECT_EQ(astrCommands.size(), 13u);  // rm, the eight collectors, then erase and write twice
    EXPECT_NE(stRig.Console().find("NAND flash write failed[0].\n"), std::string::npos);
}

TEST(UpdateImageTest, FailedKernelWriteEndsThePassBeforeItsProgressPoint)
{
    UpdateRig stRig(0);
    stRig.UsePackage(stRig.StandardPackage());
    std::string strProgramBefore = stRig.Part("/dev/mtd5");
    stRig.m_stRunner.Script(stRig.m_stRoot.Path("/usr/sbin/nandwrite -p /dev/mtd4"), std::vector<int>(10, 1));
    EXPECT_EQ(-1, stRig.RunAll(0xe3));
    EXPECT_EQ(stRig.Progress(), "");
    EXPECT_NE(stRig.Log().find("]update uImage failed.\n"), std::string::npos);
    EXPECT_NE(stRig.Console().find("update All.bin failed! ulRet=-1\n"), std::string::npos);
    EXPECT_TRUE(stRig.Part("/dev/mtd5") == strProgramBefore) << "the program must not be written";
}

TEST(UpdateImageTest, FailedWebWriteDoesNotStopThePass)
{
    UpdateRig stRig(0);
    stRig.UsePackage(stRig.StandardPackage());
    stRig.m_stRunner.Script(stRig.m_stRoot.Path("/usr/sbin/nandwrite -o /dev/mtd6"), std::vector<int>(10, 1));
    EXPECT_EQ(0, stRig.RunAll(0xe3));
    EXPECT_EQ(stRig.Progress(), "95");
}

TEST(UpdateImageTest, CrcMismatchRemovesThePackageAndWritesNothing)
{
    UpdateRig stRig(0);
    stRig.UsePackage(stRig.StandardPackage());
    stRig.m_ulCrcXor = 1;  // the head announced another CRC
    std::vector<std::string> astrBefore = stRig.Snapshot();
    EXPECT_EQ(-4, stRig.RunPass(0xa3));
    EXPECT_NE(stRig.Console().find("update check crc failed.\n"), std::string::npos);
    EXPECT_FALSE(stRig.m_stRoot.Exists("/tmp/Program.bin"));
    EXPECT_TRUE(stRig.Snapshot() == astrBefore);
}

}  // namespace
