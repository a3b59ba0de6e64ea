// The sub-image table reader and the copy of one sub-image into a file.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "package/package.h"
#include "tests/support/log_capture.h"
#include "tests/support/package_builder.h"
#include "tests/support/temp_root.h"

namespace {

// Makes repeatable pseudo-random data: the same length and seed give the same bytes, so a test can
// rebuild what it expects. Different seeds keep the images apart, which shows up a copy taken from
// the wrong offset.
std::string Bytes(size_t ulLen, unsigned uSeed)
{
    std::string str(ulLen, '\0');
    for (size_t i = 0; i < ulLen; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the overflow here is well defined.
        uSeed = uSeed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after short
        // periods.
        str[i] = (char)(uSeed >> 16);
    }
    return str;
}

// The longest name that fits an entry's name field; it leaves no room for a terminator.
std::string Name128()
{
    return std::string(128, 'n');
}

// One package shape and what loading it must give. fnWrite runs inside the test, since the
// temporary directory does not exist yet when the cases are registered.
struct TableCase {
    const char *pszName;
    std::function<std::string(const std::string &)> fnWrite;  // writes the package, gives its path
    int iRet;
    u32 ulCount;
    const char *pszLogged;  // a text the log must hold
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure instead
// of the struct's raw bytes.
void PrintTo(const TableCase &stCase, std::ostream *pOs)
{
    *pOs << stCase.pszName;
}

// A package with entries 0, 3 and 4 (count 5), the shape most cases start from.
PackageBuilder Standard()
{
    // Returned by value, so a case can go on chaining Count or TruncateAt without touching another
    // case's package.
    return PackageBuilder()
        .Image(0, "u-boot.bin", Bytes(100, 1), 0x1000)
        .Image(3, "uImage", Bytes(300, 3), 0x40000)
        .Image(4, Name128(), Bytes(50, 4), 0x300000);
}

// The cases below register under Packages/TableReader, so the plain TEST blocks can use the bare
// suite name without a clash.
class TableReader : public ::testing::TestWithParam<TableCase> {};

// Runs the loader once per case and checks the return value, the count, the log text and who owns
// the entries afterwards.
TEST_P(TableReader, ReadsCountAndEntries)
{
    TempRoot stRoot;
    LogCapture stLog;
    const TableCase &stCase = GetParam();
    std::string strPath = stCase.fnWrite(stRoot.Path("/tmp/Program.bin"));

    // Starts from a bogus pointer and count, so a loader that left either field alone on some path
    // would be caught. A failed load must give count 0 and a null pointer.
    FileTable stTable{reinterpret_cast<FileStruct *>(1), 99};
    ASSERT_EQ(stCase.iRet, UPDATE_LoadFileStruct(strPath.c_str(), &stTable));
    EXPECT_EQ(stCase.ulCount, stTable.ulCount);
    // Looks for a substring, as the log may hold other lines; on a mismatch the whole log is
    // printed.
    EXPECT_NE(std::string::npos, stLog.Text().find(stCase.pszLogged)) << stLog.Text();
    if (stCase.iRet != 0) {
        EXPECT_EQ(nullptr, stTable.pstEntries);
    }
    // The caller owns the entries after a successful load. After a failed one the pointer is null,
    // which free accepts.
    free(stTable.pstEntries);
}

// The count sits at offset 2048 and the table of 144-byte entries at 2052. Counts 1 to 14 are the
// accepted range: 14 loads, while 0 and 15 are refused. A file cut at 2048 has no count byte and
// fails; one cut at 2050 still holds the low two bytes, which are enough to read 5.
INSTANTIATE_TEST_SUITE_P(
    Packages, TableReader,
    ::testing::Values(
        TableCase{"Valid", [](const std::string &p) { return Standard().Write(p); }, 0, 5,
                  "sub image count 5\n"},
        TableCase{"Fourteen", [](const std::string &p) { return Standard().Count(14).Write(p); },
                  0, 14, "sub image count 14\n"},
        TableCase{"CountZero", [](const std::string &p) { return Standard().Count(0).Write(p); },
                  -1, 0, "Read image file failed. BinFile:"},
        TableCase{"CountFifteen",
                  [](const std::string &p) { return Standard().Count(15).Write(p); }, -1, 0,
                  "Read image file failed. BinFile:"},
        // A count whose high bytes are set must not be taken as a small one.
        TableCase{"CountHighBytes",
                  [](const std::string &p) { return Standard().Count(0x01000003).Write(p); }, -1,
                  0, "Read image file failed. BinFile:"},
        TableCase{"EndsBeforeCount",
                  [](const std::string &p) { return Standard().TruncateAt(2000).Write(p); }, -1,
                  0, "Read image file failed. BinFile:"},
        TableCase{"Exactly2048",
                  [](const std::string &p) { return Standard().TruncateAt(2048).Write(p); }, -1,
                  0, "Read image file failed. BinFile:"},
        // The count's missing upper bytes read as zero.
        TableCase{"EndsInsideCount",
                  [](const std::string &p) { return Standard().TruncateAt(2050).Write(p); }, 0, 5,
                  "sub image count 5\n"},
        TableCase{"Exactly2052",
                  [](const std::string &p) { return Standard().TruncateAt(2052).Write(p); }, 0, 5,
                  "sub image count 5\n"},
        TableCase{"EndsInsideTable",
                  [](const std::string &p) {
                      // 2052 + 432 + 130 = 2614, which is 130 bytes into entry 3: past its
                      // 128-byte name and two bytes into its length. The load still succeeds with
                      // the full count.
                      return Standard().TruncateAt(2052 + 3 * 144 + 130).Write(p);
                  },
                  0, 5, "sub image count 5\n"},
        TableCase{"Missing", [](const std::string &p) { return p + ".none"; }, -1, 0,
                  "Get patifition failed. BinFile:"}),
    [](const ::testing::TestParamInfo<TableCase> &stInfo) { return stInfo.param.pszName; });

// Checks the decoded fields against known numbers, then the two kinds of missing entry: an index
// inside the count without an image, and an index outside it.
TEST(TableReader, DecodesEveryField)
{
    TempRoot stRoot;
    PackageBuilder stPkg = Standard();
    std::string strPath = stPkg.Write(stRoot.Path("/tmp/Program.bin"));

    FileTable stTable{};
    ASSERT_EQ(0, UPDATE_LoadFileStruct(strPath.c_str(), &stTable));
    ASSERT_EQ(5u, stTable.ulCount);
    const FileStruct *pstBoot = UPDATE_GetFileEntry(&stTable, 0);
    EXPECT_STREQ("u-boot.bin", pstBoot->szFileName);
    EXPECT_EQ(100u, pstBoot->ulFileLength);
    EXPECT_EQ(4096u, pstBoot->ulFileOffset);
    EXPECT_EQ(0x1000u, pstBoot->ulFlashOffset);
    const FileStruct *pstKernel = UPDATE_GetFileEntry(&stTable, 3);
    EXPECT_EQ(300u, pstKernel->ulFileLength);
    // 4096 + 100: the images follow one another with no padding, so this one starts where the 100
    // bytes of image 0 end.
    EXPECT_EQ(4196u, pstKernel->ulFileOffset);
    EXPECT_EQ(0x40000u, pstKernel->ulFlashOffset);
    // A 128-character name fills its field with no terminator.
    const FileStruct *pstProgram = UPDATE_GetFileEntry(&stTable, 4);
    // The explicit length is needed here; EXPECT_STREQ would run past the unterminated field into
    // the next one.
    EXPECT_EQ(Name128(), std::string(pstProgram->szFileName, FILE_NAME_LEN));
    EXPECT_EQ(stPkg.ImageOffset(4), pstProgram->ulFileOffset);
    // Index 1 has no image: a zero entry, that is absent.
    EXPECT_EQ(0u, UPDATE_GetFileEntry(&stTable, 1)->ulFileLength);
    // With a count of 5 the last valid index is 4, so 5 gives null, unlike the unused index 1,
    // which gives a zero entry.
    EXPECT_EQ(nullptr, UPDATE_GetFileEntry(&stTable, 5));
    free(stTable.pstEntries);
}

// A table cut short is accepted, and what lies beyond the cut must read as zero rather than as
// leftover heap memory.
TEST(TableReader, EntriesTheFileDoesNotSupplyReadAsZero)
{
    TempRoot stRoot;
    // The file ends 128 bytes into entry 3: its name is there, its length is not.
    std::string strPath =
        Standard().TruncateAt(2052 + 3 * 144 + 128).Write(stRoot.Path("/tmp/Program.bin"));
    FileTable stTable{};
    ASSERT_EQ(0, UPDATE_LoadFileStruct(strPath.c_str(), &stTable));
    // Entry 0 lies wholly before the cut at 2612, so it must come through unchanged.
    EXPECT_EQ(100u, stTable.pstEntries[0].ulFileLength);
    EXPECT_STREQ("uImage", stTable.pstEntries[3].szFileName);
    EXPECT_EQ(0u, stTable.pstEntries[3].ulFileLength);
    EXPECT_EQ(0u, stTable.pstEntries[3].ulFileOffset);
    EXPECT_EQ(0u, stTable.pstEntries[4].ulFileLength);
    EXPECT_EQ('\0', stTable.pstEntries[4].szFileName[0]);
    free(stTable.pstEntries);
}

// Gives each test a fresh package, target path and log. Members initialise in declaration order
// and m_strPkg uses both m_stRoot and m_stBuilder, so it must stay after them.
class UnpackFile : public ::testing::Test {
protected:
    std::string Target() const { return m_stRoot.Path("/tmp/busybox"); }
    int Unpack(u32 ulOffset, u32 ulLength)
    {
        return UPDATE_UnpackFile(m_strPkg.c_str(), ulOffset, ulLength, Target().c_str());
    }
    // Uses lstat so that a link left at the target counts as existing even when it points nowhere.
    bool TargetExists() const
    {
        struct stat stSt;
        return lstat(Target().c_str(), &stSt) == 0;
    }

