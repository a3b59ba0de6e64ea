// The language carry-over: what the capability file yields, the configuration-info file made
// from it byte for byte, and that the file is loaded and removed again whatever happens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "custom/devcap_language.h"
#include "custom/language.h"
#include "tests/custom/custom_fixture.h"
#include "tests/support/log_capture.h"

namespace {

const char s_szHead[] = "@@\r\nE_CONFIG_VER:1.00\r\n";
const char s_szTail[] = "$$\r\n";

std::string CfgFile(const std::string &strLines) { return s_szHead + strLines + s_szTail; }

std::string DevCap(const std::string &strBody) { return "<?xml version=\"1.0\"?>\n<DevCap>" + strBody + "</DevCap>\n"; }

struct LanguageCase {
    const char *pszName;
    std::string strDevCap;
    int iResult;
    u32 ulSet;          // when iResult is 0
    unsigned uIndex;    // when iResult is 0
    std::string strCfg; // the loaded file, "" when nothing is loaded
    std::string strMessage;
};

const LanguageCase s_astCases[] = {
    {"current_and_set", DevCap("<ACustomCfg SupportLanguage=\"3\"/><CurLanguage>1</CurLanguage>"), 0, 3, 1,
     CfgFile("DEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:3\r\n"), "Get xml language default:1, support:3."},
    {"set_without_current", DevCap("<ACustomCfg SupportLanguage=\"3\"/>"), 0, 3, 255,
     CfgFile("SUPPORT_LANGUAGE:3\r\n"), "Current language node is NULL."},
    {"index_40_without_set", DevCap("<CurLanguage>40</CurLanguage>"), 0, 0, 40, CfgFile(""),
     "A custom node is NULL."},
    {"index_40_never_in_a_set", DevCap("<ACustomCfg SupportLanguage=\"256\"/><CurLanguage>40</CurLanguage>"), -1, 0,
     0, "", "Default language(40) is not in support language(256)."},
    {"index_bit_clear", DevCap("<ACustomCfg SupportLanguage=\"3\"/><CurLanguage>2</CurLanguage>"), -1, 0, 0, "",
     "Default language(2) is not in support language(3)."},
    {"index_256_is_zh", DevCap("<CurLanguage>256</CurLanguage>"), 0, 0, 0, CfgFile("DEFAULT_LANGUAGE:ZH\r\n"),
     "Get xml language default:0, support:0."},
    {"index_511_is_none", DevCap("<CurLanguage>511</CurLanguage>"), -1, 0, 0, "",
     "Default and support language are inexistence."},
    {"empty_row_gives_empty_code",
     DevCap("<ACustomCfg SupportLanguage=\"1073741824\"/><CurLanguage>30</CurLanguage>"), 0, 0x40000000, 30,
     CfgFile("DEFAULT_LANGUAGE:\r\nSUPPORT_LANGUAGE:40000000\r\n"), "Get xml language default:30, support:1073741824."},
    {"row_25_repeats_du", DevCap("<CurLanguage>25</CurLanguage>"), 0, 0, 25, CfgFile("DEFAULT_LANGUAGE:DU\r\n"),
     "Get xml language default:25, support:0."},
    {"bit_31_negative_in_the_message",
     DevCap("<ACustomCfg SupportLanguage=\"2147483649\"/><CurLanguage>0</CurLanguage>"), 0, 0x80000001u, 0,
     CfgFile("DEFAULT_LANGUAGE:ZH\r\nSUPPORT_LANGUAGE:80000001\r\n"), "Get xml language default:0, support:-2147483647."},
    // Past 32 bits a number saturates, as the device's C library reads it; read in 64 bits and
    // cut, these would give the set 3 and the index 1.
    {"set_past_32_bits_saturates",
     DevCap("<ACustomCfg SupportLanguage=\"4294967299\"/><CurLanguage>5</CurLanguage>"), 0, 0xffffffffu, 5,
     CfgFile("DEFAULT_LANGUAGE:FR\r\nSUPPORT_LANGUAGE:ffffffff\r\n"), "Get xml language default:5, support:-1."},
    {"index_past_32_bits_saturates",
     DevCap("<ACustomCfg SupportLanguage=\"3\"/><CurLanguage>4294967297</CurLanguage>"), 0, 3, 255,
     CfgFile("SUPPORT_LANGUAGE:3\r\n"), "Get xml language default:255, support:3."},
    {"negative_index_wraps", DevCap("<CurLanguage>-2</CurLanguage>"), 0, 0, 254, CfgFile(""),
     "Get xml language default:254, support:0."},
    {"index_not_a_number", DevCap("<ACustomCfg SupportLanguage=\"3\"/><CurLanguage>EN</CurLanguage>"), 0, 3, 255,
     CfgFile("SUPPORT_LANGUAGE:3\r\n"), "Failed to change current language(EN)."},
    {"index_element_empty", DevCap("<ACustomCfg SupportLanguage=\"3\"/><CurLanguage></CurLanguage>"), 0, 3, 255,
     CfgFile("SUPPORT_LANGUAGE:3\r\n"), "Get xml language default:255, support:3."},
    {"set_attribute_missing", DevCap("<ACustomCfg/><CurLanguage>2</CurLanguage>"), 0, 0, 2,
     CfgFile("DEFAULT_LANGUAGE:ZH_TW\r\n"), "Get xml language default:2, support:0."},
    {"set_not_a_number", DevCap("<ACustomCfg SupportLanguage=\"abc\"/><CurLanguage>1</CurLanguage>"), 0, 0, 1,
     CfgFile("DEFAULT_LANGUAGE:EN\r\n"), "Get xml language default:1, support:0."},
    {"nested_reversed_with_blanks",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DevCap>\n  <Lang><CurLanguage> 5 </CurLanguage></Lang>\n"
     "  <Deep><ACustomCfg Other=\"1\" SupportLanguage=\" 33 \"/></Deep>\n</DevCap>\n",
     0, 33, 5, CfgFile("DEFAULT_LANGUAGE:FR\r\nSUPPORT_LANGUAGE:21\r\n"), "Get xml language default:5, support:33."},
    {"first_element_counts",
     DevCap("<CurLanguage>3</CurLanguage><CurLanguage>1</CurLanguage><ACustomCfg SupportLanguage=\"8\"/>"
            "<ACustomCfg SupportLanguage=\"2\"/>"),
     0, 8, 3, CfgFile("DEFAULT_LANGUAGE:JA\r\nSUPPORT_LANGUAGE:8\r\n"), "Get xml language default:3, support:8."},
    {"neither_known", DevCap("<Language><DefaultLanguage>English</DefaultLanguage></Language>"), -1, 0, 0, "",
     "Default and support language are inexistence."},
    {"not_a_document", "not xml at all", -1, 0, 0, "", "XmlNode is NULL."},
    {"document_cut_short", "<DevCap><ACustomCfg SupportLanguage=\"3", -1, 0, 0, "", "XmlNode is NULL."},
};

class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override { InstallRecordingTools(m_stRoot); }

