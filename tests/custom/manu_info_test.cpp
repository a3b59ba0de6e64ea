// The manufacturing-information rewrite and load: the device's identity lines take the place of
// the package's, every other byte passes through, and failures stop the load.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "custom/manu_info.h"
#include "tests/custom/custom_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using namespace std::string_literals;  // "..."s keeps zero bytes inside the literals

// The device's parameter store of most cases: the MAC line with CR LF, and a line before the
// board serial number's own that contains its name.
const std::string s_strNvram =
    "HW_VERSION:2.1\n"
    "DEVICE_SERIAL_NUMBER:DEV-0001\n"
    "MAC_ADDRESS:00:11:22:33:44:55\r\n"
    "OLD_BOARD_SERIAL_NUMBER:B-OLD\n"
    "BOARD_SERIAL_NUMBER:B-NEW\n";

const std::string s_strDevSerial = "DEVICE_SERIAL_NUMBER:DEV-0001\n";
const std::string s_strDevMac = "MAC_ADDRESS:00:11:22:33:44:55\r\n";

struct RewriteCase {
    const char *pszName;
    std::string strNvram;  // "<none>": no nvram entry at all
    std::string strIn;
    std::string strOut;
};

const RewriteCase s_astRewrite[] = {
    {"no_identity_lines_copied_byte_for_byte", s_strNvram, "HW_VERSION:9.9\r\nNAME:x\n\nplain", "HW_VERSION:9.9\r\nNAME:x\n\nplain"},
    {"serial_replaced_in_the_devices_form", s_strNvram, "A:1\nDEVICE_SERIAL_NUMBER:PKG-9\r\nB:2\n", "A:1\n" + s_strDevSerial + "B:2\n"},
    {"mac_keeps_the_devices_cr_lf", s_strNvram, "MAC_ADDRESS:aa:bb\n", s_strDevMac},
    {"all_three_keys", s_strNvram, "BOARD_SERIAL_NUMBER:x\nMAC_ADDRESS:y\nDEVICE_SERIAL_NUMBER:z\n",
     "OLD_BOARD_SERIAL_NUMBER:B-OLD\n" + s_strDevMac + s_strDevSerial},
    {"key_only_beginning_with_the_name", s_strNvram, "MAC_ADDRESS_WIFI:zz\n", s_strDevMac},
    {"leading_colons_skipped", s_strNvram, "::MAC_ADDRESS:zz\n", s_strDevMac},
    {"colons_only_copied", s_strNvram, ":::\n::", ":::\n::"},
    {"key_without_colon_still_a_key", s_strNvram, "MAC_ADDRESS\n", s_strDevMac},
    {"name_later_in_the_line_is_no_key", s_strNvram, "OLD_MAC_ADDRESS:1\n", "OLD_MAC_ADDRESS:1\n"},
    {"key_missing_from_nvram_keeps_the_package_line", "HW:1\nMAC_ADDRESS:00:aa\n",
     "DEVICE_SERIAL_NUMBER:PKG\nMAC_ADDRESS:x\n", "DEVICE_SERIAL_NUMBER:PKG\nMAC_ADDRESS:00:aa\n"},
    {"no_nvram_keeps_every_line", "<none>", "MAC_ADDRESS:x\n", "MAC_ADDRESS:x\n"},
    {"nvram_last_line_without_line_end_gets_one", "MAC_ADDRESS:01", "MAC_ADDRESS:x\nB:2\n", "MAC_ADDRESS:01\nB:2\n"},
    {"zero_byte_inside_a_line_kept", s_strNvram, "A:1\0tail\nB:2\n"s, "A:1\0tail\nB:2\n"s},
    {"zero_byte_inside_an_identity_line", s_strNvram, "MAC_ADDRESS:\0junk\nB:2\n"s, s_strDevMac + "B:2\n"},
    {"line_starting_with_a_zero_byte", s_strNvram, "\0MAC_ADDRESS:x\n\0\n"s, "\0MAC_ADDRESS:x\n\0\n"s},
    // A long line arrives in pieces of 511 bytes, each looked up on its own.
    {"long_identity_line_first_piece_replaced", s_strNvram, "MAC_ADDRESS:" + std::string(600, 'x') + "\n",
     s_strDevMac + std::string(612 - 511, 'x') + "\n"},
    {"long_line_piece_that_starts_with_a_key", s_strNvram, std::string(511, 'y') + "MAC_ADDRESS:z\n",
     std::string(511, 'y') + s_strDevMac},
    {"no_final_line_end", s_strNvram, "A:1\nDEVICE_SERIAL_NUMBER:z", "A:1\n" + s_strDevSerial},
    {"empty_file", s_strNvram, "", ""},
};

