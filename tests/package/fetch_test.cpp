// The package fetch with stand-in device tools and local packages: the command vectors, the
// retries and their pauses, the reads of head and board list, and every message.
#include "package/fetch.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "build_config.h"
#include "tests/support/sysctl_double.h"
#include "tests/support/temp_root.h"
#include "update/log.h"

namespace {

// Copies the words into strings so that two commands compare by content, not by pointer. The
// vector carries no count: a null pointer ends it, so a command without words gives an empty list.
std::vector<std::string> Words(const FetchCmd &stCmd)
{
    std::vector<std::string> astrWords;
    for (int i = 0; stCmd.apszArgv[i] != nullptr; i++) {
        astrWords.push_back(stCmd.apszArgv[i]);
    }
    return astrWords;
}

std::vector<std::string> Lines(const std::string &strText)
{
    std::vector<std::string> astrLines;
    size_t ulStart = 0;
    // ulEnd gets its value in the loop condition, before the body uses it; the next search starts
    // one past the newline, or the same newline would be found forever.
    for (size_t ulEnd; (ulEnd = strText.find('\n', ulStart)) != std::string::npos; ulStart = ulEnd + 1) {
        astrLines.push_back(strText.substr(ulStart, ulEnd - ulStart));
    }
    return astrLines;
}

size_t Count(const std::string &strText, const std::string &strPart)
{
    size_t ulCount = 0;
    // The search resumes one character after the last hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (size_t ulPos = strText.find(strPart); ulPos != std::string::npos;
         ulPos = strText.find(strPart, ulPos + 1)) {
        ulCount++;
    }
    return ulCount;
}

// Deterministic package bytes with no zero byte, so that the head and list print whole.
std::string PackageBytes(size_t ulLen)
{
    std::string strBytes(ulLen, '\0');
    for (size_t i = 0; i < ulLen; i++) {
        // Adding i / 13 shifts the letters, which would otherwise repeat every 26 bytes. Byte 0 is
        // 'A' and byte 256 is (1792 + 19) % 26 = 17, 'R', so a list read from the wrong offset
        // does not match.
        strBytes[i] = (char)('A' + (i * 7 + i / 13) % 26);
    }
    return strBytes;
}

// Only builds the commands and runs none of them. Words with blanks, such as "us er", must each
// stay one word of the vector.
TEST(FetchCommand, VectorsOfTheDeviceTools)
{
    // With the device's own paths the words are the device's commands.
    struct Case {
        const char *pszName;
        u16 usTransType;
        // Empty when the transfer type needs no tool.
        std::vector<std::string> astrWords;
        // Index of the password in the vector, -1 when there is none. For ftp the words count from
        // 0 at the tool's path, "-p" is word 3 and the password word 4.
        int iPasswordWord;
    } astCases[] = {
        {"tftp", 0,
         {"/usr/bin/tftp", "-g", "-r", "dir x/Program.bin", "-l", "/tmp/Program.bin", "10.1.2.3",
          "-b", "8192"},
         -1},
        {"type 4 as tftp", 4,
         {"/usr/bin/tftp", "-g", "-r", "dir x/Program.bin", "-l", "/tmp/Program.bin", "10.1.2.3",
          "-b", "8192"},
         -1},
        {"ftp", 1,
         {"/usr/bin/ftpget", "-u", "us er", "-p", "pa ss", "--", "10.1.2.3", "/tmp/Program.bin",
          "dir x/Program.bin"},
         4},
        {"local", 3, {}, -1},
        {"type 2 as local", 2, {}, -1},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        FetchCmd stCmd;
        // A failed build ends the test here, before Words walks a vector that may lack its closing
        // null.
        ASSERT_EQ(0, UPDATE_DownloadVersion(stCase.usTransType, "10.1.2.3", "us er", "pa ss",
                                            "dir x/Program.bin", "", &stCmd));
        EXPECT_EQ(stCase.astrWords, Words(stCmd));
        EXPECT_EQ(stCase.iPasswordWord, stCmd.iPasswordWord);
    }
}