    // Runs pfn with the console captured; returns what it printed.
    template <typename F>
    std::string Console(F pfn)
    {
        testing::internal::CaptureStdout();
        pfn();
        return testing::internal::GetCapturedStdout();
    }

    TempRoot m_stRoot;
    LogCapture m_stLog;
};

TEST_F(LanguageTest, CapabilityFileDecidesTheCarriedOverFile)
{
    for (const LanguageCase &stCase : s_astCases) {
        SCOPED_TRACE(stCase.pszName);
        (void)!system(("rm -rf '" + m_stRoot.Path("/got") + "' '" + m_stRoot.Path("/tmp/tools.log") + "'").c_str());
        m_stRoot.WriteFile("/var/devcap/devcap.xml", stCase.strDevCap);

        u32 ulSet = 0xdeadbeef;
        u8 ucIndex = 0xab;
        int iRet = 0;
        std::string strConsole = Console([&] { iRet = UPDATE_GetXmlLanguage(&ulSet, &ucIndex); });
        EXPECT_EQ(iRet, stCase.iResult);
        if (stCase.iResult == 0) {
            EXPECT_EQ(ulSet, stCase.ulSet);
            EXPECT_EQ(ucIndex, stCase.uIndex);
        } else {
            EXPECT_EQ(ulSet, 0xdeadbeefu);
            EXPECT_EQ(ucIndex, 0xab);
        }

        strConsole = Console([] { UPDATE_AdaptLanguage(); });
        EXPECT_NE(strConsole.find(stCase.strMessage + "\n"), std::string::npos) << strConsole;
        EXPECT_NE(m_stLog.Text().find("]" + stCase.strMessage + "\n"), std::string::npos);
        EXPECT_EQ(m_stRoot.ReadFile("/got/cfginfo.txt.CfgInfo"), stCase.strCfg);
        std::vector<std::string> astrTools;
        if (!stCase.strCfg.empty()) {
            astrTools.push_back("nvimport /tmp/cfginfo.txt CfgInfo");
        }
        EXPECT_EQ(ToolLines(m_stRoot), astrTools);
        EXPECT_FALSE(m_stRoot.Exists("/tmp/cfginfo.txt"));
    }
}