class ManuInfoTest : public ::testing::Test {
protected:
    TempRoot m_stRoot;
    LogCapture m_stLog;
};

TEST_F(ManuInfoTest, RewriteReplacesOnlyIdentityLines)
{
    for (const RewriteCase &stCase : s_astRewrite) {
        SCOPED_TRACE(stCase.pszName);
        unlink(m_stRoot.Path("/proc/nvram").c_str());
        if (stCase.strNvram != "<none>") {
            m_stRoot.WriteFile("/proc/nvram", stCase.strNvram);
        }
        std::string strIn = m_stRoot.WriteFile("/tmp/oem/manuinfo.txt", stCase.strIn);
        std::string strOut = m_stRoot.Path("/tmp/oem/out.txt");
        ASSERT_EQ(0, UPDATE_AdaptManuInfo(strIn.c_str(), strOut.c_str()));
        EXPECT_EQ(ReadWholeFile(strOut), stCase.strOut);
    }
}

// Whatever an earlier run left at the copy's name, file, folder or a link planted to a victim,
// is replaced, and the victim is never written.
TEST_F(ManuInfoTest, EarlierCopyIsReplacedNotFollowed)
{
    m_stRoot.WriteFile("/proc/nvram", s_strNvram);
    std::string strIn = m_stRoot.WriteFile("/tmp/oem/manuinfo.txt", "MAC_ADDRESS:x\n");
    std::string strOut = m_stRoot.Path("/tmp/oem/manuinfoTmp.txt");
    std::string strVictim = m_stRoot.WriteFile("/tmp/victim", "keep me");
    const char *apszKinds[] = {"file", "folder", "link"};
    for (const char *pszKind : apszKinds) {
        SCOPED_TRACE(pszKind);
        std::string strKind = pszKind;
        if (strKind == "file") {
            m_stRoot.WriteFile("/tmp/oem/manuinfoTmp.txt", "old copy\nold copy\nold copy\n");
        } else if (strKind == "folder") {
            m_stRoot.WriteFile("/tmp/oem/manuinfoTmp.txt/inside", "x");
        } else {
            ASSERT_EQ(0, symlink(strVictim.c_str(), strOut.c_str()));
        }
        ASSERT_EQ(0, UPDATE_AdaptManuInfo(strIn.c_str(), strOut.c_str()));
        struct stat stStat;
        ASSERT_EQ(0, lstat(strOut.c_str(), &stStat));
        EXPECT_TRUE(S_ISREG(stStat.st_mode));
        mode_t uMask = umask(0);
        umask(uMask);
        EXPECT_EQ(stStat.st_mode & 0777, 0644u & ~uMask);
        EXPECT_EQ(ReadWholeFile(strOut), s_strDevMac);
        EXPECT_EQ(ReadWholeFile(strVictim), "keep me");
        unlink(strOut.c_str());
    }
}

struct FailureCase {
    const char *pszName;
    const char *pszIn;      // device path of the input
    const char *pszOut;     // device path of the output
    const char *pszMessage; // console message, before the path it names
    bool bNamesInput;
};

// Failures that hold also for root, who may open any file: the input a folder or missing, the
// output in a folder that does not exist.
TEST_F(ManuInfoTest, RewriteFailuresAreReportedAndReturnMinusOne)
{
    m_stRoot.WriteFile("/tmp/oem/manuinfo.txt", "A:1\n");
    m_stRoot.WriteFile("/tmp/oem/folder/x", "");
    const FailureCase astCases[] = {
        {"input_is_a_folder", "/tmp/oem/folder", "/tmp/oem/out.txt", "Read MaunInfoFile: ", true},
        {"input_missing", "/tmp/oem/none.txt", "/tmp/oem/out.txt", "Read MaunInfoFile: ", true},
        {"output_folder_missing", "/tmp/oem/manuinfo.txt", "/tmp/none/out.txt", "Write MaunInfoFile: ", false},
    };
    for (const FailureCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        std::string strIn = m_stRoot.Path(stCase.pszIn);
        std::string strOut = m_stRoot.Path(stCase.pszOut);
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, UPDATE_AdaptManuInfo(strIn.c_str(), strOut.c_str()));
        std::string strConsole = testing::internal::GetCapturedStdout();
        std::string strExpect = stCase.pszMessage + (stCase.bNamesInput ? strIn : strOut) + " failed\n";
        EXPECT_EQ(strConsole, strExpect);
        EXPECT_NE(m_stLog.Text().find(strExpect), std::string::npos);
    }
}

