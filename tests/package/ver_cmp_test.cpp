// Version strings: the fixed-position parser and the ordering of image against device.
#include <string>

#include <gtest/gtest.h>

#include "package/ver_cmp.h"
#include "tests/support/log_capture.h"

namespace {

struct ParseCase {
    const char *pszVer;
    int iValid;
    const char *pszType;
    const char *pszValue;
    int iCFlag;
};

TEST(ParseVersion, ReadsEachSegment)
{
    const ParseCase astCases[] = {
        {"R2118C00123", 1, "21001", "418000023", 1},
        {"B0203P01L05C12345", 1, "02123", "403010545", 0},  // C after L leaves the flag
        {"R1234C12345XYZ", 1, "12123", "434000045", 1},     // text after C ignored
        {"A", 1, "", "1", 0},                                // positions past the end are NUL
        {"R2118", 1, "21000", "418000000", 0},
        {"R2118P02", 1, "21000", "418020000", 0},
        {"R2118P02C00123", 1, "21001", "418020023", 1},
        {"R2118L07", 1, "21000", "418000700", 0},
        {"R2118L07C00123", 1, "21001", "418000723", 0},
        {"R2118P02L07", 1, "21000", "418020700", 0},
        {"E1234", 1, "12000", "534000000", 0},
        {"F1234", 1, "12000", "534000000", 0},
        {"D1234", 1, "12000", "034000000", 0},
        {"C1234", 1, "12000", "334000000", 0},
        {"T1234", 1, "12000", "234000000", 0},
        {"R12", 1, "12000", "4", 0},
        {"R2118C1", 1, "211", "4180000", 1},               // a short C segment stops at the end
        {"R1234L02P05", 0, nullptr, nullptr, 0},
        {"r1234", 0, nullptr, nullptr, 0},
        {"G1234", 0, nullptr, nullptr, 0},
        {"R1234X", 0, nullptr, nullptr, 0},
        {"R1234P05Q", 0, nullptr, nullptr, 0},
        {"R1234L05X", 0, nullptr, nullptr, 0},
        {"R1234P05L06Q", 0, nullptr, nullptr, 0},
        {"", 0, nullptr, nullptr, 0},
    };
    for (const ParseCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszVer);
        char szValue[VER_VALUE_LEN + 1];
        char szType[VER_TYPE_LEN + 1];
        int iCFlag = 0;
        ASSERT_EQ(stCase.iValid, VER_ParseVersion(stCase.pszVer, szValue, szType, &iCFlag));
        if (stCase.iValid) {
            EXPECT_STREQ(stCase.pszType, szType);
            EXPECT_STREQ(stCase.pszValue, szValue);
            EXPECT_EQ(stCase.iCFlag, iCFlag);
        }
    }
}

TEST(ParseVersion, ParserOnlyEverSetsTheCFlag)
{
    char szValue[VER_VALUE_LEN + 1];
    char szType[VER_TYPE_LEN + 1];
    int iCFlag = 1;
    ASSERT_EQ(1, VER_ParseVersion("R2118", szValue, szType, &iCFlag));
    EXPECT_EQ(1, iCFlag);
}

struct OrderCase {
    const char *pszImage;
    const char *pszBoard;
    int iResult;
};

TEST(CompareVersions, OrdersImageAgainstDevice)
{
    const OrderCase astCases[] = {
        // A version ending in 'T' is always newer, whichever side and whatever the rest.
        {"R2118T", "R9999", 1},
        {"R2118", "R9999T", 1},
        {"xxT", "garbage", 1},
        // Invalid or empty strings give 0 (an empty string never ends in 'T').
        {"", "R2118", 0},
        {"R2118", "", 0},
        {"r2118", "R2118", 0},
        {"R2118", "R2118X", 0},
        // Equal versions.
        {"R2118P01", "R2118P01", 0},
        // Short compare: the device has a C segment, the image none.
        {"R2118P02", "R2118C00123", 1},
        {"R2118", "R2118C00123", 0},
        {"R2117", "R2118C00123", -1},
        // Full compare: the C segment's Type characters differ.
        {"R2118C00123", "R2118P01", -1},
        {"R2118C00124", "R2118C00123", 1},
        {"R2118C00122", "R2118C00123", -1},
        {"R2118C00223", "R2118C00123", -1},
        // Device Value below 41600 takes the short compare and ignores the C segment.
        {"A2118C99999", "A2118C00000", 0},
        {"A2119C00000", "A2118C99999", 1},
        {"R2115C00099", "R2115C00000", 0},
        // From 41600 on the full compare takes in the C segment.
        {"R2116C00099", "R2116C00000", 1},
        {"R2116C00999", "R2116C00000", -1},
        // B and R, E and F compare alike.
        {"B2118", "R2118", 0},
        {"F2118P01", "E2118P01", 0},
        {"E2118", "R2118", 1},
        {"D2118", "A2118", -1},
        // Types differ within the compared characters: -1 in both orders.
        {"R2118", "R3118", -1},
        {"R3118", "R2118", -1},
        // P and L segments order the Value.
        {"R2118P02", "R2118P01", 1},
        {"R2118L01", "R2118P01", -1},
        {"R2118P01L02", "R2118P01L01", 1},
        {"R2119", "R2118P99L99", 1},
    };
    for (const OrderCase &stCase : astCases) {
        SCOPED_TRACE(std::string(stCase.pszImage) + " vs " + stCase.pszBoard);
        EXPECT_EQ(stCase.iResult, VER_Compare(stCase.pszImage, stCase.pszBoard));
    }
    EXPECT_EQ(-1, VER_Compare(nullptr, "R2118"));
    EXPECT_EQ(-1, VER_Compare("R2118", nullptr));
}

TEST(CompareVersions, ReportsWhatItCompared)
{
    LogCapture stLog;
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, VER_Compare("R2118P02", "R2118C00123"));
    EXPECT_EQ(0, VER_Compare("x1", "R2118"));
    EXPECT_EQ(0, VER_Compare("R2118", "x1"));
    EXPECT_EQ(1, VER_Compare("R2118T", "x1"));
    std::string strOut = testing::internal::GetCapturedStdout();
    const char *pszExpected =
        "Image version R2118P02 (Type 21000, Value 418020000, C 0), Board version R2118C00123 "
        "(Type 21001, Value 418000023, C 1)\n"
        "Invalid img version x1\n"
        "Invalid board version x1\n";
    EXPECT_EQ(pszExpected, strOut);
    std::string strLog = stLog.Text();
    EXPECT_NE(std::string::npos, strLog.find("[ver_cmp "));
    EXPECT_NE(std::string::npos, strLog.find("]Invalid board version x1\n"));
}

TEST(CompareParts, TypesMustAgreeThenValuesOrder)
{
    EXPECT_EQ(-1, VER_CompareParts("21000", "21001", "5", "4", 5, 9));
    EXPECT_EQ(1, VER_CompareParts("21000", "21001", "5", "4", 2, 9));
    EXPECT_EQ(0, VER_CompareParts("21", "21", "4180200", "418020099", 2, 7));
    // Bytes compare unsigned.
    EXPECT_EQ(1, VER_CompareParts("", "", "\xC0", "A", 0, 9));
}

}  // namespace
