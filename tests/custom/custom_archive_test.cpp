// The customisation archive end to end with the real unpack and pack utilities (the build
// machine's, and busybox's as on the device) and stand-ins for the device's tools: which members
// reach which tool in which order, which archives are refused before anything is extracted, and
// that no stale or half-made file is ever flashed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "custom/custom_archive.h"
#include "custom/device_load.h"
#include "custom/manu_info.h"
#include "tests/custom/custom_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using Lines = std::vector<std::string>;

const char s_szBusybox[] = "/bin/busybox";

const std::string s_strNvram = "DEVICE_SERIAL_NUMBER:DEV-0001\nMAC_ADDRESS:00:11:22:33:44:55\n";

// The unpack and pack utilities the shell finds: the build machine's own, or busybox's.
struct Toolset {
    const char *pszName;
    bool bBusybox;
};
const Toolset s_astToolsets[] = {{"system", false}, {"busybox", true}};

void PrintTo(const Toolset &stToolset, std::ostream *pOut) { *pOut << stToolset.pszName; }

class CustomArchiveTest : public ::testing::TestWithParam<Toolset> {
protected:
    void SetUp() override
    {
        if (GetParam().bBusybox) {
            if (access(s_szBusybox, X_OK) != 0) {
                GTEST_SKIP() << "no busybox at " << s_szBusybox;
            }
            for (const char *pszTool : {"unzip", "tar", "gzip"}) {
                std::string strLink = m_stRoot.Path("/bb/") + pszTool;
                m_stRoot.WriteFile("/bb/.keep", "");
                ASSERT_EQ(0, symlink(s_szBusybox, strLink.c_str()));
            }
            m_pstPath.reset(new ScopedSearchPath(m_stRoot.Path("/bb")));
        }
        m_stRoot.WriteFile("/proc/nvram", s_strNvram);
        InstallRecordingTools(m_stRoot);
        m_strZip = m_stRoot.Path("/tmp/custom.zip");
    }

    // Makes the archive and applies it; the console output is dropped (tar lists what it packs).
    int Apply(const std::vector<ZipMember> &astMembers)
    {
        EXPECT_TRUE(MakeZip(m_strZip, astMembers));
        return ApplyExisting();
    }
    int ApplyExisting()
    {
        testing::internal::CaptureStdout();
        int iRet = UPDATE_LoadCustom(m_strZip.c_str());
        testing::internal::GetCapturedStdout();
        return iRet;
    }
    bool Logged(const std::string &strText) const
    {
        return m_stLog.Text().find("]" + strText + "\n") != std::string::npos;
    }
    // The entries of a gzip-compressed tar archive, listed by the build machine's tar.
    std::string TarList(const std::string &strDevicePath) const
    {
        std::string strList = m_stRoot.Path("/tar-list");
        std::string strCmd = "tar tzf '" + m_stRoot.Path(strDevicePath) + "' >'" + strList + "' 2>&1";
        EXPECT_EQ(0, system(strCmd.c_str()));
        return ReadWholeFile(strList);
    }

    TempRoot m_stRoot;
    LogCapture m_stLog;
    std::unique_ptr<ScopedSearchPath> m_pstPath;
    std::string m_strZip;
};

const Lines s_astAllFour = {
    "nvimport /tmp/oem/manuinfoTmp.txt ManuInfo",
    "nvimport /tmp/oem/cfginfo.txt CfgInfo",
    "flash_tool w /tmp/bootlogo_non.gz",
    "flash_tool w /tmp/res_compress.tar.gz",
};

std::vector<ZipMember> AllFour()
{
    return {ZipDir("oem/"), ZipFile("oem/manuinfo.txt", "VENDOR:acme\r\nMAC_ADDRESS:pkg\r\n"),
            ZipFile("oem/cfginfo.txt", "@@\r\nX:1\r\n$$\r\n"), ZipFile("oem/bootlogo_non.gz", "LOGO-BYTES"),
            ZipFile("oem/res.zip", "RES-BYTES")};
}