// Gives each test its own root directory, an open log inside it and zeroed head and list buffers.
// Tests go through Fetch, then compare the console text, the log file and the recorded pauses.
class FetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Append mode puts each write of this stream at the file's current end, so the updater's
        // lines follow the tool's error output instead of overwriting it.
        g_pLogFile = fopen(m_stRoot.Path("/var/log/update.log").c_str(), "a+");
        ASSERT_NE(nullptr, g_pLogFile);
        // The extra byte leaves a terminating zero behind a full head, which can then be printed
        // as a string without running on.
        m_astrHead.assign(PACKAGE_HEAD_LEN + 1, '\0');
        m_astrList.assign(PACKAGE_LIST_LEN + 1, '\0');
    }
    void TearDown() override { CloseLog(); }

    // Can be called twice: the null check makes the call from TearDown harmless after a test has
    // closed the log itself.
    void CloseLog()
    {
        if (g_pLogFile != nullptr) {
            fclose(g_pLogFile);
            g_pLogFile = nullptr;
        }
    }

    // Runs the fetch with the console captured.
    int Fetch(u16 usTransType, const std::string &strRemoteFile, const char *pszUser = UPDATE_DEFAULT_FTP_USER,
              const char *pszPassword = UPDATE_DEFAULT_FTP_PASSWORD)
    {
        testing::internal::CaptureStdout();
        // The buffers are written in place through raw pointers, so both strings must already have
        // their full size. Fetch does not clear them, and a second call in one test starts with
        // the bytes of the first.
        int iRet = UPDATE_GetRemoteBinFile(usTransType, "10.1.2.3", pszUser, pszPassword,
                                           strRemoteFile.c_str(), "", &m_astrHead[0], &m_astrList[0]);
        m_strConsole = testing::internal::GetCapturedStdout();
        return iRet;
    }

    // Reads the file while g_pLogFile may still be open, so it sees only what has been flushed by
    // then.
    std::string Log() const { return m_stRoot.ReadFile("/var/log/update.log"); }

    // A stand-in for the device tool: records its words, one per line, to <root>/args.N, prints
    // a line on its standard error, and succeeds from try iGoodFrom on by copying
    // <root>/served to the file after "-l" (tftp) or the second positional word (ftpget).
    void WriteStandIn(const char *pszTool, int iGoodFrom)
    {
        const std::string &strDir = m_stRoot.Dir();
        // The count goes up before the result is decided, so failed tries are counted too, and a
        // failing try exits before the copy and leaves no output file. After "--" the server
        // address is $2 and the local file $3; for tftp the file is the word behind "-l". The exit
        // status of a good try is that of cp.
        m_stRoot.WriteTool(pszTool,
                           "n=$(cat " + strDir + "/count 2>/dev/null || echo 0); n=$((n+1))\n"
                           "echo $n > " + strDir + "/count\n"
                           "printf '%s\\n' \"$@\" > " + strDir + "/args.$n\n"
                           "echo \"stand-in error $n\" >&2\n"
                           "[ $n -ge " + std::to_string(iGoodFrom) + " ] || exit 1\n"
                           "out=\n"
                           "while [ $# -gt 0 ]; do\n"
                           "  case \"$1\" in -l) out=$2;; --) out=$3; break;; esac; shift\n"
                           "done\n"
                           "cp " + strDir + "/served \"$out\"");
    }

    int Tries() const { return atoi(m_stRoot.ReadFile("/count").c_str()); }

    TempRoot m_stRoot;
    // Records each pause as text such as "sleep 1", so that the tests can count the pauses.
    SysCtlDouble m_stSysCtl;
    std::string m_astrHead;
    std::string m_astrList;
    std::string m_strConsole;
};

