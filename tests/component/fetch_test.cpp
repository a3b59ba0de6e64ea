// The package fetch against real servers: in.tftpd and pyftpdlib inside a private network
// namespace, with the static busybox as the device's tftp and ftpget.
#include "package/fetch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/component/netns_servers.h"
#include "tests/support/sysctl_double.h"
#include "tests/support/temp_root.h"
#include "update/log.h"

namespace {

// Runs the package fetch against live servers and checks what it returns, prints, logs and leaves
// on disk. The suite starts the servers once and fills their directory. Each test then gets a
// fresh temporary root with tool links and an open log, which is closed again after the test. A
// single table drives the test: for each row it clears the traces of the row before, fetches with
// stdout and stderr captured, and compares the results with the served bytes or the expected
// failure text.
const char FTP_USER[] = "upd";
const char FTP_PASSWORD[] = "Pw-7f3q;x";
const char WRONG_PASSWORD[] = "Wrong-9k2z";
// The blank, semicolon and single quote would each change the meaning of a shell command line if
// the path were pasted into one unquoted.
const char ODD_DIR[] = "we ird;'q";

// Package bytes that span several 8192-byte TFTP blocks and end inside one.
std::string PackageBytes(size_t ulLen, unsigned uSeed)
{
    std::string strBytes(ulLen, '\0');
    unsigned uState = uSeed;
    for (char &c : strBytes) {
        // Unsigned arithmetic wraps, so a seed yields the same bytes on each run. Seed 1 gives
        // 1103527590; shifted right by 16 that is 16838 (0x41C6), so the first byte is 0xC6.
        uState = uState * 1103515245u + 12345u;
        c = (char)(uState >> 16);
    }
    return strBytes;
}

// Tests for a match only at the start of a line, then jumps past the next newline. A last line
// without a newline still counts, and empty text gives 0.
size_t CountLinesStartingWith(const std::string &strText, const std::string &strStart)
{
    size_t ulCount = 0;
    size_t ulPos = 0;
    while (ulPos < strText.size()) {
        if (strText.compare(ulPos, strStart.size(), strStart) == 0) {
            ulCount++;
        }
        size_t ulEnd = strText.find('\n', ulPos);
        ulPos = (ulEnd == std::string::npos) ? strText.size() : ulEnd + 1;
    }
    return ulCount;
}

class FetchServersTest : public NetnsSuite<FetchServersTest> {
public:
    static std::string StartServers(NetnsServers &stServers)
    {
        std::string strError = stServers.Start(FTP_USER, FTP_PASSWORD);
        if (strError.empty()) {
            // Files are written only after a successful start, since a failed one has already
            // removed the directory. 20000 bytes make two full 8192-byte blocks plus 3616. The
            // seeds differ, so fetching the wrong Program.bin shows up in the comparison.
            stServers.Serve("Program.bin", PackageBytes(20000, 1));
            stServers.Serve("-x/Program.bin", PackageBytes(9000, 2));
            stServers.Serve(std::string(ODD_DIR) + "/Program.bin", PackageBytes(3000, 3));
        }
        return strError;
    }

protected:
    void SetUp() override
    {
        NetnsSuite::SetUp();
        // A skip or a failed assertion in the base SetUp returns only from that function, so its
        // outcome must be checked here before going on.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The device's tools: busybox picks the applet by the name it is started as.
        for (const char *pszTool : {"/usr/bin/tftp", "/usr/bin/ftpget"}) {
            ASSERT_EQ(0, symlink("/bin/busybox", m_stRoot.Path(pszTool).c_str())) << pszTool;
        }
        // Append mode matters because the test truncates this file by path while the stream stays
        // open: later writes go to the new end instead of leaving a gap of zero bytes.
        g_pLogFile = fopen(m_stRoot.Path("/var/log/update.log").c_str(), "a+");
        ASSERT_NE(nullptr, g_pLogFile);
    }

    // GoogleTest calls this even when SetUp skipped or failed, so the log may never have been
    // opened.
    void TearDown() override
    {
        if (g_pLogFile != nullptr) {
            fclose(g_pLogFile);
            g_pLogFile = nullptr;
        }
    }

    // Needs running servers, because s_pstServers is null when the suite was skipped or its start
    // failed.
    static std::string Served(const std::string &strRelPath)
    {
        return ReadWholeFile(s_pstServers->ServeDir() + "/" + strRelPath);
    }