// Each member reaches its tool, in the fixed order, in the form the device expects; a file of
// an earlier unpack is overwritten without a question.
TEST_P(CustomArchiveTest, AllFourMembersReachTheirToolsInOrder)
{
    m_stRoot.WriteFile("/tmp/oem/cfginfo.txt", "earlier unpack");
    ASSERT_EQ(0, Apply(AllFour()));
    EXPECT_EQ(ToolLines(m_stRoot), s_astAllFour);
    EXPECT_EQ(m_stRoot.ReadFile("/got/manuinfoTmp.txt.ManuInfo"),
              "VENDOR:acme\r\nMAC_ADDRESS:00:11:22:33:44:55\n");
    EXPECT_EQ(m_stRoot.ReadFile("/got/cfginfo.txt.CfgInfo"), "@@\r\nX:1\r\n$$\r\n");
    // The logo was moved out of the folder; the resources were packed alone, without a folder.
    EXPECT_FALSE(m_stRoot.Exists("/tmp/oem/bootlogo_non.gz"));
    EXPECT_EQ(m_stRoot.ReadFile("/tmp/bootlogo_non.gz"), "LOGO-BYTES");
    EXPECT_EQ(m_stRoot.ReadFile("/got/bootlogo_non.gz"), "LOGO-BYTES");
    EXPECT_EQ(TarList("/got/res_compress.tar.gz"), "res.zip\n");
    EXPECT_FALSE(Logged("tar file " + m_strZip + " failed."));
}

struct MemberCase {
    const char *pszName;
    std::vector<ZipMember> astMembers;
    Lines astTools;
    std::vector<const char *> apszUnpacked;  // device paths that must exist afterwards
};

// Members the loaders do not know, or outside "oem/", run nothing; a top-level member never
// lands in the temporary folder (it could replace the flash tool or the checked package).
TEST_P(CustomArchiveTest, OnlyKnownMembersUnderOemRunTools)
{
    const MemberCase astCases[] = {
        {"cfginfo_only", {ZipFile("oem/cfginfo.txt", "@@\r\n$$\r\n")}, {"nvimport /tmp/oem/cfginfo.txt CfgInfo"},
         {"/tmp/oem/cfginfo.txt"}},
        {"unknown_member_only", {ZipFile("oem/readme.txt", "hello"), ZipFile("oem/sub/deeper.txt", "x")}, {},
         {"/tmp/oem/readme.txt", "/tmp/oem/sub/deeper.txt"}},
        {"empty_archive", {}, {}, {"/tmp/oem"}},
        {"top_level_only", {ZipFile("busybox", "#!/bin/sh\necho planted\n"), ZipFile("cfginfo.txt", "x")}, {},
         {"/tmp/oem"}},
        {"top_level_beside_oem",
         {ZipFile("Program.bin", "forged"), ZipFile("busybox", "planted"), ZipFile("oem/cfginfo.txt", "@@\r\n$$\r\n")},
         {"nvimport /tmp/oem/cfginfo.txt CfgInfo"},
         {"/tmp/oem/cfginfo.txt"}},
    };
    for (const MemberCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        (void)!system(("rm -rf '" + m_stRoot.Path("/tmp/oem") + "' '" + m_stRoot.Path("/tmp/tools.log") + "'").c_str());
        m_stRoot.WriteFile("/tmp/Program.bin", "checked package");
        m_stRoot.WriteFile("/tmp/busybox", "flash tools", 0755);
        ASSERT_EQ(0, Apply(stCase.astMembers));
        EXPECT_EQ(ToolLines(m_stRoot), stCase.astTools);
        for (const char *pszPath : stCase.apszUnpacked) {
            EXPECT_TRUE(m_stRoot.Exists(pszPath)) << pszPath;
        }
        EXPECT_EQ(m_stRoot.ReadFile("/tmp/Program.bin"), "checked package");
        EXPECT_EQ(m_stRoot.ReadFile("/tmp/busybox"), "flash tools");
        EXPECT_FALSE(m_stRoot.Exists("/tmp/cfginfo.txt"));
    }
}