TEST_F(FetchTest, LocalPackageFillsHeadAndListAsFarAsItReaches)
{
    struct Case {
        const char *pszName;
        u16 usTransType;
        // With a head of 256 bytes and a list of 1792, 100 bytes leave the list empty, 1000 give
        // it 744, 2048 fill both exactly, and of 3000 the last 952 are not read.
        size_t ulLen;
    } astCases[] = {
        {"empty", 3, 0},
        {"shorter than the head", 3, 100},
        {"1000 bytes", 3, 1000},
        {"exactly head and list", 3, 2048},
        {"longer than both", 3, 3000},
        {"type 2 reads in place", 2, 1000},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        std::string strBytes = PackageBytes(stCase.ulLen);
        std::string strPath = m_stRoot.WriteFile("/mnt/pkg/Program.bin", strBytes);
        // Refilled each round: otherwise bytes from the 3000-byte round could still stand behind
        // the 744 list bytes of the last round.
        m_astrHead.assign(PACKAGE_HEAD_LEN + 1, '\0');
        m_astrList.assign(PACKAGE_LIST_LEN + 1, '\0');

        ASSERT_EQ(0, Fetch(stCase.usTransType, strPath));

        std::string strHead = strBytes.substr(0, PACKAGE_HEAD_LEN);
        // substr throws when its start lies beyond the end, as it would for the packages of 0 and
        // 100 bytes.
        std::string strList = strBytes.size() > PACKAGE_HEAD_LEN
                                  ? strBytes.substr(PACKAGE_HEAD_LEN, PACKAGE_LIST_LEN)
                                  : std::string();
        // Padding the expected text to the full buffer size makes the comparison cover the zeros
        // behind the data as well.
        strHead.resize(PACKAGE_HEAD_LEN + 1, '\0');
        strList.resize(PACKAGE_LIST_LEN + 1, '\0');
        EXPECT_EQ(strHead, m_astrHead);
        EXPECT_EQ(strList, m_astrList);
        EXPECT_EQ("", m_strConsole);  // both lines are log only
        EXPECT_NE(std::string::npos, Log().find("]open file:" + strPath + "\n"));
        EXPECT_NE(std::string::npos,
                  Log().find("]read head:" + std::string(strHead.c_str()) + ", compatlist: " +
                             std::string(strList.c_str()) + "\n"));
    }
    // Reading in place has nothing to wait for, so no round recorded a pause.
    EXPECT_TRUE(m_stSysCtl.Calls().empty());
}

// The order of the cases matters: the first needs Program.bin to be absent, and the second then
// creates it as a directory.
TEST_F(FetchTest, LocalFailures)
{
    struct Case {
        const char *pszName;
        bool bMakeDir;  // Program.bin is a directory: it opens but cannot be read
        std::string strMessage;
    } astCases[] = {
        {"no package in the directory", false,
         "Get version failed (error No such file or directory)"},
        {"package unreadable", true, "Read version file failed!"},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        std::string strPath = m_stRoot.Path("/mnt/pkg/Program.bin");
        if (stCase.bMakeDir) {
            m_stRoot.WriteFile("/mnt/pkg/Program.bin/x", "");
        }
        EXPECT_EQ(-1, Fetch(TRANS_TYPE_LOCAL, strPath));
        EXPECT_EQ(stCase.strMessage + "\n", m_strConsole);
        EXPECT_NE(std::string::npos, Log().find("]" + stCase.strMessage + "\n"));
        // The buffer still holds the zeros from SetUp, so a failed read has put nothing into the
        // head.
        EXPECT_EQ(std::string(PACKAGE_HEAD_LEN + 1, '\0'), m_astrHead);
    }
}

