// Device identity readers, the version display, the package validity check and the model lists,
// against a temporary root holding the version file and the two kernel entries.
#include "package/identity.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "package/fetch.h"
#include "tests/support/sysctl_double.h"
#include "tests/support/temp_root.h"
#include "update/log.h"

namespace {

// Preset for the CRC output. None of the heads below holds this number, so finding it afterwards
// shows that the code did not store a CRC.
const u32 CRC_UNSET = 0xdeadbeefu;

// A temporary root; each identity file is written when given and absent when null.
class IdentityTest : public ::testing::Test {
protected:
    // Each call settles all three files, so nothing from an earlier table row survives into the
    // next one.
    void WriteIdentity(const char *pszVersion, const char *pszBoardType, const char *pszUboot)
    {
        WriteOrRemove("/.version", pszVersion);
        WriteOrRemove("/proc/board_type", pszBoardType);
        WriteOrRemove("/proc/uboot_rev", pszUboot);
    }

    void WriteOrRemove(const std::string &strDevicePath, const char *pszContent)
    {
        if (pszContent != nullptr) {
            m_stRoot.WriteFile(strDevicePath, pszContent);
        } else {
            // The result is ignored because the file may already be absent, which is the state
            // wanted.
            remove(m_stRoot.Path(strDevicePath).c_str());
        }
    }

    // Opens the log inside the root for the rest of the test.
    void OpenLog()
    {
        // Only tests that call this have a log; in the others g_pLogFile stays null and the
        // readers run without one.
        g_pLogFile = fopen(m_stRoot.Path("/var/log/update.log").c_str(), "a");
        ASSERT_NE(g_pLogFile, nullptr);
    }

    std::string Log() const { return m_stRoot.ReadFile("/var/log/update.log"); }

    // The stream is a global shared by all tests of the program, so it has to be null again before
    // the next one starts.
    void TearDown() override
    {
        if (g_pLogFile != nullptr) {
            fclose(g_pLogFile);
            g_pLogFile = nullptr;
        }
    }

