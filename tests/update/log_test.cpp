// The log idiom: entry format, line ends, the console copy, and two threads at once.
#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/sysctl_double.h"
#include "tests/support/temp_root.h"
#include "update/log.h"

namespace {

// Checks the log macros by writing through the global g_pLogFile and reading the file back from
// disk. Each test gets a fresh temporary root with an open log, and Log() reads it while that
// stream is still open, so the tests pass only if an entry has left the stdio buffer when the
// macro returns. Console text is captured separately, because it carries no prefix.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected texts hold 14:05:09 in UTC; tzset makes the C library take up the new zone.
        setenv("TZ", "UTC", 1);
        tzset();
        m_strLog = m_stRoot.Path("/var/log/update.log");
        g_pLogFile = fopen(m_strLog.c_str(), "a+");
        ASSERT_NE(g_pLogFile, nullptr);
    }
    void TearDown() override
    {
        // The pointer is null when the open in SetUp failed or when a test closed the log itself.
        if (g_pLogFile != nullptr) {
            fclose(g_pLogFile);
            g_pLogFile = nullptr;
        }
    }
    std::string Log() const { return ReadWholeFile(m_strLog); }

    TempRoot m_stRoot;
    SysCtlDouble m_stSys;  // fixed clock: 2024-03-07 14:05:09 UTC
    std::string m_strLog;
};

TEST_F(LogTest, EntryCarriesDateTimeModuleAndLine)
{
    testing::internal::CaptureStdout();
    // The entry holds the line of the macro call, so this must stay directly above it.
    const int iLine = __LINE__ + 1;
    LOG_BOTH("UPDATE_LoadUpdate %s %d", "x", 5);
    LOG_FILE("only in the file");
    std::string strOut = testing::internal::GetCapturedStdout();

    EXPECT_EQ(Log(), "2024-03-07 14:05:09[update " + std::to_string(iLine) +
                         "]UPDATE_LoadUpdate x 5\n2024-03-07 14:05:09[update " +
                         std::to_string(iLine + 1) + "]only in the file\n");
    EXPECT_EQ(strOut, "UPDATE_LoadUpdate x 5\n");
}

TEST_F(LogTest, TextWithoutLineEndLeavesTheLineOpen)
{
    testing::internal::CaptureStdout();
    const int iLine = __LINE__ + 1;
    LOG_BOTH_NONL("warning: it will be a risk to update u-boot!");
    LOG_FILE("next");
    std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Log(), "2024-03-07 14:05:09[update " + std::to_string(iLine) +
                         "]warning: it will be a risk to update u-boot!2024-03-07 14:05:09[update " +
                         std::to_string(iLine + 1) + "]next\n");
    EXPECT_EQ(strOut, "warning: it will be a risk to update u-boot!");
}

TEST_F(LogTest, ClosedLogStillEchoesAndWritesNoFile)
{
    fclose(g_pLogFile);
    g_pLogFile = nullptr;
    // With the file gone, its absence at the end shows that no macro opened it again.
    unlink(m_strLog.c_str());
    testing::internal::CaptureStdout();
    LOG_BOTH("console only %s", "text");
    LOG_FILE("nowhere");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "console only text\n");
    EXPECT_FALSE(m_stRoot.Exists("/var/log/update.log"));
}

// An argument with a side effect runs once, and the entry and the console copy show the text of
// that one run.
TEST_F(LogTest, ArgumentsAreEvaluatedOnce)
{
    int iCalls = 0;
    testing::internal::CaptureStdout();
    LOG_BOTH("call %d", ++iCalls);
    std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(iCalls, 1);
    EXPECT_EQ(strOut, "call 1\n");
    EXPECT_NE(Log().find("]call 1\n"), std::string::npos) << Log();
}

// A message longer than any fixed buffer (a package head and its board list) is neither cut in
// the log nor on the console, and errno stays as the caller left it.
TEST_F(LogTest, LongMessageWholeOnBothAndErrnoKept)
{
    const std::string strList(5000, 'L');
    errno = EACCES;
    testing::internal::CaptureStdout();
    LOG_BOTH("read head:%s, compatlist: %s", "H", strList.c_str());
    std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(strOut, "read head:H, compatlist: " + strList + "\n");
    EXPECT_NE(Log().find("]read head:H, compatlist: " + strList + "\n"), std::string::npos);
}

TEST_F(LogTest, OutsideTextIsNeverAFormat)
{
    // A package field full of conversions reaches the log as plain text.
    LOG_FILE("field %s", "%s%n%x");
    EXPECT_NE(Log().find("]field %s%n%x\n"), std::string::npos);
}

TEST_F(LogTest, TwoThreadsNeverInterleaveWithinAnEntry)
{
    const int iCount = 2000;
    std::string strA(300, 'a');
    std::string strB(300, 'b');
    auto fnWriter = [iCount](const std::string &strText) {
        for (int i = 0; i < iCount; i++) {
            LOG_FILE("%s %d", strText.c_str(), i);
        }
    };
    std::thread stA(fnWriter, strA);
    std::thread stB(fnWriter, strB);
    stA.join();
    stB.join();

    std::istringstream stIn(Log());
    // Both ends are anchored and a run must be 300 equal letters, so one foreign piece inside an
    // entry fails the match.
    std::regex stEntry("^2024-03-07 14:05:09\\[update [0-9]+\\](a{300}|b{300}) [0-9]+$");
    std::string strLine;
    int iLines = 0;
    while (std::getline(stIn, strLine)) {
        ASSERT_TRUE(std::regex_match(strLine, stEntry)) << strLine.substr(0, 80);
        iLines++;
    }
    // Two writers of 2000 entries give 4000 lines; fewer would mean lost entries.
    EXPECT_EQ(iLines, 2 * iCount);
}

}  // namespace