TEST_F(FetchTest, TftpAnsweringOnTheSecondTry)
{
    std::string strBytes = PackageBytes(3000);
    m_stRoot.WriteFile("/served", strBytes);
    // The first try exits with 1 and the second copies the served file.
    WriteStandIn("/usr/bin/tftp", 2);

    ASSERT_EQ(0, Fetch(TRANS_TYPE_TFTP, "Program.bin"));

    EXPECT_EQ(2, Tries());
    // One failed try, one pause: nothing is waited for after the try that succeeds.
    EXPECT_EQ(std::vector<std::string>{"sleep 1"}, m_stSysCtl.Calls());
    EXPECT_EQ(strBytes, m_stRoot.ReadFile("/tmp/Program.bin"));
    EXPECT_EQ(strBytes.substr(0, PACKAGE_HEAD_LEN), m_astrHead.substr(0, PACKAGE_HEAD_LEN));
    EXPECT_EQ(strBytes.substr(PACKAGE_HEAD_LEN, PACKAGE_LIST_LEN),
              m_astrList.substr(0, PACKAGE_LIST_LEN));
    EXPECT_EQ("loading Program.bin....\ndone!\n", m_strConsole);

    std::string strLog = Log();
    std::string strCmd = m_stRoot.Path("/usr/bin/tftp") + " -g -r Program.bin -l " +
                         m_stRoot.Path("/tmp/Program.bin") + " 10.1.2.3 -b 8192";
    EXPECT_EQ(1u, Count(strLog, "]loading Program.bin....\n"));
    // The command is logged once for the whole run, not once per try.
    EXPECT_EQ(1u, Count(strLog, "]loading cmd: " + strCmd + "\n"));
    // The tool's error output is appended to the log between the updater's lines.
    size_t ulErr = strLog.find("\nstand-in error 1\nstand-in error 2\n");
    ASSERT_NE(std::string::npos, ulErr);
    EXPECT_LT(strLog.find("]loading cmd: "), ulErr);
    EXPECT_GT(strLog.find("]done!\n"), ulErr);
    EXPECT_NE(std::string::npos, strLog.find("]open file:" + m_stRoot.Path("/tmp/Program.bin") + "\n"));
}

TEST_F(FetchTest, ServerThatNeverAnswers)
{
    for (const char *pszTool : {"/usr/bin/tftp", "/usr/bin/ftpget"}) {
        SCOPED_TRACE(pszTool);
        // 99 lies far beyond the number of tries, so each one fails.
        WriteStandIn(pszTool, 99);
        m_stRoot.WriteFile("/count", "0");
        m_stSysCtl.Clear();
        u16 usTransType = (std::string(pszTool) == "/usr/bin/tftp") ? TRANS_TYPE_TFTP : TRANS_TYPE_FTP;

        EXPECT_EQ(-1, Fetch(usTransType, "Program.bin"));

        EXPECT_EQ(3, Tries());
        // The third failure is followed by a pause too, although no further try comes.
        EXPECT_EQ((std::vector<std::string>{"sleep 1", "sleep 1", "sleep 1"}), m_stSysCtl.Calls());
        EXPECT_EQ("loading Program.bin....\nload bin file failed! please try again!\n", m_strConsole);
        EXPECT_NE(std::string::npos, Log().find("]load bin file failed! please try again!\n"));
        EXPECT_FALSE(m_stRoot.Exists("/tmp/Program.bin"));
    }
}

// The tools write to the package name as they find it (the stand-in copies onto it, following a
// link as the device's tools do): a symlink planted there is removed before the try, and its
// target keeps its content.
TEST_F(FetchTest, ToolsNeverWriteThroughAPlantedLink)
{
    const std::string strBin = m_stRoot.Path("/tmp/Program.bin");
    for (const char *pszTool : {"/usr/bin/tftp", "/usr/bin/ftpget"}) {
        SCOPED_TRACE(pszTool);
        const std::string strVictim = m_stRoot.WriteFile("/victim", "keep");
        unlink(strBin.c_str());
        ASSERT_EQ(0, symlink(strVictim.c_str(), strBin.c_str()));
        m_stRoot.WriteFile("/served", PackageBytes(3000));
        m_stRoot.WriteFile("/count", "0");
        WriteStandIn(pszTool, 2);
        u16 usTransType = (std::string(pszTool) == "/usr/bin/tftp") ? TRANS_TYPE_TFTP : TRANS_TYPE_FTP;

        ASSERT_EQ(0, Fetch(usTransType, "Program.bin"));

        EXPECT_TRUE(ReadWholeFile(strVictim) == "keep") << "the link's target was written";
        struct stat stSt;
        ASSERT_EQ(0, lstat(strBin.c_str(), &stSt));
        EXPECT_TRUE(S_ISREG(stSt.st_mode));
        EXPECT_TRUE(PackageBytes(3000) == ReadWholeFile(strBin));
    }
}