    SysCtlDouble m_stSysCtl;  // a fixed clock for the log prefix
    TempRoot m_stRoot;
};

// ---------------------------------------------------------------------------------------------
// The kernel entries: the first line, less only its line end.

struct LineCase {
    const char *pszName;
    const char *pszContent;  // null: the entry is missing
    int iResult;
    const char *pszValue;
};

// One "\n" or "\r\n" is removed and nothing else, so a "\r" without a "\n" stays. A line holding
// only its end is a successful read of an empty value, while an empty file counts as a failure and
// gives "Unknown".
const LineCase s_astLineCases[] = {
    // name                  content                        result  value
    {"name_and_lf",          "NVR-X\n",                     0,      "NVR-X"},
    {"name_without_lf",      "NVR-X",                       0,      "NVR-X"},
    {"name_and_crlf",        "NVR-X\r\n",                   0,      "NVR-X"},
    {"lone_cr_is_kept",      "NVR-X\r",                     0,      "NVR-X\r"},
    {"first_line_only",      "first\nsecond\n",             0,      "first"},
    {"blanks_are_kept",      " a b \n",                     0,      " a b "},
    {"line_end_only",        "\n",                          0,      ""},
    {"no_output",            "",                            -1,     "Unknown"},
    {"missing",              nullptr,                       -1,     "Unknown"},
};

TEST_F(IdentityTest, KernelEntriesGiveTheirFirstLine)
{
    // Pairs each entry with its reader, so both readers are held to the same table.
    struct Reader {
        const char *pszPath;
        int (*pfnRead)(char *);
    };
    const Reader astReaders[] = {{"/proc/board_type", UPDATE_GetBoardType},
                                 {"/proc/uboot_rev", UPDATE_GetUbootVersion}};
    for (const Reader &stReader : astReaders) {
        for (const LineCase &stCase : s_astLineCases) {
            SCOPED_TRACE(std::string(stReader.pszPath) + " " + stCase.pszName);
            WriteOrRemove(stReader.pszPath, stCase.pszContent);
            // The preset text shows that the reader writes the field in every case: it becomes ""
            // for an empty line and "Unknown" after a failure.
            char szValue[IDENT_FIELD_LEN] = "before";
            EXPECT_EQ(stReader.pfnRead(szValue), stCase.iResult);
            EXPECT_STREQ(szValue, stCase.pszValue);
        }
    }
}

TEST_F(IdentityTest, LongFirstLineIsCutToTheField)
{
    WriteIdentity(nullptr, (std::string(300, 'b') + "\n").c_str(), nullptr);
    // Eight guard bytes follow the field, all set to 'z', so that a write past its end becomes
    // visible.
    char szValue[IDENT_FIELD_LEN + 8];
    memset(szValue, 'z', sizeof(szValue));
    // A line that is too long still counts as a success; it keeps IDENT_FIELD_LEN - 1 characters
    // and the terminating zero.
    EXPECT_EQ(UPDATE_GetBoardType(szValue), 0);
    EXPECT_EQ(std::string(szValue), std::string(IDENT_FIELD_LEN - 1, 'b'));
    EXPECT_EQ(szValue[IDENT_FIELD_LEN], 'z');  // nothing written past the field
}

// ---------------------------------------------------------------------------------------------
// The version file.

struct VersionCase {
    const char *pszName;
    const char *pszContent;  // null: the file is missing
    // 0 as soon as the file can be opened, even if it is empty or has no known line; -1 only when
    // it is missing.
    int iResult;
    const char *pszPub;      // expected; "p0", "i0", "d0", "t0" are the caller's values
    const char *pszInner;
    const char *pszDate;
    const char *pszTime;
};

// A prefix counts only at the start of a line and in exact case. Its value is the first word
// behind it, after blanks and tabs, and a prefix without a word leaves the caller's value alone.
// The last PUB line wins. Date and time are cut to 10 and 8 characters, so "2024-01-02XYZ
// 10:11:12.345" gives "2024-01-02" and "10:11:12". A missing file sets both versions to "Unknown"
// but does not touch date and time.
const VersionCase s_astVersionCases[] = {
    // name              content                                            result pub       inner    date          time
    {"all_lines",        "PUB:R1012\nINN:I1\nBUILD:2024-01-02 10:11:12\n",   0, "R1012",  "I1",    "2024-01-02", "10:11:12"},
    {"crlf_lines",       "PUB:R1012\r\nINN:I1\r\nBUILD:2024-01-02 10:11:12\r\n", 0, "R1012", "I1", "2024-01-02", "10:11:12"},
    {"no_final_lf",      "INN:I1\nPUB:R1012",                               0, "R1012",  "I1",    "d0",         "t0"},
    {"blanks_and_tabs",  "PUB: \tR1012\t extra\nBUILD:\t2024-01-02\t10:11:12 x\n", 0, "R1012", "i0", "2024-01-02", "10:11:12"},
    {"later_pub_wins",   "PUB:R1015\nINN:I1\nPUB:R1012\n",                  0, "R1012",  "I1",    "d0",         "t0"},
    {"build_date_only",  "BUILD:2024-01-02\n",                              0, "p0",     "i0",    "2024-01-02", "t0"},
    {"prefix_no_word",   "PUB:\nINN:   \r\nBUILD: \n",                      0, "p0",     "i0",    "d0",         "t0"},
    {"exact_prefix",     "pub:X\n PUB:Y\nPUBX\nINN :Z\n",                   0, "p0",     "i0",    "d0",         "t0"},
    {"no_pub_line",      "INN:I1\nBUILD:2024-01-02 10:11:12\n",             0, "p0",     "I1",    "2024-01-02", "10:11:12"},
    {"date_time_cut",    "BUILD:2024-01-02XYZ 10:11:12.345\n",              0, "p0",     "i0",    "2024-01-02", "10:11:12"},
    {"empty_file",       "",                                                0, "p0",     "i0",    "d0",         "t0"},
    {"missing",          nullptr,                                           -1, "Unknown", "Unknown", "d0",     "t0"},
};

TEST_F(IdentityTest, VersionFileLines)
{
    for (const VersionCase &stCase : s_astVersionCases) {
        SCOPED_TRACE(stCase.pszName);
        WriteIdentity(stCase.pszContent, nullptr, nullptr);
        // Each output starts with its own marker, so the table can tell a value that was left
        // alone from one that was cleared or replaced.
        char szPub[IDENT_FIELD_LEN] = "p0";
        char szInner[IDENT_FIELD_LEN] = "i0";
        char szDate[IDENT_DATE_LEN] = "d0";
        char szTime[IDENT_TIME_LEN] = "t0";
        testing::internal::CaptureStdout();
        int iRet = UPDATE_GetVersionInfo(szPub, szInner, szDate, szTime);
        std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(iRet, stCase.iResult);
        EXPECT_STREQ(szPub, stCase.pszPub);
        EXPECT_STREQ(szInner, stCase.pszInner);
        EXPECT_STREQ(szDate, stCase.pszDate);
        EXPECT_STREQ(szTime, stCase.pszTime);
        // The reader itself reports a missing file on the console; a file that opens but lacks
        // lines is read silently.
        EXPECT_EQ(strOut, stCase.iResult == 0 ? "" : "open version file error\n");
    }
}

TEST_F(IdentityTest, LongVersionLinesAreReadInPieces)
{
    // A line is examined in pieces of 127 characters: a prefix at the start of a later piece
    // counts, and a version word never overruns its field.
    std::string strContent = std::string(127, 'x') + "PUB:V9\n" + "INN:" + std::string(200, 'i') + "\n";
    WriteIdentity(strContent.c_str(), nullptr, nullptr);
    char szPub[IDENT_FIELD_LEN] = "p0";
    char szInner[IDENT_FIELD_LEN] = "i0";
    // Needed by the call only; the content has no BUILD line.
    char szDate[IDENT_DATE_LEN] = "";
    char szTime[IDENT_TIME_LEN] = "";
    EXPECT_EQ(UPDATE_GetVersionInfo(szPub, szInner, szDate, szTime), 0);
    EXPECT_STREQ(szPub, "V9");
    // 127 characters per piece less the 4 of "INN:" leave 123.
    EXPECT_EQ(std::string(szInner), std::string(123, 'i'));
}

// ---------------------------------------------------------------------------------------------
// The version queries, byte for byte.

struct ShowCase {
    const char *pszName;
    // 20 asks for all five lines, 0 for the inner version alone.
    u32 ulMode;
    const char *pszVersion;
    const char *pszBoardType;
    const char *pszUboot;
    // The complete console text, including the reader's error message where the version file is
    // missing.
    const char *pszOutput;
};

const char s_szFullVersion[] = "PUB:R1012\nINN:I1\nBUILD:2024-01-02 10:11:12\n";

// Missing values are shown, not skipped. Without a version file, date and time are both empty and
// only the blanks of the line remain, hence the two blanks after "Build date:". With a file that
// has no PUB line the version is "Unknown" too, but no error message is printed, because the file
// itself could be read.
const ShowCase s_astShowCases[] = {
    {"all_present", 20, s_szFullVersion, "NVR-X\n", "U2015.01\n",
     "Current version: R1012\nInerversion: I1\nBoard type: NVR-X\nUboot version: U2015.01\n"
     "Build date: 2024-01-02 10:11:12\n"},
    {"inner_only", 0, s_szFullVersion, "NVR-X\n", "U2015.01\n", "Inerversion: I1\n"},
    {"crlf_files", 20, "PUB:R1012\r\nINN:I1\r\nBUILD:2024-01-02 10:11:12\r\n", "NVR-X\r\n",
     "U2015.01\r\n",
     "Current version: R1012\nInerversion: I1\nBoard type: NVR-X\nUboot version: U2015.01\n"
     "Build date: 2024-01-02 10:11:12\n"},
    {"nothing_readable", 20, nullptr, nullptr, nullptr,
     "open version file error\nCurrent version: Unknown\nInerversion: Unknown\n"
     "Board type: Unknown\nUboot version: Unknown\nBuild date:  \n"},
    {"inner_only_unreadable", 0, nullptr, "NVR-X\n", "U1\n",
     "open version file error\nInerversion: Unknown\n"},
    {"no_pub_date_only", 20, "INN:I1\nBUILD:2024-01-02\n", "NVR-X\n", "U1\n",
     "Current version: Unknown\nInerversion: I1\nBoard type: NVR-X\nUboot version: U1\n"
     "Build date: 2024-01-02 \n"},
};

TEST_F(IdentityTest, VersionQueriesPrintTheIdentity)
{
    for (const ShowCase &stCase : s_astShowCases) {
        SCOPED_TRACE(stCase.pszName);
        WriteIdentity(stCase.pszVersion, stCase.pszBoardType, stCase.pszUboot);
        testing::internal::CaptureStdout();
        // The text is compared whole, so the order of the lines and each trailing blank are part
        // of what is tested.
        UPDATE_ShowVersion(stCase.ulMode);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), stCase.pszOutput);
    }
}