// A write that fails part-way (the file size limit) fails the rewrite; what was written stays.
TEST_F(ManuInfoTest, WriteFailurePartWayFailsTheRewrite)
{
    m_stRoot.WriteFile("/proc/nvram", s_strNvram);
    std::string strIn = m_stRoot.WriteFile("/tmp/oem/manuinfo.txt", std::string(300, 'a') + "\n" + std::string(300, 'b') + "\n");
    std::string strOut = m_stRoot.Path("/tmp/oem/manuinfoTmp.txt");
    ChildRun stRun = RunWithFileSizeLimit(400, [&] { return UPDATE_AdaptManuInfo(strIn.c_str(), strOut.c_str()); });
    EXPECT_EQ(stRun.iExit, 0xff);  // -1
    EXPECT_EQ(stRun.strStdout, "Write MaunInfoFile: " + strOut + " failed\n");
    EXPECT_EQ(ReadWholeFile(strOut), std::string(300, 'a') + "\n" + std::string(99, 'b'));
}

class ManuLoadTest : public ManuInfoTest {
protected:
    void SetUp() override
    {
        m_stRoot.WriteFile("/proc/nvram", s_strNvram);
        InstallRecordingTools(m_stRoot, 0, 0);
    }
};

// The copy with the device's identity is what the loader gets, under the section "ManuInfo".
TEST_F(ManuLoadTest, LoadsTheRewrittenCopy)
{
    std::string strIn = m_stRoot.WriteFile("/tmp/oem/manuinfo.txt", "VENDOR:x\nMAC_ADDRESS:pkg\n");
    EXPECT_EQ(0, UPDATE_LoadManuInfo(strIn.c_str()));
    EXPECT_EQ(ToolLines(m_stRoot), std::vector<std::string>{"nvimport /tmp/oem/manuinfoTmp.txt ManuInfo"});
    EXPECT_EQ(m_stRoot.ReadFile("/got/manuinfoTmp.txt.ManuInfo"), "VENDOR:x\n" + s_strDevMac);
    EXPECT_EQ(m_stRoot.ReadFile("/tmp/oem/manuinfo.txt"), "VENDOR:x\nMAC_ADDRESS:pkg\n");
    std::string strLog = m_stLog.Text();
    EXPECT_NE(strLog.find("]UPDATE_LoadManuInfo file : " + strIn + ".\n"), std::string::npos);
    EXPECT_NE(strLog.find("]" + m_stRoot.Path("/bin/nvimport") + " " + m_stRoot.Path("/tmp/oem/manuinfoTmp.txt") +
                          " ManuInfo\n"),
              std::string::npos);
}

// The loader's exit status is the result.
TEST_F(ManuLoadTest, LoaderStatusIsTheResult)
{
    InstallRecordingTools(m_stRoot, 3, 0);
    std::string strIn = m_stRoot.WriteFile("/tmp/oem/manuinfo.txt", "A:1\n");
    EXPECT_EQ(3, UPDATE_LoadManuInfo(strIn.c_str()));
}

// No file: nothing runs, only the opening line is logged.
TEST_F(ManuLoadTest, MissingFileRunsNothing)
{
    std::string strIn = m_stRoot.Path("/tmp/oem/manuinfo.txt");
    EXPECT_EQ(0, UPDATE_LoadManuInfo(strIn.c_str()));
    EXPECT_TRUE(ToolLines(m_stRoot).empty());
    EXPECT_FALSE(m_stRoot.Exists("/tmp/oem/manuinfoTmp.txt"));
    std::string strLog = m_stLog.Text();
    EXPECT_EQ(std::count(strLog.begin(), strLog.end(), '\n'), 1) << strLog;
    EXPECT_NE(strLog.find("]UPDATE_LoadManuInfo file : " + strIn + ".\n"), std::string::npos);
}

// A failed rewrite loads nothing.
TEST_F(ManuLoadTest, FailedRewriteLoadsNothing)
{
    m_stRoot.WriteFile("/tmp/oem/manuinfo.txt/inside", "");
    std::string strIn = m_stRoot.Path("/tmp/oem/manuinfo.txt");
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, UPDATE_LoadManuInfo(strIn.c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ToolLines(m_stRoot).empty());
    EXPECT_NE(m_stLog.Text().find("]UPDATE_AdaptManuInfo file failed: " + strIn + ".\n"), std::string::npos);
}

}  // namespace
