// The CRC-32 of the image data: the register rule, the fast path against the byte-at-a-time
// reference, and the check of a package against its head.
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/package.h"
#include "tests/support/log_capture.h"
#include "tests/support/crc_reference.h"
#include "tests/support/package_builder.h"
#include "tests/support/temp_root.h"

namespace {

u32 Crc(const std::string &str, u32 uInit = PACKAGE_CRC_INIT)
{
    return UPDATE_CalcCrc(reinterpret_cast<const unsigned char *>(str.data()), (u32)str.size(),
                          uInit);
}

TEST(CalcCrc, MatchesTheDefinition)
{
    EXPECT_EQ(0x0376E6E7u, Crc("123456789"));
    EXPECT_EQ(PACKAGE_CRC_INIT, Crc(""));
    // From a zero register one byte i yields table entry i.
    EXPECT_EQ(0x04C11DB7u, Crc(std::string(1, '\x01'), 0));
    EXPECT_EQ(0xB1F740B4u, Crc(std::string(1, '\xFF'), 0));
    for (unsigned i = 0; i < 256; ++i) {
        ASSERT_EQ(RefCrcTableEntry(i), Crc(std::string(1, (char)i), 0)) << i;
    }
}

// The fast path takes many bytes per step; every length, alignment and starting register must
// give what the byte-at-a-time rule gives.
TEST(CalcCrc, EqualsTheReferenceForAnyLengthAndAlignment)
{
    std::mt19937 stRng(20240611);
    std::vector<unsigned char> aucBuf(70000);
    for (unsigned char &uc : aucBuf) {
        uc = (unsigned char)stRng();
    }
    for (size_t ulAlign = 0; ulAlign < 16; ++ulAlign) {
        for (size_t ulLen = 0; ulLen <= 80; ++ulLen) {
            u32 uInit = stRng();
            ASSERT_EQ(RefCrc32(&aucBuf[ulAlign], ulLen, uInit),
                      UPDATE_CalcCrc(&aucBuf[ulAlign], (u32)ulLen, uInit))
                << "align " << ulAlign << " len " << ulLen;
        }
    }
    for (int iRound = 0; iRound < 200; ++iRound) {
        size_t ulAlign = stRng() % 64;
        size_t ulLen = stRng() % (aucBuf.size() - ulAlign);
        u32 uInit = iRound == 0 ? 0 : stRng();
        ASSERT_EQ(RefCrc32(&aucBuf[ulAlign], ulLen, uInit),
                  UPDATE_CalcCrc(&aucBuf[ulAlign], (u32)ulLen, uInit))
            << "align " << ulAlign << " len " << ulLen;
    }
    // Feeding in pieces continues the register.
    u32 uWhole = UPDATE_CalcCrc(aucBuf.data(), (u32)aucBuf.size(), PACKAGE_CRC_INIT);
    u32 uPieces = PACKAGE_CRC_INIT;
    for (size_t ulPos = 0; ulPos < aucBuf.size();) {
        size_t ulLen = std::min<size_t>(stRng() % 5000, aucBuf.size() - ulPos);
        uPieces = UPDATE_CalcCrc(&aucBuf[ulPos], (u32)ulLen, uPieces);
        ulPos += ulLen;
    }
    EXPECT_EQ(uWhole, uPieces);
}

std::string Pattern(size_t ulLen)
{
    std::string str(ulLen, '\0');
    for (size_t i = 0; i < ulLen; ++i) {
        str[i] = (char)(i * 131 + (i >> 9));
    }
    return str;
}

struct CrcCase {
    const char *pszName;
    PackageBuilder stBuilder;
    u32 uStated;  // the CRC the test passes as the head's
    int iRet;
};

// The builder states the correct CRC unless told otherwise; these cases check the stated value
// the way the caller hands it in.
TEST(CheckCrc, ComparesTheDataAreaWithTheHead)
{
    const std::string strBig = Pattern(2 * PACKAGE_IO_BUF_LEN + 333);
    const u32 uBig = RefCrc32(reinterpret_cast<const unsigned char *>(strBig.data()),
                              strBig.size(), PACKAGE_CRC_INIT);
    CrcCase astCases[] = {
        {"check value", PackageBuilder().Image(0, "a", "123456789"), 58124007u, 0},
        {"only the head area", PackageBuilder().Count(1), 0xFFFFFFFFu, 0},
        {"several buffers", PackageBuilder().Image(0, "big", strBig), uBig, 0},
        {"head states another CRC", PackageBuilder().Image(0, "a", "123456789"), 58124006u, -1},
        {"one data byte more", PackageBuilder().Image(0, "a", "123456789").TrailingData("x"),
         58124007u, -1},
        // Head, list, count and table are outside the CRC.
        {"other head, list and table",
         PackageBuilder().Image(5, "b", "123456789").PubVersion("A0000").Boards({"X", "Y"}),
         58124007u, 0},
    };
    for (const CrcCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        TempRoot stRoot;
        LogCapture stLog;
        std::string strPath = stCase.stBuilder.Write(stRoot.Path("/tmp/Program.bin"));
        EXPECT_EQ(stCase.iRet, UPDATE_CheckCrc(stCase.uStated, strPath.c_str()));
        u32 uActual = stCase.stBuilder.DataCrc();
        EXPECT_NE(std::string::npos,
                  stLog.Text().find("Read head crc: " + std::to_string(stCase.uStated) +
                                    ", count file crc: " + std::to_string(uActual) + ".\n"))
            << stLog.Text();
    }
}

TEST(CheckCrc, ThePackageBuilderStatesTheRightCrc)
{
    TempRoot stRoot;
    PackageBuilder stGood = PackageBuilder().Image(0, "a", "123456789");
    EXPECT_NE(std::string::npos, stGood.Build().find("$58124007"));
    // A wrong CRC in the head is caught by comparing with what the data gives.
    std::string strBad = PackageBuilder().Image(0, "a", "123456789").BadCrc().Build();
    EXPECT_EQ(std::string::npos, strBad.find("$58124007"));
    EXPECT_NE(std::string::npos, strBad.find("$58124006"));
}

TEST(CheckCrc, MissingPackageFails)
{
    TempRoot stRoot;
    LogCapture stLog;
    std::string strPath = stRoot.Path("/tmp/none.bin");
    EXPECT_EQ(-1, UPDATE_CheckCrc(0xFFFFFFFFu, strPath.c_str()));
    EXPECT_NE(std::string::npos, stLog.Text().find("open file " + strPath + " failed!\n"));
}

TEST(CalcPacketCrc, FailsWithoutStoringOnABadDescriptor)
{
    TempRoot stRoot;
    u32 uCrc = 1234;
    EXPECT_EQ(-1, UPDATE_CalcPacketCrc(-1, &uCrc));
    int iDirFd = open(stRoot.Dir().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(iDirFd, 0);
    EXPECT_EQ(-1, UPDATE_CalcPacketCrc(iDirFd, &uCrc));
    close(iDirFd);
    EXPECT_EQ(1234u, uCrc);
}

}  // namespace