TEST_F(IdentityTest, VersionQueriesLogNothing)
{
    // The log has to be open here, or an empty result would prove nothing.
    OpenLog();
    WriteIdentity(s_szFullVersion, "NVR-X\n", "U1\n");
    testing::internal::CaptureStdout();
    UPDATE_ShowVersion(20);
    (void)testing::internal::GetCapturedStdout();
    // Opening in append mode has already created the file, so the empty text comes from a file
    // that exists.
    EXPECT_EQ(Log(), "");
}

// ---------------------------------------------------------------------------------------------
// The package head.

struct HeadCase {
    const char *pszName;
    const char *pszHead;
    // The number of '$' in the head plus one, so an empty head still has one field, and fields
    // after the fourth are counted but not used.
    int iFields;
    const char *pszInner;
    const char *pszPub;
    u32 ulCrc;
};

// Field 1 is the inner version, field 3 the public one and field 4 the CRC; field 2 is skipped.
// The CRC is read as a decimal number and keeps its low 32 bits: 4294967297 is 2^32 + 1 and gives
// 1, and -1 gives 4294967295. Only its first 16 characters count, so the last row parses
// 1234567890123456, which leaves 1015724736. Without a fourth field the CRC output is not written.
const HeadCase s_astHeadCases[] = {
    // name                head                                   fields inner  pub     crc
    {"four_fields",        "I1$U$R1013$305419896",                4,     "I1",  "R1013", 305419896u},
    {"empty_unused_field", "I1$$R1013$77",                        4,     "I1",  "R1013", 77u},
    {"all_empty",          "$$$",                                 4,     "",    "",      0u},
    {"three_fields",       "I1$U$R1013",                          3,     "I1",  "R1013", CRC_UNSET},
    {"more_fields",        "I1$U$R1013$5$X$9",                    6,     "I1",  "R1013", 5u},
    {"empty_head",         "",                                    1,     "",    "",      CRC_UNSET},
    {"low_32_bits",        "I$U$P$4294967297",                    4,     "I",   "P",     1u},
    {"minus_one",          "I$U$P$-1",                            4,     "I",   "P",     4294967295u},
    {"plus_sign_blanks",   "I$U$P$  +42",                         4,     "I",   "P",     42u},
    {"digits_then_text",   "I$U$P$12ab",                          4,     "I",   "P",     12u},
    {"no_digits",          "I$U$P$abc",                           4,     "I",   "P",     0u},
    {"crc_cut_to_16",      "I$U$P$12345678901234567",             4,     "I",   "P",     1015724736u},
};