struct RefusedCase {
    const char *pszName;
    std::vector<ZipMember> astMembers;
};

// An archive with a member that could write outside the folder is refused as a whole before
// anything is extracted: no file of it appears anywhere and no tool runs.
TEST_P(CustomArchiveTest, UnsafeArchiveIsRefusedBeforeExtraction)
{
    ZipMember stFifo = ZipFile("oem/fifo", "");
    stFifo.uMode = 010644;
    ZipMember stDevice = ZipFile("oem/dev", "");
    stDevice.uMode = 060644;
    ZipMember stRenamed = ZipFile("oem/renamed.txt", "x");
    stRenamed.strUnicodeName = "../../escape.txt";
    ZipMember stRenamedIn = ZipFile("../escaped.txt", "x");
    stRenamedIn.strUnicodeName = "oem/inside.txt";
    const RefusedCase astCases[] = {
        {"parent_component", {ZipFile("oem/cfginfo.txt", "x"), ZipFile("../x", "escaped")}},
        {"parent_inside_oem", {ZipFile("oem/cfginfo.txt", "x"), ZipFile("oem/../../x", "escaped")}},
        {"absolute_name", {ZipFile("oem/cfginfo.txt", "x"), ZipFile("/abs", "escaped")}},
        {"backslash", {ZipFile("oem/cfginfo.txt", "x"), ZipFile("oem\\..\\..\\x", "escaped")}},
        {"symbolic_link", {ZipLink("oem/link", "/etc"), ZipFile("oem/cfginfo.txt", "x")}},
        {"link_named_like_a_member", {ZipLink("oem/cfginfo.txt", "../Program.bin")}},
        {"fifo", {ZipFile("oem/cfginfo.txt", "x"), stFifo}},
        {"device_node", {ZipFile("oem/cfginfo.txt", "x"), stDevice}},
        {"unicode_name_climbs_out", {ZipFile("oem/cfginfo.txt", "x"), stRenamed}},
        {"unicode_name_hides_a_climb", {ZipFile("oem/cfginfo.txt", "x"), stRenamedIn}},
    };
    for (const RefusedCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        (void)!system(("rm -rf '" + m_stRoot.Path("/tmp/oem") + "'").c_str());
        EXPECT_EQ(-1, Apply(stCase.astMembers));
        EXPECT_TRUE(Logged("tar file " + m_strZip + " failed."));
        EXPECT_TRUE(ToolLines(m_stRoot).empty());
        EXPECT_FALSE(m_stRoot.Exists("/tmp/oem/cfginfo.txt"));
        EXPECT_FALSE(m_stRoot.Exists("/tmp/oem/renamed.txt"));
        EXPECT_FALSE(m_stRoot.Exists("/tmp/oem/inside.txt"));
        for (const char *pszOutside : {"/x", "/tmp/x", "/abs", "/escape.txt", "/tmp/escape.txt", "/escaped.txt",
                                       "/tmp/escaped.txt"}) {
            EXPECT_FALSE(m_stRoot.Exists(pszOutside)) << pszOutside;
        }
        EXPECT_TRUE(m_stRoot.Exists("/tmp/oem"));
    }
}

// A member whose local header names another file than the directory does is refused too: some
// unpack tools use one name, some the other.
TEST_P(CustomArchiveTest, LocalHeaderNameDisagreeingIsRefused)
{
    ASSERT_TRUE(MakeZip(m_strZip, {ZipFile("oem/cfginfo.txt", "x")}));
    std::string strBytes = ReadWholeFile(m_strZip);
    size_t ulLocal = strBytes.find("oem/cfginfo.txt");  // the local header comes first
    ASSERT_NE(ulLocal, std::string::npos);
    strBytes.replace(ulLocal, 15, "../cfginfo.txtx");
    m_stRoot.WriteFile("/tmp/custom.zip", strBytes);
    EXPECT_EQ(-1, ApplyExisting());
    EXPECT_TRUE(Logged("tar file " + m_strZip + " failed."));
    EXPECT_FALSE(m_stRoot.Exists("/cfginfo.txtx"));
    EXPECT_FALSE(m_stRoot.Exists("/tmp/cfginfo.txtx"));
    EXPECT_TRUE(ToolLines(m_stRoot).empty());
}

