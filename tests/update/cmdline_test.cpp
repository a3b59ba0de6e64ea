/*
 * Tests the command line module from the outside: the parser, the address check, the usage text
 * and the two functions that encode options for the second stage. The table tests name the current
 * row in the trace, so a failure shows which case it was. Parser cases run on a board descriptor
 * that the fixture puts into g_pstBoard, and the resulting record is turned into a text of changed
 * fields that is compared in one go. Address and usage tests capture stdout, since the exact
 * console text is part of what they check.
 */
#include "update/cmdline.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "build_config.h"
#include "flash/board.h"

namespace {

// The default credentials as the record holds them: cut to 31 characters.
std::string Cut31(const char *psz) { return std::string(psz).substr(0, 31); }

// The fields that differ from the parser's set-up, in record order, e.g.
// "type=0xe3 remote=1.2.3.4". The same text for every row keeps failures readable.
std::string DescribeChanges(const UpdateParam &stP)
{
    std::string str;
    // Puts a blank between parts but none in front of the first, so an unchanged record gives an
    // empty text.
    auto Add = [&str](const std::string &strPart) { str += (str.empty() ? "" : " ") + strPart; };
    char szHex[16];
    if (stP.usUpdateType != 0) {
        snprintf(szHex, sizeof(szHex), "0x%x", stP.usUpdateType);
        Add(std::string("type=") + szHex);
    }
    // 30 is the value the set-up leaves, so a row without "info=" means no version query was
    // recorded. A help query leaves 30 as well and therefore shows no change.
    if (stP.usInfoCmd != 30) Add("info=" + std::to_string(stP.usInfoCmd));
    if (stP.usTransType != 0) Add("trans=" + std::to_string(stP.usTransType));
    if (stP.usForceFlag != 0) Add("force=" + std::to_string(stP.usForceFlag));
    // The reboot flag is the one switch whose set-up value is 1, so it is shown when it has been
    // turned off.
    if (stP.usRebootFlag != 1) Add("reboot=" + std::to_string(stP.usRebootFlag));
    if (stP.usPathFlag != 0) Add("pathflag=" + std::to_string(stP.usPathFlag));
    if (stP.usCheckFlag != 0) Add("check=" + std::to_string(stP.usCheckFlag));
    if (stP.usFixFlag != 0) Add("fix=" + std::to_string(stP.usFixFlag));
    if (stP.usFixValue != 0) Add("fixval=" + std::to_string(stP.usFixValue));
    if (stP.szRemote[0] != '\0') Add(std::string("remote=") + stP.szRemote);
    // Compared with the cut default, because a default longer than 31 characters would otherwise
    // show up as a change in every row.
    if (stP.szUserName != Cut31(UPDATE_DEFAULT_FTP_USER)) Add(std::string("user=") + stP.szUserName);
    if (stP.szPassword != Cut31(UPDATE_DEFAULT_FTP_PASSWORD)) Add(std::string("pass=") + stP.szPassword);
    if (stP.szPath[0] != '\0') Add(std::string("path=") + stP.szPath);
    if (stP.szUrl[0] != '\0') Add(std::string("url=") + stP.szUrl);
    return str;
}

// One command line and what the parser must make of it. For a refused line only the return value
// counts, so strChanges stays empty there.
struct ParseCase {
    std::string strName;
    // Image bits outside this mask are dropped from the type. Bit 0x40 is not subject to it: mask
    // 0x400 with "slaveprogram" and "uImage" gives 0x440.
    u32 ulMask;                          // the board's update mask
    // The argc in a row's name is one more than the number of words here, as Parse adds the
    // program name.
    std::vector<std::string> astrArgs;   // after the program name
    int iRet;
    std::string strChanges;              // DescribeChanges of the record when iRet is 0
};

// Builds values just at and just past a field's limit: a URL passes with 255 characters and is
// refused with 256, a path passes with 511 and is refused with 512.
std::string Repeat(char c, size_t n) { return std::string(n, c); }

// How the types add up: "all" stands for 0xa3, and an update line also gets 0x40, which makes
// 0xe3. "-loop" keeps 0x40 out, so 0xa3 remains. On the narrow board 0xa3 is cut by mask 0x1f to
// 0x03, "activex" (0x20) is lost, and 0x40 makes it 0x43. The five image aliases give 0x01, 0x02,
// 0x04, 0x08 and 0x20, together 0x2f, and with 0x40 the expected 0x6f. "all" does not take in the
// slave images, even where the mask allows them.
std::vector<ParseCase> ParseCases()
{
    // The address field keeps 31 characters, so the 40 given in the remote_cut row come back as
    // these 31.
    const std::string str31(31, 'r');
    // Order matters in several rows. A query clears the images named before it, so "all -v" leaves
    // type 0, while "-v all" collects 0xa3 without 0x40. Of "-wait" and "-reboot" the later one
    // wins, and "-local" behind "-w" ends with the reboot flag at 1. A repeated protocol replaces
    // the address and the transfer type. The word after a protocol is its value whatever it looks
    // like, so "-tftp -w" takes "-w" as the address. Word limits depend on the protocol: argc 4 to
    // 10 for -tftp, up to 14 for -ftp, exactly 3 for -fix.
    return {
        // name                  mask   arguments                                   ret  changes
        {"tftp_all",             0xff, {"-tftp", "1.2.3.4", "all"},                 0, "type=0xe3 remote=1.2.3.4"},
        {"loop_keeps_updater",   0xff, {"-tftp", "1.2.3.4", "all", "-loop"},        0, "type=0xa3 remote=1.2.3.4"},
        {"no_image_is_no_query", 0xff, {"-tftp", "1.2.3.4", "-w"},                  0, "type=0x40 reboot=0 remote=1.2.3.4"},
        {"version_query",        0xff, {"-v"},                                      0, "info=20"},
        {"version_long",         0xff, {"-version"},                                0, "info=20"},
        {"version_ver",          0xff, {"-ver"},                                    0, "info=20"},
        {"inner_query",          0xff, {"-innerversion"},                           0, "info=0"},
        {"inner_short",          0xff, {"-i"},                                      0, "info=0"},
        {"help_query",           0xff, {"-h"},                                      0, ""},
        {"loop_alone_is_query",  0xff, {"-loop"},                                   0, ""},
        {"version_then_all",     0xff, {"-v", "all"},                               0, "type=0xa3 info=20"},
        {"all_then_version",     0xff, {"all", "-v"},                               0, "info=20"},
        {"all_then_help",        0xff, {"all", "-help"},                            0, ""},
        {"tftp_argc_3",          0xff, {"-tftp", "1.2.3.4"},                        -1, ""},
        {"tftp_argc_10",         0xff, {"-tftp", "1.2.3.4", "all", "-w", "-w", "-w", "-w", "-w", "-w"},
                                                                                    0, "type=0xe3 reboot=0 remote=1.2.3.4"},
        {"tftp_argc_11",         0xff, {"-tftp", "1.2.3.4", "all", "-w", "-w", "-w", "-w", "-w", "-w", "-w"},
                                                                                    -1, ""},
        {"netfile_argc_3",       0xff, {"-netfile", "http://h/p"},                  -1, ""},
        {"netfile_argc_11",      0xff, {"-netfile", "http://h/p", "all", "-w", "-w", "-w", "-w", "-w", "-w", "-w"},
                                                                                    -1, ""},
        {"ftp_argc_14",          0xff, {"-ftp", "1.2.3.4", "-u", "bob", "-p", "pw", "-P", "fw", "all",
                                        "-w", "-f", "-c", "uImage"},
                                         0, "type=0xe3 trans=1 force=1 reboot=0 pathflag=1 check=1 "
                                            "remote=1.2.3.4 user=bob pass=pw path=fw"},
        {"ftp_argc_15",          0xff, {"-ftp", "1.2.3.4", "-u", "bob", "-p", "pw", "-P", "fw", "all",
                                        "-w", "-f", "-c", "uImage", "config"},      -1, ""},
        {"local_argc_2",         0xff, {"-local"},                                  -1, ""},
        {"fix_one",              0xff, {"-fix", "1"},                               0, "type=0x40 fix=1 fixval=1"},
        {"fix_argc_4",           0xff, {"-fix", "1", "all"},                        -1, ""},
        {"fix_value_anywhere",   0xff, {"all", "1", "-w"},                          0, "type=0xe3 reboot=0 fixval=1"},
        {"local_then_wait",      0xff, {"-local", "/mnt/usb", "-w"},                0, "type=0x40 trans=3 reboot=0 pathflag=1 path=/mnt/usb"},
        {"wait_then_local",      0xff, {"-w", "-local", "/mnt/usb"},                0, "type=0x40 trans=3 pathflag=1 path=/mnt/usb"},
        {"wait_then_reboot",     0xff, {"-tftp", "1.2.3.4", "-wait", "-reboot", "all"},
                                                                                    0, "type=0xe3 remote=1.2.3.4"},
        {"check_force_long",     0xff, {"-local", "/d", "-check", "-force", "all"}, 0, "type=0xe3 trans=3 force=1 pathflag=1 check=1 path=/d"},
        {"image_aliases",        0xff, {"-local", "/d", "program.img", "u-boot.bin", "config.img", "uImage", "activex.img"},
                                                                                    0, "type=0x6f trans=3 pathflag=1 path=/d"},
        {"image_words",          0xff, {"-local", "/d", "program", "uboot", "config", "activex"},
                                                                                    0, "type=0x6e trans=3 pathflag=1 path=/d"},
        {"uboot_dash",           0xff, {"-local", "/d", "u-boot"},                  0, "type=0x44 trans=3 pathflag=1 path=/d"},
        {"netfile_url",          0xff, {"-netfile", "http://h/p.bin", "all"},       0, "type=0xe3 trans=5 url=http://h/p.bin"},
        {"tftp_twice",           0xff, {"-tftp", "1.1.1.1", "-tftp", "2.2.2.2", "all"}, 0, "type=0xe3 remote=2.2.2.2"},
        {"ftp_after_tftp",       0xff, {"-tftp", "1.1.1.1", "-ftp", "2.2.2.2", "all"}, 0, "type=0xe3 trans=1 remote=2.2.2.2"},
        {"value_looks_like_flag",0xff, {"-tftp", "-w", "all"},                      0, "type=0xe3 remote=-w"},
        {"password_missing",     0xff, {"all", "-tftp", "1.2.3.4", "-p"},           -1, ""},
        {"path_missing",         0xff, {"all", "-P"},                               -1, ""},
        {"unknown_word",         0xff, {"-web"},                                    -1, ""},
        {"wrong_case_image",     0xff, {"ALL"},                                     -1, ""},
        {"wrong_case_option",    0xff, {"-Tftp", "1.2.3.4", "all"},                 -1, ""},
        {"slaveuboot_unknown",   0xff, {"slaveuboot"},                              -1, ""},
        {"slave_words_masked",   0xff, {"-local", "/d", "slvaeuboot", "slavekernel", "slaveprogram"},
                                                                                    0, "type=0x40 trans=3 pathflag=1 path=/d"},
        {"slave_words_wide",     0x7ff, {"-local", "/d", "slvaeuboot", "slavekernel", "slaveprogram"},
                                                                                    0, "type=0x740 trans=3 pathflag=1 path=/d"},
        {"all_wide",             0x7ff, {"-local", "/d", "all"},                    0, "type=0xe3 trans=3 pathflag=1 path=/d"},
        {"mask_slave_program", 0x400, {"-local", "/d", "slaveprogram", "uImage"},
                                                                                    0, "type=0x440 trans=3 pathflag=1 path=/d"},
        {"narrow_board",         0x1f, {"-local", "/d", "all", "activex"},          0, "type=0x43 trans=3 pathflag=1 path=/d"},
        // Text fields: address and credentials are cut, a path or URL must fit whole.
        {"remote_cut",           0xff, {"-tftp", Repeat('r', 40), "all"},           0, "type=0xe3 remote=" + str31},
        {"user_cut",             0xff, {"all", "-username", Repeat('u', 40)},       0, "type=0xe3 user=" + Repeat('u', 31)},
        {"password_cut",         0xff, {"all", "-password", Repeat('p', 40)},       0, "type=0xe3 pass=" + Repeat('p', 31)},
        {"url_fits",             0xff, {"-netfile", Repeat('h', 255), "all"},       0, "type=0xe3 trans=5 url=" + Repeat('h', 255)},
        {"url_too_long",         0xff, {"-netfile", Repeat('h', 256), "all"},       -1, ""},
        {"url_300",              0xff, {"-netfile", Repeat('h', 300), "all"},       -1, ""},
        {"path_fits",            0xff, {"all", "-path", Repeat('d', 511)},          0, "type=0xe3 pathflag=1 path=" + Repeat('d', 511)},
        {"path_too_long",        0xff, {"all", "-path", Repeat('d', 512)},          -1, ""},
        {"local_too_long",       0xff, {"-local", Repeat('d', 512), "all"},         -1, ""},
    };
}

// Lends the parser a board of the test's own. The parser has no argument for the mask, so it goes
// through the global g_pstBoard, which must be back in place for other tests in the same program.
class ParseArgsTest : public ::testing::Test {
protected:
    void SetUp() override { m_pstSaved = g_pstBoard; }
    // Runs even when an ASSERT has ended the test body early, so the global does not keep pointing
    // into a destroyed fixture.
    void TearDown() override { g_pstBoard = m_pstSaved; }