    TempRoot m_stRoot;
    SysCtlDouble m_stSysCtl;
};


TEST_F(FetchServersTest, FetchByEachMethod)
{
    struct Case {
        const char *pszName;
        u16 usTransType;
        const char *pszServer;
        std::string strRemoteFile;
        const char *pszPassword;
        bool bGood;
        const char *pszToolPrefix;  // how the tool's error lines begin
    } astCases[] = {
        {"tftp", 0, NetnsServers::SERVER_ADDR, "Program.bin", FTP_PASSWORD, true, "tftp: "},
        {"type 4 as tftp", 4, NetnsServers::SERVER_ADDR, "Program.bin", FTP_PASSWORD, true, "tftp: "},
        {"ftp", 1, NetnsServers::SERVER_ADDR, "Program.bin", FTP_PASSWORD, true, "ftpget: "},
        {"tftp, path beginning with -", 0, NetnsServers::SERVER_ADDR, "-x/Program.bin", FTP_PASSWORD,
         true, "tftp: "},
        {"ftp, path beginning with -", 1, NetnsServers::SERVER_ADDR, "-x/Program.bin", FTP_PASSWORD,
         true, "ftpget: "},
        {"tftp, blanks and quotes", 0, NetnsServers::SERVER_ADDR,
         std::string(ODD_DIR) + "/Program.bin", FTP_PASSWORD, true, "tftp: "},
        {"ftp, blanks and quotes", 1, NetnsServers::SERVER_ADDR,
         std::string(ODD_DIR) + "/Program.bin", FTP_PASSWORD, true, "ftpget: "},
        {"tftp, missing file", 0, NetnsServers::SERVER_ADDR, "missing/Program.bin", FTP_PASSWORD,
         false, "tftp: "},
        {"ftp, missing file", 1, NetnsServers::SERVER_ADDR, "missing/Program.bin", FTP_PASSWORD,
         false, "ftpget: "},
        {"ftp, wrong password", 1, NetnsServers::SERVER_ADDR, "Program.bin", WRONG_PASSWORD, false,
         "ftpget: "},
        {"tftp, unreachable server", 0, NetnsServers::UNREACHABLE_ADDR, "Program.bin", FTP_PASSWORD,
         false, "tftp: "},
        {"ftp, unreachable server", 1, NetnsServers::UNREACHABLE_ADDR, "Program.bin", FTP_PASSWORD,
         false, "ftpget: "},
    };
    std::string strBin = m_stRoot.Path("/tmp/Program.bin");
    std::string strLogPath = m_stRoot.Path("/var/log/update.log");
    std::string strVictim = m_stRoot.Path("/victim");
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // A symlink planted at the package name: the tools must never write through it.
        m_stRoot.WriteFile("/victim", "keep");
        unlink(strBin.c_str());
        ASSERT_EQ(0, symlink(strVictim.c_str(), strBin.c_str()));
        ASSERT_EQ(0, truncate(strLogPath.c_str(), 0));
        m_stSysCtl.Clear();
        std::string strHead(PACKAGE_HEAD_LEN + 1, '\0');
        std::string strList(PACKAGE_LIST_LEN + 1, '\0');

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int iRet = UPDATE_GetRemoteBinFile(stCase.usTransType, stCase.pszServer, FTP_USER,
                                           stCase.pszPassword, stCase.strRemoteFile.c_str(), "",
                                           &strHead[0], &strList[0]);
        std::string strConsole = testing::internal::GetCapturedStdout();
        std::string strStderr = testing::internal::GetCapturedStderr();
        std::string strLog = ReadWholeFile(strLogPath);

        if (stCase.bGood) {
            EXPECT_EQ(0, iRet);
            std::string strServed = Served(stCase.strRemoteFile);
            std::string strFetched = ReadWholeFile(strBin);
            EXPECT_TRUE(strServed == strFetched)  // bytes identical
                << "served " << strServed.size() << " bytes, fetched " << strFetched.size();
            EXPECT_TRUE(strServed.compare(0, PACKAGE_HEAD_LEN, strHead, 0, PACKAGE_HEAD_LEN) == 0);
            EXPECT_TRUE(strServed.compare(PACKAGE_HEAD_LEN, PACKAGE_LIST_LEN, strList, 0,
                                          PACKAGE_LIST_LEN) == 0);
            EXPECT_EQ("loading Program.bin....\ndone!\n", strConsole);
            EXPECT_TRUE(m_stSysCtl.Calls().empty());
            EXPECT_EQ(0u, CountLinesStartingWith(strLog, stCase.pszToolPrefix)) << strLog;
        } else {
            EXPECT_EQ(-1, iRet);
            EXPECT_EQ("loading Program.bin....\nload bin file failed! please try again!\n", strConsole);
            EXPECT_EQ((std::vector<std::string>{"sleep 1", "sleep 1", "sleep 1"}), m_stSysCtl.Calls());
            // Three runs of the tool, each leaving its error line in the log.
            EXPECT_EQ(3u, CountLinesStartingWith(strLog, stCase.pszToolPrefix)) << strLog;
            EXPECT_NE(std::string::npos, strLog.find("]load bin file failed! please try again!\n"));
        }
        EXPECT_TRUE(ReadWholeFile(strVictim) == "keep") << "the link's target was written";
        EXPECT_EQ("", strStderr);  // the tools' errors went to the log
        for (const char *pszSecret : {FTP_PASSWORD, WRONG_PASSWORD}) {
            EXPECT_EQ(std::string::npos, strLog.find(pszSecret)) << strLog;
            EXPECT_EQ(std::string::npos, strConsole.find(pszSecret));
            EXPECT_EQ(std::string::npos, strStderr.find(pszSecret));
        }
    }
}

}  // namespace