// An archive that cannot be read, or that the unpack tool reports trouble with (a warning
// status included), fails with nothing loaded; the folder has been made all the same.
TEST_P(CustomArchiveTest, ArchiveThatCannotBeUnpackedLoadsNothing)
{
    ASSERT_NE(0, ApplyExisting());  // there is no archive
    EXPECT_TRUE(m_stRoot.Exists("/tmp/oem"));
    EXPECT_TRUE(Logged("tar file " + m_strZip + " failed."));

    m_stRoot.WriteFile("/tmp/custom.zip", "PK\x03\x04 not really");
    EXPECT_NE(0, ApplyExisting());

    // A member whose data no longer matches its CRC: the list is sound, the unpack tool fails.
    ASSERT_TRUE(MakeZip(m_strZip, {ZipFile("oem/cfginfo.txt", std::string(200, 'c'))}));
    std::string strBytes = ReadWholeFile(m_strZip);
    size_t ulData = strBytes.find("oem/cfginfo.txt") + 15;
    strBytes[ulData + 2] ^= 0x55;
    m_stRoot.WriteFile("/tmp/custom.zip", strBytes);
    int iRet = ApplyExisting();
    EXPECT_GT(iRet, 0);
    EXPECT_TRUE(Logged("tar file " + m_strZip + " failed."));
    EXPECT_TRUE(ToolLines(m_stRoot).empty());
}

// A failing tool only logs; every later loader still runs and the archive counts as applied.
TEST_P(CustomArchiveTest, LoaderFailuresOnlyLog)
{
    InstallRecordingTools(m_stRoot, 1, 2);
    ASSERT_EQ(0, Apply(AllFour()));
    EXPECT_EQ(ToolLines(m_stRoot), s_astAllFour);
    EXPECT_TRUE(Logged("UPDATE_LoadManuInfo failed."));
    EXPECT_TRUE(Logged("UPDATE_LoadCfgInfo failed."));
    EXPECT_TRUE(Logged("UPDATE_LoadLogoFile bootlogo_non.gz failed."));
    EXPECT_TRUE(Logged("UPDATE_LoadLogoFile res.zip failed."));
}

// A move or pack that fails never lets the flash tool write what an earlier pass left in the
// temporary folder; the other loaders go on.
TEST_P(CustomArchiveTest, FailedMoveOrPackFlashesNothingStale)
{
    struct StepCase {
        const char *pszName;
        const char *pszFailing;  // the utility that fails
        Lines astTools;
        const char *pszMessage;
    };
    const StepCase astCases[] = {
        {"move_fails", "mv", {s_astAllFour[0], s_astAllFour[1], s_astAllFour[3]},
         "UPDATE_LoadLogoFile bootlogo_non.gz failed."},
        {"pack_fails", "tar", {s_astAllFour[0], s_astAllFour[1], s_astAllFour[2]},
         "UPDATE_LoadLogoFile res.zip failed."},
    };
    for (const StepCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // The failing utility shadows the real one, and only that one.
        std::string strDir = std::string("/fail-") + stCase.pszFailing;
        m_stRoot.WriteTool(strDir + "/" + stCase.pszFailing, "exit 1");
        ScopedSearchPath stPath(m_stRoot.Path(strDir));
        (void)!system(("rm -rf '" + m_stRoot.Path("/tmp/oem") + "' '" + m_stRoot.Path("/tmp/tools.log") + "'").c_str());
        m_stRoot.WriteFile("/tmp/bootlogo_non.gz", "STALE LOGO");
        m_stRoot.WriteFile("/tmp/res_compress.tar.gz", "STALE RES");
        ASSERT_EQ(0, Apply(AllFour()));
        EXPECT_EQ(ToolLines(m_stRoot), stCase.astTools);
        EXPECT_TRUE(Logged(stCase.pszMessage));
        std::string strStale = std::string(stCase.pszFailing) == "mv" ? "/tmp/bootlogo_non.gz" : "/tmp/res_compress.tar.gz";
        EXPECT_FALSE(m_stRoot.Exists(strStale));
    }
}