    TempRoot m_stRoot;
    LogCapture m_stLog;
    // The updater at 8 with the customisation archive after it, and a first image spanning
    // several rounds of the copy buffer.
    PackageBuilder m_stBuilder = PackageBuilder()
                                     .Image(0, "big", Bytes(3 * PACKAGE_IO_BUF_LEN + 17, 7))
                                     .Image(8, "update", Bytes(5000, 8))
                                     .Image(10, "custom.zip", Bytes(700, 10));
    std::string m_strPkg = m_stBuilder.Write(m_stRoot.Path("/tmp/Program.bin"));
};

TEST_F(UnpackFile, CopiesExactlyTheSubImage)
{
    // Covers the first, a middle and the last image; image 0 is three full buffers plus 17 bytes,
    // so its final round is a partial one.
    for (u32 ulIdx : {0u, 8u, 10u}) {
        SCOPED_TRACE(ulIdx);
        const std::string &strData = m_stBuilder.ImageData(ulIdx);
        ASSERT_EQ(0, Unpack(m_stBuilder.ImageOffset(ulIdx), (u32)strData.size()));
        // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of binary bytes.
        EXPECT_TRUE(ReadWholeFile(Target()) == strData);
    }
}

TEST_F(UnpackFile, ReplacesAnExistingTarget)
{
    // The old file is longer than the 700 bytes copied over it, so a copy that failed to drop the
    // old tail would show.
    m_stRoot.WriteFile("/tmp/busybox", std::string(10000, 'x'));
    ASSERT_EQ(0, Unpack(m_stBuilder.ImageOffset(10), 700));
    EXPECT_TRUE(ReadWholeFile(Target()) == m_stBuilder.ImageData(10));

    // A length of zero is a valid request: it succeeds and leaves an empty file in place of the
    // old one.
    ASSERT_EQ(0, Unpack(m_stBuilder.ImageOffset(10), 0));
    EXPECT_TRUE(TargetExists());
    EXPECT_EQ("", ReadWholeFile(Target()));
}

TEST_F(UnpackFile, CreatesTheTargetWithTheUmaskApplied)
{
    // Fixes the umask for a predictable mode and puts it back before the first assertion, because
    // a failing ASSERT returns at once and would leave it changed for later tests.
    mode_t uOld = umask(022);
    int iRet = Unpack(m_stBuilder.ImageOffset(8), 10);
    umask(uOld);
    ASSERT_EQ(0, iRet);
    struct stat stSt;
    ASSERT_EQ(0, stat(Target().c_str(), &stSt));
    // 0777 with 022 masked out gives 0755; the 07777 mask strips the file type bits from st_mode.
    EXPECT_EQ(0755u, stSt.st_mode & 07777);
}

// A copy that cannot deliver every byte fails and leaves no file behind.
TEST_F(UnpackFile, RangePastTheEndFailsAndLeavesNoFile)
{
    // Image 10 is the last one, so this is also the size of the package file.
    u32 ulEnd = m_stBuilder.ImageOffset(10) + 700;
    // The first range is one byte too long. The last ends at 0xFFFFFFFF, the highest end that does
    // not wrap in 32 bits.
    struct Case {
        const char *pszName;
        u32 ulOffset;
        u32 ulLength;
    } astCases[] = {
        {"runs past the end", m_stBuilder.ImageOffset(10), 701},
        {"starts at the end", ulEnd, 1},
        {"starts past the end", ulEnd + 100000, 10},
        {"beyond any file", 0xFFFFF000u, 0xFFFu},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // Puts an old file back for each case, so its absence afterwards shows that the failed
        // copy removed it.
        m_stRoot.WriteFile("/tmp/busybox", "old");
        EXPECT_EQ(-1, Unpack(stCase.ulOffset, stCase.ulLength));
        EXPECT_FALSE(TargetExists());
    }
    EXPECT_NE(std::string::npos, m_stLog.Text().find("read bin file fail\n"));
}

// The target must be replaced, not written through: the file behind the link keeps its text and
// the link gives way to a regular file.
TEST_F(UnpackFile, DoesNotFollowALinkAtTheTarget)
{
    std::string strVictim = m_stRoot.WriteFile("/tmp/victim", "precious");
    ASSERT_EQ(0, symlink(strVictim.c_str(), Target().c_str()));
    ASSERT_EQ(0, Unpack(m_stBuilder.ImageOffset(8), 5000));
    EXPECT_EQ("precious", ReadWholeFile(strVictim));
    struct stat stSt;
    // lstat examines the target itself; stat would follow a surviving link and report a regular
    // file as well.
    ASSERT_EQ(0, lstat(Target().c_str(), &stSt));
    EXPECT_TRUE(S_ISREG(stSt.st_mode));
    EXPECT_TRUE(ReadWholeFile(Target()) == m_stBuilder.ImageData(8));

    // A dangling link is no way in either.
    ASSERT_EQ(0, unlink(Target().c_str()));
    std::string strAbsent = m_stRoot.Path("/tmp/created-through-link");
    ASSERT_EQ(0, symlink(strAbsent.c_str(), Target().c_str()));
    ASSERT_EQ(0, Unpack(m_stBuilder.ImageOffset(8), 5000));
    EXPECT_NE(0, access(strAbsent.c_str(), F_OK));
}

// A missing package must not create the target, and a target in a missing directory must fail too;
// each logs the path concerned.
TEST_F(UnpackFile, ReportsWhatCannotBeOpened)
{
    EXPECT_EQ(-1, UPDATE_UnpackFile(m_stRoot.Path("/tmp/none.bin").c_str(), 4096, 10,
                                    Target().c_str()));
    EXPECT_FALSE(TargetExists());
    std::string strNoDir = m_stRoot.Path("/nodir/busybox");
    EXPECT_EQ(-1, UPDATE_UnpackFile(m_strPkg.c_str(), 4096, 10, strNoDir.c_str()));
    std::string strLog = m_stLog.Text();
    EXPECT_NE(std::string::npos, strLog.find("Get Binfile: " + m_stRoot.Path("/tmp/none.bin") +
                                             " failed\n"));
    EXPECT_NE(std::string::npos,
              strLog.find("open pszUnpackFileName file:" + strNoDir + ". fail\n"));
}

// A file size limit cuts a write short and then refuses it: the copy carries on after the
// short write, fails at the refusal and removes what it wrote.
TEST_F(UnpackFile, WriteThatCannotFinishFailsAndRemovesTheTarget)
{
    struct rlimit stOld;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &stOld));
    // Copies the old limits so that the hard limit stays as it was; lowering just the soft one
    // lets an unprivileged process raise it again.
    struct rlimit stLimit = stOld;
    // One full buffer fits and the next is cut after 1000 bytes, well short of the image's three
    // buffers and 17 bytes.
    stLimit.rlim_cur = PACKAGE_IO_BUF_LEN + 1000;
    // By default SIGXFSZ kills the process; with it ignored, write fails with EFBIG and the copy
    // can handle the error.
    void (*pfnOld)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &stLimit));
    int iBig = Unpack(m_stBuilder.ImageOffset(0), (u32)m_stBuilder.ImageData(0).size());
    // Sampled before the small copy, which creates the same target again. The results are asserted
    // once the limit and the signal handler are restored, so a failure cannot leave them in force.
    bool bLeftBehind = TargetExists();
    int iSmall = Unpack(m_stBuilder.ImageOffset(10), 700);
    setrlimit(RLIMIT_FSIZE, &stOld);
    signal(SIGXFSZ, pfnOld);

    EXPECT_EQ(-1, iBig);
    EXPECT_FALSE(bLeftBehind);
    EXPECT_NE(std::string::npos, m_stLog.Text().find("write new file fail\n"));
    // The small copy fits under the limit.
    EXPECT_EQ(0, iSmall);
    EXPECT_TRUE(ReadWholeFile(Target()) == m_stBuilder.ImageData(10));
}

