// What a pass sets up before it writes: the program that runs the flash tools, the
// customisation archive, and the choice between writing itself and handing over to the
// package's own updater.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/update_rig.h"
#include "tests/support/zip_writer.h"

namespace {

std::string LinkTarget(const std::string &strPath)
{
    char szBuf[512];
    ssize_t lLen = readlink(strPath.c_str(), szBuf, sizeof(szBuf) - 1);
    return lLen < 0 ? "" : std::string(szBuf, (size_t)lLen);
}

// The state /tmp/busybox is in before a pass, and what the pass must leave.
struct BusyboxCase {
    const char *pszName;
    bool bTmpUpdate;      // /tmp/update is present and executable
    const char *pszOld;   // an earlier run's /tmp/busybox; null: none; "link": a symlink to a victim file
    bool bSecondStage;    // the program runs as /tmp/busybox
    const char *pszExpect;  // "copy", "link" or "kept"
};

const BusyboxCase s_astBusybox[] = {
    {"none_copies_the_program", false, nullptr, false, "copy"},
    {"stale_file_replaced_by_a_copy", false, "#!/bin/sh\necho stale\n", false, "copy"},
    {"planted_symlink_replaced_not_followed", false, "link", false, "copy"},
    {"tmp_update_linked", true, nullptr, false, "link"},
    {"stale_file_replaced_by_the_link", true, "#!/bin/sh\necho stale\n", false, "link"},
    {"second_stage_keeps_its_own", true, "#!/bin/sh\necho package updater\n", true, "kept"},
};

TEST(PassSetupTest, BusyboxIsMadeAnewOutsideASecondStage)
{
    for (const BusyboxCase &stCase : s_astBusybox) {
        SCOPED_TRACE(stCase.pszName);
        UpdateRig stRig(0);
        stRig.UsePackage(stRig.StandardPackage());
        std::string strBusybox = stRig.m_stRoot.Path("/tmp/busybox");
        std::string strVictim = stRig.m_stRoot.WriteFile("/tmp/victim", "keep me", 0755);
        if (stCase.bTmpUpdate) {
            stRig.m_stRoot.WriteFile("/tmp/update", "#!/bin/sh\necho tmp update\n", 0755);
        }
        if (stCase.pszOld != nullptr && std::string(stCase.pszOld) == "link") {
            ASSERT_EQ(0, symlink(strVictim.c_str(), strBusybox.c_str()));
        } else if (stCase.pszOld != nullptr) {
            stRig.m_stRoot.WriteFile("/tmp/busybox", stCase.pszOld, 0755);
        }
        if (stCase.bSecondStage) {
            stRig.m_stSysCtl.strSelfPath = strBusybox;
        }

        ASSERT_EQ(0, stRig.RunPass(0x02)) << stRig.Console();

        std::string strExpect = stCase.pszExpect;
        if (strExpect == "copy") {
            struct stat stStat;
            ASSERT_EQ(0, lstat(strBusybox.c_str(), &stStat));
            EXPECT_TRUE(S_ISREG(stStat.st_mode));
            EXPECT_EQ(stStat.st_mode & 0777, 0755u);
            EXPECT_EQ(ReadWholeFile(strBusybox), ReadWholeFile(stRig.m_stSysCtl.strSelfPath));
        } else if (strExpect == "link") {
            EXPECT_EQ(LinkTarget(strBusybox), stRig.m_stRoot.Path("/tmp/update"));
        } else {
            EXPECT_EQ(ReadWholeFile(strBusybox), stCase.pszOld);
        }
        EXPECT_EQ(ReadWholeFile(strVictim), "keep me");
        // No shell copy or link: the pass's only shell commands are the removal of /tmp/oem and
        // the stops of the jffs2 collectors.
        for (const RecordedCall &stCall : stRig.m_stRunner.Calls()) {
            if (stCall.bShell && stCall.strLine.rfind("killall -9 jffs2_gcd_mtd", 0) != 0) {
                EXPECT_EQ(stCall.strLine, "rm -rf " + stRig.m_stRoot.Path("/tmp/oem"));
            }
        }
    }
}

TEST(PassSetupTest, OwnPathOf64CharactersFailsBeforeAnyWrite)
{
    UpdateRig stRig(0);
    stRig.UsePackage(stRig.StandardPackage());
    stRig.m_stSysCtl.strSelfPath = "/" + std::string(63, 'u');
    std::vector<std::string> astrBefore = stRig.Snapshot();
    EXPECT_EQ(-1, stRig.RunPass(0x02));
    EXPECT_NE(stRig.Console().find("read update link failed, error: File name too long\n"), std::string::npos);
    EXPECT_TRUE(stRig.Snapshot() == astrBefore);
    EXPECT_FALSE(stRig.m_stRoot.Exists("/tmp/busybox"));
}

TEST(PassSetupTest, CustomisationArchiveIsAppliedExceptInAUbootPass)
{
    UpdateRig stRig(0);
    PackageBuilder stBuilder = stRig.StandardPackage();
    stBuilder.Image(10, "custom.zip", "PK-the-archive");
    stRig.UsePackage(stBuilder);

    ASSERT_EQ(0, stRig.RunPass(0x04));
    EXPECT_FALSE(stRig.m_stRoot.Exists("/tmp/custom.zip"));
    EXPECT_NE(stRig.Log().find("]customization length: 14.\n"), std::string::npos);
    EXPECT_EQ(stRig.Log().find("update custom file."), std::string::npos);

    ASSERT_EQ(0, stRig.RunPass(0x02));
    EXPECT_EQ(stRig.m_stRoot.ReadFile("/tmp/custom.zip"), "PK-the-archive");
    std::string strLog = stRig.Log();
    size_t ulUnpack = strLog.find("]update custom file.\n");
    ASSERT_NE(ulUnpack, std::string::npos);
    size_t ulLoad = strLog.find("]update UPDATE_LoadCustom.\n", ulUnpack);
    ASSERT_NE(ulLoad, std::string::npos);
    // These bytes are no zip archive: the load fails and the pass goes on.
    EXPECT_NE(strLog.find("]load custom failed.\n", ulLoad), std::string::npos);
    EXPECT_NE(strLog.find("]Write flash over.\n", ulLoad), std::string::npos);
}

// The language is carried over before the archive is applied (a configuration-info file of the
// archive then comes later and wins), and both happen before the first erase.
TEST(PassSetupTest, LanguageIsCarriedOverBeforeTheArchiveIsUnpacked)
{
    UpdateRig stRig(0);
    stRig.m_stRoot.WriteFile("/var/devcap/devcap.xml",
                             "<DevCap><ACustomCfg SupportLanguage=\"3\"/><CurLanguage>1</CurLanguage></DevCap>");
    std::string strZip = stRig.m_stRoot.Path("/archive.zip");
    ASSERT_TRUE(MakeZip(strZip, {ZipFile("oem/cfginfo.txt", "@@\r\n$$\r\n")}));
    PackageBuilder stBuilder = stRig.StandardPackage();
    stBuilder.Image(10, "custom.zip", ReadWholeFile(strZip));
    stRig.UsePackage(stBuilder);

    ASSERT_EQ(0, stRig.RunPass(0x02)) << stRig.Console();
    // The stop of the jffs2 collectors between them is not what this looks at.
    std::vector<std::string> astrCommands;
    for (const std::string &strLine : stRig.Commands()) {
        if (strLine.rfind("killall -9 jffs2_gcd_mtd", 0) != 0) {
            astrCommands.push_back(strLine);
        }
    }
    ASSERT_GE(astrCommands.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(astrCommands.begin(), astrCommands.begin() + 5),
              (std::vector<std::string>{"rm -rf /tmp/oem", "/bin/nvimport /tmp/cfginfo.txt CfgInfo", "rm -f /tmp/cfginfo.txt",
                                        "mkdir -p /tmp/oem;unzip -o /tmp/custom.zip 'oem/*' -d /tmp </dev/null",
                                        "/tmp/busybox flash_eraseall /dev/mtd5"}));
    EXPECT_NE(stRig.Console().find("Get xml language default:1, support:3.\n"), std::string::npos);
}

TEST(PassSetupTest, ArchivePastThePackageEndFailsThePass)
{
    UpdateRig stRig(0);
    PackageBuilder stBuilder = stRig.StandardPackage();
    stBuilder.Image(10, "custom.zip", "PK-the-archive").EntryPastEnd(10, 100);
    stRig.UsePackage(stBuilder);
    std::vector<std::string> astrBefore = stRig.Snapshot();
    EXPECT_EQ(-1, stRig.RunPass(0x02, 1));
    EXPECT_NE(stRig.Log().find("]update unpack custom file failed.\n"), std::string::npos);
    EXPECT_TRUE(stRig.Snapshot() == astrBefore);
}

TEST(PassSetupTest, PackageWithItsOwnUpdaterIsNotWrittenByThisProgram)
{
    UpdateRig stRig(0);
    PackageBuilder stBuilder = stRig.StandardPackage();
    stBuilder.Image(8, "update", "#!/bin/sh\nexit 0\n");
    stRig.UsePackage(stBuilder);
    std::vector<std::string> astrBefore = stRig.Snapshot();

    // Without "-loop" the pass hands over to the package's updater (which the runner double
    // only records here): this program writes nothing.
    ASSERT_EQ(0, stRig.RunAll(0xe3));
    EXPECT_EQ(stRig.Commands(), (std::vector<std::string>{"rm -rf /tmp/oem",
                                                          "/tmp/busybox update -local /tmp/ all -w -loop"}));
    EXPECT_TRUE(stRig.Snapshot() == astrBefore);

    // With "-loop" (no 0x40) the same package is written by this program.
    ASSERT_EQ(0, stRig.RunAll(0xa3));
    EXPECT_TRUE(stRig.Snapshot() != astrBefore);
}

TEST(PassSetupTest, ForcedPassSkipsTheCrcCheck)
{
    UpdateRig stRig(0);
    stRig.UsePackage(stRig.StandardPackage());
    stRig.m_ulCrcXor = 1;
    EXPECT_EQ(-4, stRig.RunPass(0x02));
    stRig.UsePackage(stRig.StandardPackage());  // the failed check removed it
    EXPECT_EQ(0, stRig.RunPass(0x02, 1));
    EXPECT_EQ(stRig.Console().find("update check crc failed."), std::string::npos);
}

}  // namespace
