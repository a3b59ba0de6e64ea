// flashcp against the flash model: options, chunking and progress, and every way it fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash/flash_tools.h"
#include "tests/support/applet_args.h"
#include "tests/support/flash_model.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pattern.h"

namespace {

// Runs flashcp on generated images and a modelled device, and compares its output, exit status and
// the resulting flash blocks with tables of cases. Each case builds its argument words from
// placeholders, writes the image into a temporary root and sets up a new model at the device path.
// Successful copies run inside the test process, so their return value and standard output can be
// read. Runs that end the process go through EXPECT_EXIT in a child process, and the parent then
// reads the block map to see how far the child got.
const uint32_t KIB = 1024;

// Argument words with "$IMG" and "$DEV" standing for the image file and the device.
std::vector<std::string> Words(const std::vector<const char *> &apszWords, const std::string &strImg,
                               const std::string &strDev)
{
    // The program name fills argv[0], which option parsing skips.
    std::vector<std::string> astrWords = {"flashcp"};
    for (const char *pszWord : apszWords) {
        std::string strWord = pszWord;
        astrWords.push_back(strWord == "$IMG" ? strImg : strWord == "$DEV" ? strDev : strWord);
    }
    return astrWords;
}

class FlashcpTest : public ::testing::Test {
protected:
    TempRoot m_stRoot;
    std::string Dev() const { return m_stRoot.Path("/dev/mtd0"); }
};

struct OptsCase {
    const char *pszName;
    std::vector<const char *> apszWords;
    u32 ulFileOffset;
    u32 ulLength;
    u32 ulFlashOffset;
};

const OptsCase s_astOpts[] = {
    // name                 words                                        -g     -l  -o
    {"hex_and_octal",       {"-g", "0x1000", "-l", "010", "f", "d"},      4096,  8,  0},
    {"decimal",             {"-o", "131072", "-l", "20000", "f", "d"},    0,     20000, 131072},
    {"trailing_text_stops", {"-l", "12abc", "f", "d"},                    0,     12, 0},
    {"no_digits_is_zero",   {"-g", "zz", "f", "d"},                       0,     0,  0},
    {"none",                {"f", "d"},                                   0,     0,  0},
    // The device's unsigned long has 32 bits: every build reads the numbers as it does.
    {"past_32_bits_is_max", {"-l", "4294967296", "f", "d"},               0,     0xFFFFFFFFu, 0},
    {"hex_past_32_bits",    {"-o", "0x100000000", "f", "d"},              0,     0,  0xFFFFFFFFu},
    {"far_past_64_bits",    {"-g", "99999999999999999999999", "f", "d"},  0xFFFFFFFFu, 0, 0},
    {"minus_one_is_max",    {"-l", "-1", "f", "d"},                       0,     0xFFFFFFFFu, 0},
    {"minus_wraps",         {"-l", "-4294967295", "f", "d"},              0,     1,  0},
    {"minus_past_32_bits",  {"-l", "-4294967296", "f", "d"},              0,     0xFFFFFFFFu, 0},
    {"blank_and_plus",      {"-g", " +12", "f", "d"},                     12,    0,  0},
    {"sign_then_blank",     {"-g", "- 12", "f", "d"},                     0,     0,  0},
};

// The values parse in C notation, and each call starts the option parser afresh.
TEST(FlashcpParseOpts, ReadsNumbersInCNotation)
{
    for (const OptsCase &stCase : s_astOpts) {
        SCOPED_TRACE(stCase.pszName);
        AppletArgs stArgs(Words(stCase.apszWords, "", ""));
        // Starting from 1 shows that the parser stores 0 itself for an option that is not given.
        u32 ulFileOffset = 1, ulLength = 1, ulFlashOffset = 1;
        flashcp_ParseOpts(stArgs.Argc(), stArgs.Argv(), &ulFileOffset, &ulLength, &ulFlashOffset);
        EXPECT_EQ(stCase.ulFileOffset, ulFileOffset);
        EXPECT_EQ(stCase.ulLength, ulLength);
        EXPECT_EQ(stCase.ulFlashOffset, ulFlashOffset);
        // The parser must leave the global optind on the first operand, since the file and device
        // are taken from there. A position left over from the previous case would fail here, and
        // ASSERT guards the index into Argv below.
        ASSERT_LT(optind, stArgs.Argc());
        EXPECT_STREQ("f", stArgs.Argv()[optind]);
    }
}

// "-v" is not an option of this tool; an unknown letter, "-h" and a missing value all print the
// usage, and the device is never touched.
TEST_F(FlashcpTest, BadOptionsPrintUsage)
{
    FlashModel stFlash(FlashKind::Nor, Dev(), "DDDD", 4 * KIB);
    std::string strImg = m_stRoot.WriteFile("/tmp/img.bin", TestPattern(100));
    const std::vector<std::vector<const char *>> aapszWords = {
        {"-v", "$IMG", "$DEV"},
        {"-x", "$IMG", "$DEV"},
        {"-h"},
        {"$IMG", "$DEV", "-g"},
    };
    for (const std::vector<const char *> &apszWords : aapszWords) {
        SCOPED_TRACE(apszWords[0]);
        AppletArgs stArgs(Words(apszWords, strImg, Dev()));
        EXPECT_EXIT(flashcp(stArgs.Argc(), stArgs.Argv()), ::testing::ExitedWithCode(1),
                    "^Usage: flashcp \\[-v\\] -g file_offset -l file_length -o flash_offset\n$");
    }
    EXPECT_EQ(0u, stFlash.TotalErases());
    EXPECT_EQ("DDDD", stFlash.BlockMap());
}

// One copy that must succeed. In the map, D is a block with its old data, E one that is erased and
// W one written after its erase.
struct CopyCase {
    const char *pszName;
    size_t ulImageSize;
    std::vector<const char *> apszOpts;
    u32 ulFileOffset;  // the region that must land at the flash offset
    u32 ulLength;
    u32 ulFlashOffset;
    const char *pszStdout;
    const char *pszMap;  // 4 KiB NOR blocks after the run
};

// A length of 20000 covers five 4096-byte blocks and is copied in chunks of 8192, 8192 and 3616
// bytes. Progress is printed before each chunk in whole units of 1024, so the total is 19 and the
// lines show 0, 8 and 16, ending at 84%. For 9000 bytes the total is 8, so the second chunk
// already shows 100%. Below 1024 bytes the total is 0 and the percentage must come out as 0
// instead of dividing by zero.
const CopyCase s_astCopies[] = {
    {"length_one", 100, {"-l", "1"}, 0, 1, 0,
     "\rErasing block: 1/1 (100%) \n\rWriting kb: 0/0 (0%) \n\rVerifying kb: 0/0 (0%) \n",
     "WDDDDDDD"},
    {"length_20000_in_three_chunks", 30000, {"-l", "20000"}, 0, 20000, 0,
     "\rErasing block: 1/5 (20%) \rErasing block: 2/5 (40%) \rErasing block: 3/5 (60%) "
     "\rErasing block: 4/5 (80%) \rErasing block: 5/5 (100%) \n"
     "\rWriting kb: 0/19 (0%) \rWriting kb: 8/19 (42%) \rWriting kb: 16/19 (84%) \n"
     "\rVerifying kb: 0/19 (0%) \rVerifying kb: 8/19 (42%) \rVerifying kb: 16/19 (84%) \n",
     "WWWWWDDD"},
    {"empty_file_touches_nothing", 0, {}, 0, 0, 0, "\n\n\n", "DDDDDDDD"},
    {"file_and_flash_offsets", 10000, {"-g", "0x1000", "-l", "010", "-o", "0x2000"}, 4096, 8, 0x2000,
     "\rErasing block: 1/1 (100%) \n\rWriting kb: 0/0 (0%) \n\rVerifying kb: 0/0 (0%) \n",
     "DDWDDDDD"},
    {"whole_file_by_default", 9000, {"-o", "12288"}, 0, 9000, 12288,
     "\rErasing block: 1/3 (33%) \rErasing block: 2/3 (66%) \rErasing block: 3/3 (100%) \n"
     "\rWriting kb: 0/8 (0%) \rWriting kb: 8/8 (100%) \n\rVerifying kb: 0/8 (0%) \rVerifying kb: 8/8 (100%) \n",
     "DDDWWWDD"},
};

// The region lands at the flash offset and reads back right over old data, which on NOR only
// works when every block was erased first; the rest of the device keeps its data.
TEST_F(FlashcpTest, CopiesRegionWithProgress)
{
    for (const CopyCase &stCase : s_astCopies) {
        SCOPED_TRACE(stCase.pszName);
        FlashModel stFlash(FlashKind::Nor, Dev(), "DDDDDDDD", 4 * KIB);
        std::string strImage = TestPattern(stCase.ulImageSize);
        std::string strImg = m_stRoot.WriteFile("/tmp/img.bin", strImage);
        std::vector<const char *> apszWords = stCase.apszOpts;
        apszWords.push_back("$IMG");
        apszWords.push_back("$DEV");
        AppletArgs stArgs(Words(apszWords, strImg, Dev()));

        ::testing::internal::CaptureStdout();
        int iRet = flashcp(stArgs.Argc(), stArgs.Argv());
        std::string strOut = ::testing::internal::GetCapturedStdout();

        EXPECT_EQ(0, iRet);
        EXPECT_EQ(stCase.pszStdout, strOut);
        EXPECT_EQ(strImage.substr(stCase.ulFileOffset, stCase.ulLength),
                  stFlash.Contents(stCase.ulFlashOffset, stCase.ulLength));
        EXPECT_EQ(stCase.pszMap, stFlash.BlockMap());
        EXPECT_EQ(0u, stFlash.RuleBreaks()) << "a write needed an erase first";
    }
}

struct FailCase {
    const char *pszName;
    FlashKind eKind;
    void (*pfnSetup)(FlashModel &stFlash);  // faults; null for none
    size_t ulImageSize;
    std::vector<const char *> apszWords;
    const char *pszStderr;                  // a regular expression
    const char *pszMap;                     // 4 KiB blocks after the run
};

const FailCase s_astFails[] = {
    {"erase_refused_in_the_middle", FlashKind::Nor, [](FlashModel &f) { f.RefuseEraseAt(2); }, 20000,
     {"$IMG", "$DEV"}, "^update: erase error at 0x2000 on /tmp/ut\\.[^ ]*/dev/mtd0 \\(error Input/output error\\)\n$",
     "EEDDDDDD"},
    {"verify_mismatch_names_chunk_start", FlashKind::Nor, [](FlashModel &f) { f.FlipBitOnRead(0x1000 + 9000); }, 20000,
     {"-o", "4096", "$IMG", "$DEV"}, "^update: verification mismatch at 0x2000\n$", "DWWWWWDD"},
    {"file_runs_out_after_offset", FlashKind::Nor, nullptr, 20000,
     {"-g", "4096", "$IMG", "$DEV"}, "^update: short read\n$", "WWEEEDDD"},
    // A range past the device's end is refused before the first erase, whatever its length.
    {"length_past_device_end", FlashKind::Nor, nullptr, 40000,
     {"$IMG", "$DEV"}, "^update: range 0x0-0x9c40 is past the end of .*/dev/mtd0 \\(size 0x8000\\)\n$", "DDDDDDDD"},
    {"range_past_device_end", FlashKind::Nor, nullptr, 20000,
     {"-o", "0x7000", "-l", "8192", "$IMG", "$DEV"},
     "^update: range 0x7000-0x9000 is past the end of .*/dev/mtd0 \\(size 0x8000\\)\n$", "DDDDDDDD"},
    {"length_all_ones", FlashKind::Nor, nullptr, 20000,
     {"-l", "0xFFFFFFFF", "$IMG", "$DEV"},
     "^update: range 0x0-0xffffffff is past the end of .*/dev/mtd0 \\(size 0x8000\\)\n$", "DDDDDDDD"},
    {"length_minus_one", FlashKind::Nor, nullptr, 20000,
     {"-o", "4096", "-l", "-1", "$IMG", "$DEV"},
     "^update: range 0x1000-0x100000fff is past the end of .*/dev/mtd0 \\(size 0x8000\\)\n$", "DDDDDDDD"},
    {"length_past_32_bits", FlashKind::Nor, nullptr, 20000,
     {"-l", "4294967296", "$IMG", "$DEV"},
     "^update: range 0x0-0xffffffff is past the end of .*/dev/mtd0 \\(size 0x8000\\)\n$", "DDDDDDDD"},
    {"nand_refuses_partial_page", FlashKind::Nand, nullptr, 1000,
     {"$IMG", "$DEV"},
     "^update: write error at 0x0 on .*/dev/mtd0, write returned -1 \\(error Invalid argument\\)\n$", "EDDDDDDD"},
    {"offset_past_device_end", FlashKind::Nor, nullptr, 0,
     {"-o", "0x100000", "$IMG", "$DEV"},
     "^update: range 0x100000-0x100000 is past the end of .*/dev/mtd0 \\(size 0x8000\\)\n$", "DDDDDDDD"},
    {"zero_erase_size", FlashKind::Nor, [](FlashModel &f) { f.ReportGeometry(32 * KIB, 0); }, 100,
     {"$IMG", "$DEV"}, "^update: .*/dev/mtd0 reports size 32768 and erase block size 0\n$", "DDDDDDDD"},
    {"zero_size", FlashKind::Nor, [](FlashModel &f) { f.ReportGeometry(0, 4 * KIB); }, 100,
     {"$IMG", "$DEV"}, "^update: .*/dev/mtd0 reports size 0 and erase block size 4096\n$", "DDDDDDDD"},
    {"no_operands", FlashKind::Nor, nullptr, 100,
     {}, "^update: can't open '' \\(error No such file or directory\\)\n$", "DDDDDDDD"},
    {"no_device", FlashKind::Nor, nullptr, 100,
     {"$IMG"}, "^update: can't open '' \\(error No such file or directory\\)\n$", "DDDDDDDD"},
    {"missing_image", FlashKind::Nor, nullptr, 100,
     {"-l", "1", "/tmp/ut-no-such-image.bin", "$DEV"},
     "^update: can't open '/tmp/ut-no-such-image.bin' \\(error No such file or directory\\)\n$", "DDDDDDDD"},
    {"device_is_a_file", FlashKind::Nor, nullptr, 100,
     {"$IMG", "$IMG"}, "^update: /tmp/ut\\.[^ ]*/tmp/img\\.bin is not a MTD flash device\n$", "DDDDDDDD"},
};

// Each failure prints one message on standard error, ends with status 1 and leaves the flash
// as far as it got.
TEST_F(FlashcpTest, FailuresExitWithStatusOne)
{
    for (const FailCase &stCase : s_astFails) {
        SCOPED_TRACE(stCase.pszName);
        FlashModel stFlash(stCase.eKind, Dev(), "DDDDDDDD", 4 * KIB, 512);
        if (stCase.pfnSetup != nullptr) {
            stCase.pfnSetup(stFlash);
        }
        std::string strImg = m_stRoot.WriteFile("/tmp/img.bin", TestPattern(stCase.ulImageSize));
        AppletArgs stArgs(Words(stCase.apszWords, strImg, Dev()));
        EXPECT_EXIT(flashcp(stArgs.Argc(), stArgs.Argv()), ::testing::ExitedWithCode(1), stCase.pszStderr);
        EXPECT_EQ(stCase.pszMap, stFlash.BlockMap());
    }
}

}  // namespace