// A name that cannot be removed (here a directory that holds a file) is not handed to the tool:
// the fetch ends at once, naming the path and the reason.
TEST_F(FetchTest, ANameThatCannotBeRemovedEndsTheFetch)
{
    m_stRoot.WriteFile("/tmp/Program.bin/x", "");
    WriteStandIn("/usr/bin/tftp", 1);

    EXPECT_EQ(-1, Fetch(TRANS_TYPE_TFTP, "Program.bin"));

    EXPECT_EQ(0, Tries());
    EXPECT_TRUE(m_stSysCtl.Calls().empty());
    const std::string strRemove =
        "remove " + m_stRoot.Path("/tmp/Program.bin") + " failed (error " + strerror(EISDIR) + ")";
    EXPECT_EQ("loading Program.bin....\n" + strRemove + "\nload bin file failed! please try again!\n",
              m_strConsole);
    EXPECT_NE(std::string::npos, Log().find("]" + strRemove + "\n"));
}

TEST_F(FetchTest, OutsideWordsReachTheToolUnchangedAndThePasswordIsMasked)
{
    m_stRoot.WriteFile("/served", PackageBytes(500));
    WriteStandIn("/usr/bin/ftpget", 1);
    // Leading dashes, blanks, quotes, ";" and "$(id)" would be split, expanded or taken as options
    // if the words passed through a shell or stood before the "--".
    const std::string strRemoteFile = "-d ir; rm -rf x 'q\" $(id)/Program.bin";
    const char *pszUser = "-us er;`id`";
    const char *pszPassword = "-p4ss w'rd;";

    ASSERT_EQ(0, Fetch(TRANS_TYPE_FTP, strRemoteFile, pszUser, pszPassword));

    // One word each, as given; "--" keeps the positional words from being read as options.
    std::vector<std::string> astrExpected = {
        "-u", pszUser, "-p", pszPassword, "--", "10.1.2.3", m_stRoot.Path("/tmp/Program.bin"),
        strRemoteFile,
    };
    EXPECT_EQ(astrExpected, Lines(m_stRoot.ReadFile("/args.1")));

    std::string strLog = Log();
    // The mask has six asterisks for a password of eleven characters, so the log does not give its
    // length away either.
    EXPECT_NE(std::string::npos,
              strLog.find("]loading cmd: " + m_stRoot.Path("/usr/bin/ftpget") + " -u " + pszUser +
                          " -p ****** -- 10.1.2.3 " + m_stRoot.Path("/tmp/Program.bin") + " " +
                          strRemoteFile + "\n"));
    EXPECT_EQ(std::string::npos, strLog.find(pszPassword));
    EXPECT_EQ(std::string::npos, m_strConsole.find(pszPassword));
}

TEST_F(FetchTest, ClosedLogLeavesTheToolsStandardErrorAlone)
{
    // The log cannot be opened (its directory is missing), so the run goes on without it; the
    // fetch must not fail because of that.
    CloseLog();
    // Closing the stream alone would leave the path usable, so the path is pointed at a missing
    // directory as well.
    m_stRoot.Paths().pszLogFile = "/nonexistent-dir-for-test/update.log";
    m_stRoot.WriteFile("/served", PackageBytes(300));
    WriteStandIn("/usr/bin/tftp", 1);

    // Standard error is captured around Fetch, which captures standard output itself; the two
    // captures are independent and may nest.
    testing::internal::CaptureStderr();
    int iRet = Fetch(TRANS_TYPE_TFTP, "Program.bin");
    std::string strStderr = testing::internal::GetCapturedStderr();

    EXPECT_EQ(0, iRet);
    EXPECT_EQ(1, Tries());
    EXPECT_EQ("stand-in error 1\n", strStderr);
    EXPECT_EQ("loading Program.bin....\ndone!\n", m_strConsole);
    EXPECT_EQ(PackageBytes(300).substr(0, PACKAGE_HEAD_LEN), m_astrHead.substr(0, PACKAGE_HEAD_LEN));
}