    // Parses the words after a program name on a board with that mask.
    int Parse(u32 ulMask, const std::vector<std::string> &astrArgs, UpdateParam *pstParam)
    {
        m_stBoard.ulUpdateMask = ulMask;
        g_pstBoard = &m_stBoard;
        std::vector<std::string> astrAll = {"update"};
        // All words have to be in place before pointers to them are taken below; adding one later
        // could move the strings and leave the pointers dangling.
        astrAll.insert(astrAll.end(), astrArgs.begin(), astrArgs.end());
        std::vector<char *> apszArgv;
        for (std::string &str : astrAll) {
            // Gives the parser writable, NUL-terminated text, as a real argv does; c_str() would
            // be const.
            apszArgv.push_back(&str[0]);
        }
        // Closes the array as the C standard asks of argv, and is not counted in argc: three words
        // give argc 4 and five pointers.
        apszArgv.push_back(nullptr);
        // Starts from a known record, so that nothing from the stack can show up in
        // DescribeChanges. SetUpOverwritesStaleFields covers the opposite case.
        memset(pstParam, 0, sizeof(*pstParam));
        return UPDATE_ParseArgs((int)astrAll.size(), apszArgv.data(), pstParam);
    }

    BoardDesc m_stBoard = {};
    BoardDesc *m_pstSaved = nullptr;
};

TEST_F(ParseArgsTest, FillsTheRecordOrRefusesTheLine)
{
    for (const ParseCase &stCase : ParseCases()) {
        SCOPED_TRACE(stCase.strName);
        UpdateParam stParam;
        // A wrong return value ends the whole test, as the record could not be judged after it; a
        // wrong record below is reported and the next rows still run.
        ASSERT_EQ(stCase.iRet, Parse(stCase.ulMask, stCase.astrArgs, &stParam));
        if (stCase.iRet == 0) {
            EXPECT_EQ(stCase.strChanges, DescribeChanges(stParam));
        }
    }
}

// A cut field is zero-filled behind the value, and a shorter later value leaves nothing of an
// earlier longer one.
TEST_F(ParseArgsTest, LaterShorterValueLeavesNoTail)
{
    UpdateParam stParam;
    // The first address is cut from 40 to 31 nines, then replaced by one of 7 characters, so bytes
    // 7 to 30 would still hold nines if the field were not cleared.
    ASSERT_EQ(0, Parse(0xff, {"-tftp", Repeat('9', 40), "-tftp", "1.2.3.4", "all"}, &stParam));
    EXPECT_STREQ("1.2.3.4", stParam.szRemote);
    // EXPECT_STREQ stops at the first NUL and would miss a leftover behind it, hence the check
    // byte by byte.
    for (size_t i = strlen("1.2.3.4"); i < sizeof(stParam.szRemote); i++) {
        ASSERT_EQ('\0', stParam.szRemote[i]) << i;
    }
}

// The set-up clears the fields the record may already hold, and restores the defaults.
TEST_F(ParseArgsTest, SetUpOverwritesStaleFields)
{
    UpdateParam stParam;
    // A nonzero pattern in every byte makes a field that the set-up forgets show up in the checks
    // below. Parse is not used here because it would zero the record first.
    memset(&stParam, 0x5a, sizeof(stParam));
    // Should the parser leave this field alone, the string comparison below then fails within the
    // field and does not read on past its end.
    stParam.szRemote[sizeof(stParam.szRemote) - 1] = '\0';
    m_stBoard.ulUpdateMask = 0xff;
    g_pstBoard = &m_stBoard;
    // Arrays, not literals, because argv wants pointers to writable characters.
    char szProg[] = "update";
    char szWord[] = "all";
    char *apszArgv[] = {szProg, szWord, nullptr};
    ASSERT_EQ(0, UPDATE_ParseArgs(2, apszArgv, &stParam));
    // "all" gives 0xa3 under mask 0xff, and the update line adds 0x40. Bits of the old pattern
    // would show here if the type were only added to.
    EXPECT_EQ(0xe3, stParam.usUpdateType);
    EXPECT_EQ(30, stParam.usInfoCmd);
    EXPECT_EQ(0, stParam.usTransType);
    EXPECT_EQ(1, stParam.usRebootFlag);
    EXPECT_EQ(0, stParam.usPathFlag);
    EXPECT_EQ(0, stParam.usCheckFlag);
    EXPECT_STREQ("", stParam.szRemote);
    EXPECT_STREQ("", stParam.szPath);
    EXPECT_EQ(Cut31(UPDATE_DEFAULT_FTP_USER), stParam.szUserName);
    EXPECT_EQ(Cut31(UPDATE_DEFAULT_FTP_PASSWORD), stParam.szPassword);
}

// One address with the return value and the whole of what the check may print; an empty pszConsole
// means that it must stay silent.
struct IpCase {
    const char *pszName;
    const char *pszAddr;
    int iRet;
    const char *pszConsole;
};

// The rows pin down which fault is reported how. Parts are judged by their digits, one to three of
// them, and not by value, so 300 passes. A wrong number of parts or a bad last part prints
// error(i): "1.2.3." has an empty last part, "1.2.3.4444" one that is too long. An empty or
// overlong part before a dot prints error(j), as in "1..1.1". Any other character, even a trailing
// blank, is refused without a message.
const IpCase s_astIpCases[] = {
    // name               address              ret  console
    {"dotted_quad",       "192.168.1.1",       0,   ""},
    {"values_unchecked",  "300.300.300.300",   0,   ""},
    {"leading_zeros",     "001.002.003.004",   0,   ""},
    {"three_parts",       "192.168.1",         -1,  "ip address  error(i)\n"},
    {"five_parts",        "1.2.3.4.5",         -1,  "ip address  error(i)\n"},
    {"trailing_dot",      "1.2.3.",            -1,  "ip address  error(i)\n"},
    {"long_last_run",     "1.2.3.4444",        -1,  "ip address  error(i)\n"},
    {"empty",             "",                  -1,  "ip address  error(i)\n"},
    {"long_first_run",    "1234.1.1.1",        -1,  "ip address  error(j)\n"},
    {"empty_run",         "1..1.1",            -1,  "ip address  error(j)\n"},
    {"leading_dot",       ".1.2.3",            -1,  "ip address  error(j)\n"},
    {"letter",            "10.0.0.a",          -1,  ""},
    {"shell_text",        "1.2.3.4;reboot",    -1,  ""},
    {"blank",             "1.2.3.4 ",          -1,  ""},
};

TEST(CheckIpAddr, AcceptsDottedQuadsAndReportsTwoFaults)
{
    for (const IpCase &stCase : s_astIpCases) {
        SCOPED_TRACE(stCase.pszName);
        // Capturing anew for each row keeps the output of one address from running into the next.
        testing::internal::CaptureStdout();
        int iRet = UPDATE_CheckIpAddr(stCase.pszAddr);
        // Fetching the text also ends the capture. It is done before anything is compared, so a
        // failure message from the test framework reaches the real console.
        EXPECT_EQ(stCase.pszConsole, testing::internal::GetCapturedStdout());
        EXPECT_EQ(stCase.iRet, iRet);
    }
}

// Byte for byte: line 1 with its one line end, lines 2-4 followed by an empty line, blanks only.
TEST(PrintUsage, WritesTheExactText)
{
    // Spacing counts, down to the two blanks in "with  ftp". The word "slvaeuboot" is spelt as the
    // parser takes it; ParseCases expects "slaveuboot" to be refused, so the two tables have to
    // change together.
    const char *pszExpected =
        "Update v2.01\n"
        "update software of device.\n\n"
        "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n\n"
        "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n\n"
        "PROTOCOL:\n"
        "        -tftp           load remote file with tftp protocol\n"
        "        -ftp            load remote file with  ftp protocol\n"
        "        -local          load file from local path\n"
        "        -netfile        load file from cloud\n"
        "FILE:\n"
        "        all             update uImage, program and webctrl of device\n"
        "        uImage          update uImage  of device\n"
        "        program         update program of device\n"
        "        config          update config of device\n"
        "        u-boot          update u-boot  of device\n"
        "        activex         update activex and logo of device\n"
        "        slvaeuboot      update slave uboot of device\n"
        "        slavekernel     update slave kernel of device\n"
        "        slaveprogram    update slave program of device\n"
        "OPTION:\n"
        "        -username ftp username to be used\n"
        "        -password ftp password to be used\n"
        "        -reboot   reboot  device after update\n"
        "        -wait     not reboot device after update\n"
        "        -force    force update and ignore version\n"
        "        -path     path of files in tftp or ftp server\n"
        "        -help     print help\n";
    testing::internal::CaptureStdout();
    UPDATE_PrintUsage();
    // One side is a std::string, so the characters are compared and not the pointers.
    EXPECT_EQ(pszExpected, testing::internal::GetCapturedStdout());
}

// A type value and the word, with its closing blank, that must be appended for it.
struct TypeParaCase {
    u32 ulType;
    const char *pszWord;
};

// The whole value is looked up, not its bits: 0x1 gives "uImage ", but 0x3 and 0x401, which also
// contain that bit, give "all ". The words are ones the parser accepts, so the second stage can
// read them back.
const TypeParaCase s_astTypeParaCases[] = {
    {0x1, "uImage "},      {0x2, "program "},      {0x4, "uboot "},
    {0x8, "config "},      {0x20, "activex "},     {0x100, "slvaeuboot "},
    {0x200, "slavekernel "}, {0x400, "slaveprogram "},
    // Combinations and bits without a word of their own.
    {0xa3, "all "}, {0x3, "all "}, {0xe3, "all "}, {0x10, "all "}, {0x80, "all "},
    {0x40, "all "}, {0x0, "all "}, {0x401, "all "},
};

TEST(SecondStageWords, TypeWordByWholeValue)
{
    for (const TypeParaCase &stCase : s_astTypeParaCases) {
        SCOPED_TRACE(stCase.ulType);
        // The text in front shows that the word is appended: overwriting the buffer would lose the
        // "x ".
        char szPara[512] = "x ";
        UPDATE_AppendTypePara(stCase.ulType, szPara);
        EXPECT_EQ(std::string("x ") + stCase.pszWord, szPara);
    }
}

// Input for both encoders and the joined text. The two blanks in "all  -w" come from the one that
// closes the type word and the one that opens the option.
struct OptionParaCase {
    u32 ulType;
    int iForce;
    // 1 gives " -r" and any other value tested here gives " -w", so one of the two is always
    // written; force adds " -f" for 1 and nothing otherwise.
    int iReboot;
    const char *pszText;
};

// The two encoders in the second stage's order on a zeroed text.
const OptionParaCase s_astOptionParaCases[] = {
    // type   force reboot text
    {0xa3,   0,    0,     "all  -w"},
    {0x8,    1,    0,     "config  -f -w"},
    {0x400,  1,    1,     "slaveprogram  -f -r"},
    {0x1,    0,    1,     "uImage  -r"},
    {0x2,    2,    2,     "program  -w"},   // only 1 counts as set
};

TEST(SecondStageWords, OptionsFollowTheTypeWord)
{
    for (const OptionParaCase &stCase : s_astOptionParaCases) {
        SCOPED_TRACE(stCase.pszText);
        // Both encoders add to the end of what is there, so the buffer has to start as an empty
        // string.
        char szPara[512] = {0};
        // The type word has to come first, since each call appends and the expected text starts
        // with it.
        UPDATE_AppendTypePara(stCase.ulType, szPara);
        UPDATE_AppendOptionPara(stCase.iForce, stCase.iReboot, szPara);
        EXPECT_STREQ(stCase.pszText, szPara);
    }
    // The longest text the two can make from the words tested: "slaveprogram " has 13 characters,
    // " -f" and " -w" have 3 each, which makes 19 without the NUL.
    char szLongest[512] = {0};
    UPDATE_AppendTypePara(0x400, szLongest);
    UPDATE_AppendOptionPara(1, 0, szLongest);
    EXPECT_EQ(19u, strlen(szLongest));
}

}  // namespace