TEST_F(IdentityTest, HeadFields)
{
    for (const HeadCase &stCase : s_astHeadCases) {
        SCOPED_TRACE(stCase.pszName);
        // The "x" shows that both version outputs are cleared even when their fields are missing,
        // as for the empty head.
        char szInner[IDENT_HEAD_VERSION_MAX + 1] = "x";
        char szPub[IDENT_HEAD_VERSION_MAX + 1] = "x";
        u32 ulCrc = CRC_UNSET;
        EXPECT_EQ(UPDATE_SplitHead(stCase.pszHead, szInner, szPub, &ulCrc), stCase.iFields);
        EXPECT_STREQ(szInner, stCase.pszInner);
        EXPECT_STREQ(szPub, stCase.pszPub);
        EXPECT_EQ(ulCrc, stCase.ulCrc);
    }
}

TEST_F(IdentityTest, HeadFieldsAreBounded)
{
    char szInner[IDENT_HEAD_VERSION_MAX + 1];
    char szPub[IDENT_HEAD_VERSION_MAX + 1];
    u32 ulCrc = CRC_UNSET;

    // Version fields keep 128 characters, with room for their terminator.
    std::string strHead = std::string(130, 'i') + "$$" + std::string(120, 'p') + "$1";
    EXPECT_EQ(UPDATE_SplitHead(strHead.c_str(), szInner, szPub, &ulCrc), 4);
    EXPECT_EQ(std::string(szInner), std::string(IDENT_HEAD_VERSION_MAX, 'i'));
    EXPECT_EQ(std::string(szPub), std::string(120, 'p'));
    EXPECT_EQ(ulCrc, 1u);

    // The head ends at its 256th byte even without a zero byte: what lies beyond is not read.
    char acHead[300];
    memset(acHead, 'a', sizeof(acHead));
    // The copy covers bytes 250 to 256. The first '7' is byte 255, the last one of the head, and
    // the second is byte 256, so the CRC is 7 and not 77.
    memcpy(acHead + 250, "$u$p$77", 7);  // the second '7' lies past the head
    // The zero stands far behind the head's end, so it cannot be what stops the parsing.
    acHead[sizeof(acHead) - 1] = '\0';
    EXPECT_EQ(UPDATE_SplitHead(acHead, szInner, szPub, &ulCrc), 4);
    EXPECT_EQ(ulCrc, 7u);
    EXPECT_STREQ(szPub, "p");
}