// No capability file, or one that is no file: nothing is written, loaded or removed.
TEST_F(LanguageTest, UnreadableCapabilityFileDoesNothing)
{
    std::string strPath = m_stRoot.Path("/var/devcap/devcap.xml");
    m_stRoot.WriteFile("/tmp/cfginfo.txt", "someone else's");
    EXPECT_EQ(Console([] { UPDATE_AdaptLanguage(); }), strPath + " inexistence\n");
    m_stRoot.WriteFile("/var/devcap/devcap.xml/inside", "");
    EXPECT_EQ(Console([] { UPDATE_AdaptLanguage(); }), "XmlNode is NULL.\n");
    EXPECT_TRUE(ToolLines(m_stRoot).empty());
    EXPECT_EQ(m_stRoot.ReadFile("/tmp/cfginfo.txt"), "someone else's");
}

class AdaptLanguageTest : public LanguageTest {
protected:
    void SetUp() override
    {
        LanguageTest::SetUp();
        m_stRoot.WriteFile("/var/devcap/devcap.xml", DevCap("<ACustomCfg SupportLanguage=\"3\"/><CurLanguage>1</CurLanguage>"));
        m_strCfg = m_stRoot.Path("/tmp/cfginfo.txt");
    }
    std::string m_strCfg;
};

// A failed load is reported with the loader's status, and the file is removed all the same.
TEST_F(AdaptLanguageTest, FailedLoadStillRemovesTheFile)
{
    InstallRecordingTools(m_stRoot, 5, 0);
    std::string strConsole = Console([] { UPDATE_AdaptLanguage(); });
    EXPECT_NE(strConsole.find("Failed to load " + m_strCfg + ", 5.\n"), std::string::npos) << strConsole;
    EXPECT_EQ(ToolLines(m_stRoot), std::vector<std::string>{"nvimport /tmp/cfginfo.txt CfgInfo"});
    EXPECT_FALSE(m_stRoot.Exists("/tmp/cfginfo.txt"));
}

// A link planted at the file's name is replaced, never written through.
TEST_F(AdaptLanguageTest, PlantedLinkIsNotFollowed)
{
    std::string strVictim = m_stRoot.WriteFile("/tmp/victim", "keep me");
    ASSERT_EQ(0, symlink(strVictim.c_str(), m_strCfg.c_str()));
    Console([] { UPDATE_AdaptLanguage(); });
    EXPECT_EQ(m_stRoot.ReadFile("/got/cfginfo.txt.CfgInfo"), CfgFile("DEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:3\r\n"));
    EXPECT_EQ(ReadWholeFile(strVictim), "keep me");
}

// A name that cannot be made into the file (a folder holding a file) loads nothing.
TEST_F(AdaptLanguageTest, FileThatCannotBeCreatedLoadsNothing)
{
    m_stRoot.WriteFile("/tmp/cfginfo.txt/inside", "x");
    std::string strConsole = Console([] { UPDATE_AdaptLanguage(); });
    EXPECT_NE(strConsole.find("Failed to open " + m_strCfg + ".\n"), std::string::npos) << strConsole;
    EXPECT_TRUE(ToolLines(m_stRoot).empty());
    EXPECT_EQ(m_stRoot.ReadFile("/tmp/cfginfo.txt/inside"), "x");
}

// A file cut short by a failed write is never loaded, and is removed.
TEST_F(AdaptLanguageTest, FileCutShortIsNotLoaded)
{
    ChildRun stRun = RunWithFileSizeLimit(10, [] {
        UPDATE_AdaptLanguage();
        return 0;
    });
    EXPECT_EQ(stRun.iExit, 0);
    EXPECT_NE(stRun.strStdout.find("Failed to write " + m_strCfg + ".\n"), std::string::npos) << stRun.strStdout;
    EXPECT_TRUE(ToolLines(m_stRoot).empty());
    EXPECT_FALSE(m_stRoot.Exists("/tmp/cfginfo.txt"));
}

// The number reader against what the device's 32-bit strtoul and "%u" give.
TEST(ParseDecimal32, ReadsAsTheDevicesCLibrary)
{
    struct NumberCase {
        const char *pszText;
        bool bDigits;
        u32 ulValue;
    };
    const NumberCase astCases[] = {
        {"0", true, 0},
        {"4294967295", true, 0xffffffffu},
        {"4294967296", true, 0xffffffffu},
        {"99999999999999999999999", true, 0xffffffffu},
        {"-1", true, 0xffffffffu},
        {"-4294967295", true, 1},
        {"-4294967296", true, 0xffffffffu},
        {" \t\n+17xyz", true, 17},
        {"", false, 0},
        {"+", false, 0},
        {"- 5", false, 0},
        {"x5", false, 0},
    };
    for (const NumberCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszText);
        u32 ulValue = 12345;
        EXPECT_EQ(UPDATE_ParseDecimal32(stCase.pszText, &ulValue), stCase.bDigits);
        EXPECT_EQ(ulValue, stCase.ulValue);
    }
}

}  // namespace