// The fetched package's fixed name is read only as a file of its own: a symlink planted there
// (here to a good package elsewhere) counts as no package for every reader. A package in a local
// directory may itself be a link and is read through it.
TEST(PackageReaders, TheFixedNameIsNeverReadThroughALink)
{
    TempRoot stRoot;
    LogCapture stLog;
    PackageBuilder stBuilder = PackageBuilder().Image(3, "uImage", Bytes(300, 3));
    stRoot.WriteFile("/mnt/usb/placeholder", "");
    const std::string strReal = stBuilder.Write(stRoot.Path("/mnt/usb/real.bin"));
    const std::string strFixed = stRoot.Path("/tmp/Program.bin");
    const std::string strLocal = stRoot.Path("/mnt/usb/Program.bin");
    ASSERT_EQ(0, symlink(strReal.c_str(), strFixed.c_str()));
    ASSERT_EQ(0, symlink(strReal.c_str(), strLocal.c_str()));
    const std::string strTarget = stRoot.Path("/tmp/out");

    for (const std::string &strPath : {strFixed, strLocal}) {
        SCOPED_TRACE(strPath);
        int iExpected = (strPath == strFixed) ? -1 : 0;
        FileTable stTable = {};
        EXPECT_EQ(iExpected, UPDATE_LoadFileStruct(strPath.c_str(), &stTable));
        EXPECT_EQ(iExpected == 0 ? 4u : 0u, stTable.ulCount);
        free(stTable.pstEntries);
        EXPECT_EQ(iExpected, UPDATE_CheckCrc(stBuilder.DataCrc(), strPath.c_str()));
        EXPECT_EQ(iExpected, UPDATE_UnpackFile(strPath.c_str(), stBuilder.ImageOffset(3), 300,
                                               strTarget.c_str()));
    }
    std::string strText = stLog.Text();
    EXPECT_NE(std::string::npos, strText.find("]Get patifition failed. BinFile:" + strFixed + "\n"));
    EXPECT_NE(std::string::npos, strText.find("]open file " + strFixed + " failed!\n"));
    EXPECT_NE(std::string::npos, strText.find("]Get Binfile: " + strFixed + " failed\n"));
}

}  // namespace