// ---------------------------------------------------------------------------------------------
// The compatible-board list.

// A list of iCount names "B01".."Bnn", with pszAt as name number iAt (1-based) when given.
std::string NameList(int iCount, int iAt = 0, const char *pszAt = nullptr)
{
    std::string strList;
    for (int i = 1; i <= iCount; i++) {
        char szName[16];
        snprintf(szName, sizeof(szName), "B%02d", i);
        // pszAt is used only for name number iAt. The default 0 never matches, because i starts at
        // 1, and so the null default is never turned into a string; a caller that sets iAt must
        // give pszAt too.
        strList += (i > 1 ? "$" : "") + std::string(i == iAt ? pszAt : szName);
    }
    return strList;
}

struct CompatCase {
    const char *pszName;
    // A std::string, not a pointer, because two of the lists are built by NameList and the case
    // has to own the result.
    std::string strList;
    const char *pszBoardType;
    int iResult;
};

TEST_F(IdentityTest, CompatibleBoardList)
{
    // Names are equal when their first 19 characters agree, or when both end earlier at the same
    // place. "ABCDEFGHIJKLMNOPQRS" has 19, so what follows it makes no difference, but
    // "ABCDEFGHIJKLMNOPQR-x" differs at the 19th character. Only the first 64 names are looked at;
    // the 70-name lists are short, so it is the count that stops the search there. An empty name
    // between, before or after dollars matches an empty board type, while an empty list has no
    // names at all.
    const CompatCase astCases[] = {
        // name                        list                                   board                         result
        {"only_name",                  "NVR-X",                               "NVR-X",                      0},
        {"later_name",                 "NVR-A$NVR-B$NVR-X",                   "NVR-X",                      0},
        {"not_listed",                 "NVR-A$NVR-B",                         "NVR-X",                      -1},
        {"case_sensitive",             "nvr-x",                               "NVR-X",                      -1},
        {"short_name_not_prefix",      "ABC",                                 "ABCD",                       -1},
        {"board_not_prefix",           "ABCD",                                "ABC",                        -1},
        {"19_char_prefix",             "ABCDEFGHIJKLMNOPQRS-other25",         "ABCDEFGHIJKLMNOPQRS-tail",   0},
        {"19_char_name_prefix",        "ABCDEFGHIJKLMNOPQRS",                 "ABCDEFGHIJKLMNOPQRSTUVW",    0},
        {"18_chars_differ",            "ABCDEFGHIJKLMNOPQR-x",                "ABCDEFGHIJKLMNOPQRS",        -1},
        {"name_64_examined",           NameList(70, 64, "NVR-X"),             "NVR-X",                      0},
        {"name_65_not_examined",       NameList(70, 65, "NVR-X"),             "NVR-X",                      -1},
        {"adjacent_dollars",           "A$$B",                                "",                           0},
        {"leading_dollar",             "$A",                                  "",                           0},
        {"trailing_dollar",            "A$",                                  "",                           0},
        {"no_empty_name",              "A$B",                                 "",                           -1},
        {"empty_list_no_names",        "",                                    "",                           -1},
        {"empty_name_vs_board",        "$$",                                  "NVR-X",                      -1},
        {"unknown_listed",             "NVR-A$Unknown",                       "Unknown",                    0},
        {"unknown_not_listed",         "NVR-A",                               "Unknown",                    -1},
    };
    for (const CompatCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        testing::internal::CaptureStdout();
        int iRet = UPDATE_CheckBoardCompatible(stCase.strList.c_str(), stCase.pszBoardType);
        std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(iRet, stCase.iResult);
        // The refusal is printed once for the whole list and not for each name that fails to
        // match.
        EXPECT_EQ(strOut, iRet == 0 ? "" : "Board type is not compatible.\n");
    }
}