TEST_F(FetchTest, MissingTmpDirectoryIsMadeBeforeEachTry)
{
    m_stRoot.WriteFile("/served", PackageBytes(300));
    WriteStandIn("/usr/bin/tftp", 1);
    std::string strTmp = m_stRoot.Path("/tmp");
    ASSERT_EQ(0, rmdir(strTmp.c_str()));

    EXPECT_EQ(0, Fetch(TRANS_TYPE_TFTP, "Program.bin"));
    EXPECT_EQ(PackageBytes(300), m_stRoot.ReadFile("/tmp/Program.bin"));
}

// In web mode a symlink at the package name is no package: its target (a file the updater may
// read and the operator may not) is neither read as the package nor logged, and the download
// refuses to write through it. A local package that is itself a link is still read.
TEST_F(FetchTest, WebModeNeverReadsThroughALink)
{
    const std::string strSecret = m_stRoot.WriteFile("/secret", "SECRET-" + PackageBytes(2000), 0600);
    const std::string strBin = m_stRoot.Path("/tmp/Program.bin");
    ASSERT_EQ(0, symlink(strSecret.c_str(), strBin.c_str()));

    testing::internal::CaptureStdout();
    int iRet = UPDATE_GetRemoteBinFile(TRANS_TYPE_URL, "", "", "", strBin.c_str(),
                                       "http://127.0.0.1:1/Program.bin", &m_astrHead[0], &m_astrList[0]);
    std::string strConsole = testing::internal::GetCapturedStdout();

    EXPECT_EQ(-1, iRet);
    EXPECT_EQ(std::string::npos, Log().find("SECRET")) << "the link's target reached the log";
    EXPECT_EQ(std::string::npos, strConsole.find("SECRET"));
    EXPECT_EQ(std::string(PACKAGE_HEAD_LEN + 1, '\0'), m_astrHead);
    EXPECT_TRUE(ReadWholeFile(strSecret) == "SECRET-" + PackageBytes(2000));

    const std::string strLocal = m_stRoot.Path("/mnt/usb/Program.bin");
    m_stRoot.WriteFile("/mnt/usb/real.bin", PackageBytes(3000));
    ASSERT_EQ(0, symlink(m_stRoot.Path("/mnt/usb/real.bin").c_str(), strLocal.c_str()));
    ASSERT_EQ(0, Fetch(TRANS_TYPE_LOCAL, strLocal));
    EXPECT_EQ(PackageBytes(3000).substr(0, PACKAGE_HEAD_LEN), m_astrHead.substr(0, PACKAGE_HEAD_LEN));
}

TEST_F(FetchTest, FailedWebDownload)
{
    // Nothing listens on port 1 of the loopback: the download fails at once.
    testing::internal::CaptureStdout();
    // Called directly because Fetch passes an empty URL. The fifth argument is a local path inside
    // the root here, not a name on a server.
    int iRet = UPDATE_GetRemoteBinFile(TRANS_TYPE_URL, "", "", "", m_stRoot.Path("/tmp/Program.bin").c_str(),
                                       "http://127.0.0.1:1/Program.bin", &m_astrHead[0], &m_astrList[0]);
    std::string strConsole = testing::internal::GetCapturedStdout();

    EXPECT_EQ(-1, iRet);
    // Searched for rather than compared whole, so other console output may come before the two
    // messages, but nothing may come between them.
    EXPECT_NE(std::string::npos,
              strConsole.find("download version failed.\nGet remote bin file failed.\n"));
    EXPECT_NE(std::string::npos, Log().find("]Get remote bin file failed.\n"));
}

}  // namespace