namespace {

// Every test that needs a package relies on the builder's layout and its broken forms.
TEST(PackageBuilder, LaysOutHeadListAndBrokenForms)
{
    std::string strPkg = PackageBuilder()
                             .InnerVersion("IN")
                             .PubVersion("R2118P02")
                             .Boards({"B1", "B2"})
                             .Image(0, "a", "123456789")
                             .ExtraHeadField("x")
                             .Build();
    // The explicit length keeps the terminating NUL in the comparison. 58124007 is 0x0376E6E7, the
    // published CRC-32/MPEG-2 check value for the text 123456789, which is the image data here.
    EXPECT_EQ(std::string("IN$build$R2118P02$58124007$x\0", 29), strPkg.substr(0, 29));
    // The board list starts at offset 256, its names joined by '$' and closed with a NUL.
    EXPECT_EQ(std::string("B1$B2\0", 6), strPkg.substr(256, 6));
    EXPECT_EQ(4096u + 9u, strPkg.size());

    // Filled to the brim, the first 2048 bytes hold no NUL at all, the form that tests a reader's
    // bounds.
    std::string strFull = PackageBuilder().FillHead().FillList().Build();
    EXPECT_EQ(std::string::npos, strFull.substr(0, 2048).find('\0'));
    // With no image data the CRC stays at its start value, 0xFFFFFFFF, written in decimal.
    EXPECT_EQ(0, strFull.compare(0, 32, "V1.0.0$build$R2118P01$4294967295"));

    // OmitCrc wins over CrcText: the head ends right after the version, with no fourth field.
    std::string strNoCrc = PackageBuilder().OmitCrc().CrcText("1").Build();
    EXPECT_EQ(0, strNoCrc.compare(0, 22, std::string("V1.0.0$build$R2118P01\0", 22)));
    // CrcText goes in as given, so a test can supply text that is no valid unsigned number.
    EXPECT_EQ(0, PackageBuilder().CrcText("-1").Build().compare(0, 25, std::string("V1.0.0$build$R2118P01$-1\0", 25)));
}

}  // namespace