TEST_F(IdentityTest, CompatibleListEndsWithItsArea)
{
    // The list area is 1792 bytes; a name past its end is not part of the list.
    std::string strList(PACKAGE_LIST_LEN - 1, 'x');
    strList += "$NVR-X";
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_CheckBoardCompatible(strList.c_str(), "NVR-X"), -1);
    (void)testing::internal::GetCapturedStdout();
}

// ---------------------------------------------------------------------------------------------
// The validity check.

const char s_szLocalVersion[] = "PUB:R1012\nINN:I1\nBUILD:2024-01-02 10:11:12\n";

// One full run of the check: the device's files, the force flag and the package's head and list go
// in; the result, the CRC and the console text come out.
struct ValidCase {
    const char *pszName;
    const char *pszVersion;    // the version file, null: missing
    const char *pszBoardType;  // the board-type entry, null: missing
    u16 usForceFlag;
    const char *pszHead;
    const char *pszList;
    // 0 when the package may be installed, -2 when the version file cannot be read or the package
    // is not newer, -3 when the board is not in the list.
    int iResult;
    u32 ulCrc;                 // *puCrcNum afterwards
    // Null for refusals as not newer, where only the end of the output is compared.
    const char *pszConsole;    // the console output
};

const char s_szNotNewer[] = "Local version bigger than or equal as update version, not need update!\n";
const char s_szNotCompatible[] = "Board type is not compatible.\n";
const char s_szNoVersionFile[] = "open version file error\n";
// VER_Compare's report of two parsed versions.
const char s_szNewerReport[] =
    "Image version R1013 (Type 10000, Value 413000000, C 0), "
    "Board version R1012 (Type 10000, Value 412000000, C 0)\n";