// A stale output that cannot be removed (a folder holding a file) fails that loader alone.
TEST_P(CustomArchiveTest, UnremovableStaleOutputFailsItsLoader)
{
    m_stRoot.WriteFile("/tmp/res_compress.tar.gz/inside", "x");
    ASSERT_EQ(0, Apply(AllFour()));
    EXPECT_EQ(ToolLines(m_stRoot), (Lines{s_astAllFour[0], s_astAllFour[1], s_astAllFour[2]}));
    EXPECT_TRUE(Logged("UPDATE_LoadLogoFile res.zip failed."));
}

INSTANTIATE_TEST_SUITE_P(Utilities, CustomArchiveTest, ::testing::ValuesIn(s_astToolsets),
                         [](const ::testing::TestParamInfo<Toolset> &stInfo) { return std::string(stInfo.param.pszName); });

// The loaders on their own: a missing member runs nothing and logs nothing.
TEST(CustomLoaders, MissingMembersRunNothing)
{
    TempRoot stRoot;
    LogCapture stLog;
    InstallRecordingTools(stRoot);
    EXPECT_EQ(0, UPDATE_LoadCfgInfo(stRoot.Path("/tmp/oem/cfginfo.txt").c_str()));
    EXPECT_EQ(0, UPDATE_LoadLogoFile("bootlogo_non.gz"));
    EXPECT_EQ(0, UPDATE_LoadResFile("res.zip"));
    EXPECT_TRUE(ToolLines(stRoot).empty());
    EXPECT_EQ(stLog.Text(), "");
}

// With the device's paths every command is the device's own, changed only where the unpack
// must not prompt or extract outside "oem/" and where the packing's status must count.
TEST(CustomCommands, DeviceDefaultsGiveTheDevicesOwnCommands)
{
    ASSERT_EQ(g_pstPaths, &g_stDefaultPaths);
    char szCmd[512];
    UPDATE_BuildUnpackCmd(szCmd, sizeof(szCmd), "/tmp/custom.zip");
    EXPECT_STREQ(szCmd, "mkdir -p /tmp/oem;unzip -o /tmp/custom.zip 'oem/*' -d /tmp </dev/null");
    UPDATE_BuildManuLoadCmd(szCmd, sizeof(szCmd), "/tmp/oem/manuinfoTmp.txt");
    EXPECT_STREQ(szCmd, "nvimport /tmp/oem/manuinfoTmp.txt ManuInfo");
    UPDATE_BuildCfgLoadCmd(szCmd, sizeof(szCmd), "/tmp/oem/cfginfo.txt");
    EXPECT_STREQ(szCmd, "nvimport /tmp/oem/cfginfo.txt CfgInfo");
    UPDATE_BuildLogoMoveCmd(szCmd, sizeof(szCmd), "bootlogo_non.gz");
    EXPECT_STREQ(szCmd, "mv /tmp/oem/bootlogo_non.gz /tmp/");
    UPDATE_BuildFlashToolCmd(szCmd, sizeof(szCmd), "bootlogo_non.gz");
    EXPECT_STREQ(szCmd, "flash_tool w /tmp/bootlogo_non.gz");
    UPDATE_BuildResPackCmd(szCmd, sizeof(szCmd), "res.zip");
    EXPECT_STREQ(szCmd, "cd /tmp/oem && tar zcvf /tmp/res_compress.tar.gz res.zip");
    UPDATE_BuildFlashToolCmd(szCmd, sizeof(szCmd), "res_compress.tar.gz");
    EXPECT_STREQ(szCmd, "flash_tool w /tmp/res_compress.tar.gz");
}

}  // namespace