// The rows fix the order of the steps. The version file is read first: without it the CRC stays
// unset, even when forced. Then the head is split, and the board is checked before the versions,
// so an incompatible board prints no comparison. Forcing skips only the version comparison. A 'T'
// build on either side is accepted without a comparison: R1011T installs over R1012. A different
// type is refused even with a higher number, as R2013 against R1012.
const ValidCase s_astValidCases[] = {
    {"newer", s_szLocalVersion, "NVR-X\n", 0, "I2$$R1013$305419896", "NVR-A$NVR-X",
     0, 305419896u, s_szNewerReport},
    {"equal", s_szLocalVersion, "NVR-X\n", 0, "I2$$R1012$1", "NVR-X",
     -2, 1u, nullptr},
    {"older", s_szLocalVersion, "NVR-X\n", 0, "I2$$R1011$1", "NVR-X",
     -2, 1u, nullptr},
    {"type_differs", s_szLocalVersion, "NVR-X\n", 0, "I2$$R2013$1", "NVR-X",
     -2, 1u, nullptr},
    {"invalid_image", s_szLocalVersion, "NVR-X\n", 0, "I2$$r1013$1", "NVR-X",
     -2, 1u, nullptr},
    {"image_t_build", s_szLocalVersion, "NVR-X\n", 0, "I2$$R1011T$1", "NVR-X",
     0, 1u, ""},
    {"local_t_build", "PUB:R1012T\n", "NVR-X\n", 0, "I2$$R1011$1", "NVR-X",
     0, 1u, ""},
    {"incompatible", s_szLocalVersion, "NVR-Y\n", 0, "I2$$R1013$9", "NVR-A$NVR-X",
     -3, 9u, s_szNotCompatible},
    {"forced_older", s_szLocalVersion, "NVR-X\n", 1, "I2$$R1011$9", "NVR-X",
     0, 9u, ""},
    {"forced_incompatible", s_szLocalVersion, "NVR-Y\n", 1, "I2$$R1013$9", "NVR-X",
     -3, 9u, s_szNotCompatible},
    {"no_version_file", nullptr, "NVR-X\n", 0, "I2$$R1013$9", "NVR-X",
     -2, CRC_UNSET, s_szNoVersionFile},
    {"forced_no_version_file", nullptr, "NVR-X\n", 1, "I2$$R1013$9", "NVR-X",
     -2, CRC_UNSET, s_szNoVersionFile},
    {"no_pub_line", "INN:I1\n", "NVR-X\n", 0, "I2$$R1013$9", "NVR-X",
     -2, 9u, nullptr},
    {"later_pub_line", "PUB:R1015\nPUB:R1012\n", "NVR-X\n", 0, "I2$$R1013$9", "NVR-X",
     0, 9u, s_szNewerReport},
    {"crlf_files", "PUB:R1012\r\nINN:I1\r\n", "NVR-X\r\n", 0, "I2$$R1013$9", "NVR-X",
     0, 9u, s_szNewerReport},
    {"board_without_line_end", s_szLocalVersion, "NVR-X", 0, "I2$$R1013$9", "NVR-X",
     0, 9u, s_szNewerReport},
    {"no_board_type", s_szLocalVersion, nullptr, 0, "I2$$R1013$9", "NVR-X",
     -3, 9u, s_szNotCompatible},
    {"no_board_type_unknown_listed", s_szLocalVersion, nullptr, 0, "I2$$R1013$9", "NVR-X$Unknown",
     0, 9u, s_szNewerReport},
    {"19_char_prefix", s_szLocalVersion, "ABCDEFGHIJKLMNOPQRS-device\n", 0, "I2$$R1013$9",
     "NVR-A$ABCDEFGHIJKLMNOPQRS-package", 0, 9u, s_szNewerReport},
    {"no_crc_field", s_szLocalVersion, "NVR-X\n", 1, "I2$$R1013", "NVR-X",
     0, CRC_UNSET, ""},
};

TEST_F(IdentityTest, ValidityCheck)
{
    for (const ValidCase &stCase : s_astValidCases) {
        SCOPED_TRACE(stCase.pszName);
        WriteIdentity(stCase.pszVersion, stCase.pszBoardType, "U1\n");
        // Zero-filled and one byte longer than their areas, so the text is followed by zeros up to
        // the end.
        char acHead[PACKAGE_HEAD_LEN + 1] = {};
        char acList[PACKAGE_LIST_LEN + 1] = {};
        snprintf(acHead, sizeof(acHead), "%s", stCase.pszHead);
        snprintf(acList, sizeof(acList), "%s", stCase.pszList);
        // Set again for each row, because a CRC from the row before would hide that the check
        // returned without storing one.
        u32 ulCrc = CRC_UNSET;
        testing::internal::CaptureStdout();
        int iRet = UPDATE_CheckUpdateValid(stCase.usForceFlag, acHead, acList, &ulCrc);
        std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(iRet, stCase.iResult);
        EXPECT_EQ(ulCrc, stCase.ulCrc);
        // Accepted packages and the other refusals have a fixed text and are compared whole; an
        // empty string here means that nothing at all may be printed.
        if (stCase.pszConsole != nullptr) {
            EXPECT_EQ(strOut, stCase.pszConsole);
        } else {
            // Not newer: whatever the comparison reported, the refusal comes last.
            ASSERT_GE(strOut.size(), sizeof(s_szNotNewer) - 1);
            EXPECT_EQ(strOut.substr(strOut.size() - (sizeof(s_szNotNewer) - 1)), s_szNotNewer);
        }
    }
}

TEST_F(IdentityTest, ValidityCheckLog)
{
    OpenLog();
    // Package text holding conversion specifiers travels as data.
    WriteIdentity(s_szLocalVersion, "NVR-X\n", "U1\n");
    // If this text were used as a format, "%x" would print some other value and "%n" would write
    // to memory. The log has to show the characters themselves.
    char acHead[PACKAGE_HEAD_LEN + 1] = "%x%n$$R1013$77";
    // Two names, "%s%n" and "NVR-X". The first does not match, so the search goes on, and both
    // comparisons leave a line in the log.
    char acList[PACKAGE_LIST_LEN + 1] = "%s%n$NVR-X";
    u32 ulCrc = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_CheckUpdateValid(0, acHead, acList, &ulCrc), 0);
    (void)testing::internal::GetCapturedStdout();
    std::string strLog = Log();
    for (const char *pszExpected : {
             "]crcSum:77, *puCrcNum:77\n",
             "]Get compatible board type: %s%n, pszBoardType: NVR-X\n",
             "]Get compatible board type: NVR-X, pszBoardType: NVR-X\n",
             "]Board Compatible\n",
             "]BoardType:NVR-X, \nLocal InnerVersion: I1, \nImage InnerVersion: %x%n, \n"
             "Local PubVersion: R1012, \nImage PubVersion: R1013\n",
         }) {
        // A failure prints the missing line and the whole log, since the loop alone would not show
        // which text was absent.
        EXPECT_NE(strLog.find(pszExpected), std::string::npos) << pszExpected << "\nin\n" << strLog;
    }
    EXPECT_EQ(strLog.find("2024-03-07 "), 0u);  // the log prefix with the double's clock

    // An unreadable version file: the reader's message on both, the check's in the log only.
    WriteIdentity(nullptr, "NVR-X\n", "U1\n");
    testing::internal::CaptureStdout();
    // The force flag does not help without a version file: the check ends with -2 before it looks
    // at the board or the versions.
    EXPECT_EQ(UPDATE_CheckUpdateValid(1, acHead, acList, &ulCrc), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open version file error\n");
    // The log is read again because it has grown. The first check succeeded in reading the file,
    // so both messages below come from the second one.
    strLog = Log();
    EXPECT_NE(strLog.find("]open version file error\n"), std::string::npos);
    EXPECT_NE(strLog.find("]get Currentversion failed!\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The model lists.

struct ModelCase {
    const char *pszBoardType;
    // 1 when the board type is in the list, else 0; the same value is expected from the list test
    // and from the group test that reads the device.
    int iInA;
    int iInB;
};

// A name has to match as a whole and in exact case: one more digit, a missing digit, small letters
// or a trailing blank take it out of the list. No row is in both lists.
const ModelCase s_astModelCases[] = {
    // board type       A  B
    {"QRM-T300-G1",     1, 0},
    {"QRM-T300-G4",     1, 0},
    {"QRM715-H1",       0, 1},
    {"QRM715-H9",       0, 1},
    {"QRM-T300-G5",     0, 0},
    {"QRM715-H10",      0, 0},
    {"QRM715-H",        0, 0},
    {"qrm-t300-g1",     0, 0},
    {"QRM-T300-G1 ",    0, 0},
    {"",                0, 0},
    {"Unknown",         0, 0},
};

TEST_F(IdentityTest, ModelLists)
{
    for (const ModelCase &stCase : s_astModelCases) {
        SCOPED_TRACE(stCase.pszBoardType);
        // The name is passed in directly here, so these two results do not depend on any file.
        EXPECT_EQ(UPDATE_IsBoardInListA(stCase.pszBoardType), stCase.iInA);
        EXPECT_EQ(UPDATE_IsBoardInListB(stCase.pszBoardType), stCase.iInB);

        // The groups read the device's board type anew on every call.
        WriteIdentity(nullptr, (std::string(stCase.pszBoardType) + "\n").c_str(), nullptr);
        // The same name now goes through the board-type entry. The reader removes only the line
        // end, so the trailing blank of "QRM-T300-G1 " survives and the group test refuses it as
        // well.
        EXPECT_EQ(UPDATE_IsBoardGroupA(), stCase.iInA);
        EXPECT_EQ(UPDATE_IsBoardGroupB(), stCase.iInB);
    }
    // With the entry missing, the board type reads as "Unknown", which is in neither list, so a
    // device that cannot be identified belongs to no group.
    WriteIdentity(nullptr, nullptr, nullptr);
    EXPECT_EQ(UPDATE_IsBoardGroupA(), 0);
    EXPECT_EQ(UPDATE_IsBoardGroupB(), 0);
}

}  // namespace
