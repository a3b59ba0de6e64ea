// The web download against a local HTTP/HTTPS server on 127.0.0.1 (tests/servers/http_server.py)
// that honours ranges and can stall, cut, ignore ranges, fail and redirect on request.
#include <curl/curl.h>
#include <ctype.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "flash/board.h"
#include "package/download.h"
#include "tests/support/applet_args.h"
#include "tests/support/sysctl_double.h"
#include "tests/support/temp_root.h"
#include "update/frontend.h"
#include "update/log.h"
#include "update/worker.h"

#if defined(__SANITIZE_ADDRESS__)
#define DOWNLOAD_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOWNLOAD_TEST_LSAN 1
#endif
#endif
#ifdef DOWNLOAD_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

namespace {

// The transfer library is set up once per process, as main does. A proxy named in the
// environment would carry the requests off the machine: the tests talk to 127.0.0.1 directly.
class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        for (const char *pszVar : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                   "ALL_PROXY"}) {
            unsetenv(pszVar);
        }
        ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    }
    void TearDown() override { curl_global_cleanup(); }
};
::testing::Environment *const g_pstCurlEnv =
    ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

const size_t PKG_SIZE = 1 << 20;  // a 1 MiB package

std::string Pattern(size_t ulSize, unsigned uSeed)
{
    // A linear congruential generator whose bits 16 to 23 become each byte, because its lowest
    // bits repeat after a few steps. The byte sequence repeats only after 2^24 steps, far beyond 1
    // MiB, so a resume that lands on the wrong offset can't produce matching content by chance.
    std::string str(ulSize, '\0');
    for (size_t i = 0; i < ulSize; i++) {
        uSeed = uSeed * 1103515245u + 12345u;
        str[i] = (char)(uSeed >> 16);
    }
    return str;
}

// The ASSERT macros return from this helper only: the caller carries on with the test already
// marked failed. An empty string is valid input and truncates the file, which is how ClearRequests
// uses it.
void WriteBytes(const std::string &strPath, const std::string &strContent)
{
    FILE *pFile = fopen(strPath.c_str(), "wb");
    ASSERT_NE(pFile, nullptr) << strPath;
    ASSERT_EQ(fwrite(strContent.data(), 1, strContent.size(), pFile), strContent.size());
    fclose(pFile);
}

// The test server: its files, a test CA with a certificate for 127.0.0.1 made here with openssl,
// and its request log. It ends when its standard input closes.
class HttpServer {
public:
    // The order matters: files and certificates must exist before the server starts, and the ports
    // are known only once it has printed them. An ASSERT that fails returns early, and Stop copes
    // with whatever part was set up.
    void Start()
    {
        char szTemplate[] = "/tmp/uts.XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
        WriteBytes(m_strDir + "/pkg.bin", Pattern(PKG_SIZE, 1));
        WriteBytes(m_strDir + "/small.bin", Pattern(5000, 2));
        WriteBytes(m_strDir + "/b10239.bin", Pattern(10239, 3));
        WriteBytes(m_strDir + "/b10240.bin", Pattern(10240, 4));
        std::string strCa = "sh " UPDATE_TEST_DATA_DIR "/servers/make_test_ca.sh " + m_strDir;
        ASSERT_EQ(system(strCa.c_str()), 0);

        int aiIn[2];
        int aiOut[2];
        // Close-on-exec keeps the child from carrying its own copy of the write end of its
        // standard input; with such a copy open, the close in Stop would never give it end of
        // file. The dup2 copies on descriptors 0 and 1 don't inherit the flag, so they survive the
        // exec.
        ASSERT_EQ(pipe2(aiIn, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(aiOut, O_CLOEXEC), 0);
        std::string strKey = m_strDir + "/server.key";
        std::string strCert = m_strDir + "/server.pem";
        std::string strLog = RequestLog();
        // The strings for the arguments are built before the fork, leaving the child only dup2,
        // execl and _exit to do.
        m_iPid = fork();
        ASSERT_GE(m_iPid, 0);
        if (m_iPid == 0) {
            dup2(aiIn[0], 0);
            dup2(aiOut[1], 1);
            execl("/usr/bin/python3", "python3", UPDATE_TEST_DATA_DIR "/servers/http_server.py",
                  "--root", m_strDir.c_str(), "--cert", strCert.c_str(), "--key",
                  strKey.c_str(), "--log", strLog.c_str(), (char *)nullptr);
            // Reached only when execl fails. _exit skips the exit handlers and stdio flushing
            // copied from the test process, and the child's end closes its pipe, so the parent's
            // fscanf meets end of file and fails instead of waiting.
            _exit(127);
        }
        // The parent must drop the child's ends. If it kept aiOut[1], reading the ports from a
        // server that died early would block forever, as a writer would still exist.
        close(aiIn[0]);
        close(aiOut[1]);
        m_iStdin = aiIn[1];
        FILE *pOut = fdopen(aiOut[0], "r");
        ASSERT_NE(pOut, nullptr);
        // This blocks until the server has printed both ports, so it also serves as the ready
        // signal: no test sends a request before then.
        ASSERT_EQ(fscanf(pOut, "http %d https %d", &m_iHttpPort, &m_iHttpsPort), 2);
        fclose(pOut);
    }

    // Closing the pipe has to come before waitpid, since end of file on its standard input is what
    // makes the server exit; the other way round would wait forever. Resetting the members to -1
    // makes a second call harmless and lets Start run again on the same object.
    void Stop()
    {
        if (m_iStdin >= 0) {
            close(m_iStdin);
            m_iStdin = -1;
        }
        if (m_iPid > 0) {
            waitpid(m_iPid, nullptr, 0);
            m_iPid = -1;
        }
        if (!m_strDir.empty()) {
            (void)!system(("rm -rf '" + m_strDir + "'").c_str());
        }
    }

    std::string Http(const std::string &strPath) const
    {
        return "http://127.0.0.1:" + std::to_string(m_iHttpPort) + strPath;
    }
    std::string Https(const std::string &strPath) const
    {
        return "https://127.0.0.1:" + std::to_string(m_iHttpsPort) + strPath;
    }
    std::string File(const std::string &strName) const
    {
        return ReadWholeFile(m_strDir + "/" + strName);
    }
    std::string CaFile() const { return m_strDir + "/ca.pem"; }
    std::string RequestLog() const { return m_strDir + "/requests.log"; }
    void ClearRequests() const { WriteBytes(RequestLog(), ""); }
    // One line per request: "http|https GET <path?query> range=<Range or ->".
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> astrLines;
        std::string strAll = ReadWholeFile(RequestLog());
        // For "a\nbc\n" the first pass finds the line end at 1 and stores "a", the second starts
        // at 2, finds 4 and stores "bc", and position 5 equals the size, so no empty last entry is
        // added.
        for (size_t ulPos = 0; ulPos < strAll.size();) {
            size_t ulEnd = strAll.find('\n', ulPos);
            astrLines.push_back(strAll.substr(ulPos, ulEnd - ulPos));
            ulPos = ulEnd + 1;
        }
        return astrLines;
    }

private:
    std::string m_strDir;
    pid_t m_iPid = -1;
    int m_iStdin = -1;
    int m_iHttpPort = 0;
    int m_iHttpsPort = 0;
};

HttpServer g_stServer;

// Samples the status file while a download runs, keeping every percent it changes to.
class PercentSampler {
public:
    explicit PercentSampler(std::string strPath) : m_strPath(std::move(strPath))
    {
        // The thread starts in the constructor body, when every member it uses is already
        // initialised. Stop must be called exactly once: destroying a std::thread that was not
        // joined ends the process, and joining twice throws.
        m_stThread = std::thread([this] {
            while (!m_bStop) {
                unsigned uStat = 0;
                unsigned uRate = 0;
                std::string strRecord = ReadWholeFile(m_strPath);
                // A record counts only if both numbers parse, so a partial or absent one is
                // skipped. Only changes are kept: samples 0, 0, 40, 40, 66 become 0, 40, 66.
                if (sscanf(strRecord.c_str(), "Stat:%u,DownladRate:%u", &uStat, &uRate) == 2 &&
                    (m_auRates.empty() || m_auRates.back() != uRate)) {
                    m_auRates.push_back(uRate);
                }
                // Percents that last less than a polling step can be missed, so the tests may rely
                // only on the order of the samples and on values held for a long time, such as
                // during a stall.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    std::vector<unsigned> Stop()
    {
        m_bStop = true;
        // The join is what makes m_auRates readable without a lock: after it the sampling thread
        // no longer writes.
        m_stThread.join();
        return m_auRates;
    }

private:
    std::string m_strPath;
    std::atomic<bool> m_bStop{false};
    std::vector<unsigned> m_auRates;
    std::thread m_stThread;
};

class DownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_stServer.Start(); }
    static void TearDownTestSuite() { g_stServer.Stop(); }

    void SetUp() override
    {
        // Paths holds a bare pointer, so the string behind it has to be a member that lives as
        // long as the test rather than a temporary from CaFile().
        m_stRoot.Paths().pszCaBundle = m_strCa.c_str();
        m_stRoot.Paths().pszLowSpeedTime = "1";  // a stall ends an attempt within seconds
        // These structures are global and outlive a test; without the reset, the URL or state of
        // the previous download would show up in this one.
        g_stDownloadStat = DownloadStat{};
        g_stUpdateStatus = UpdateStatus{};
        g_pLogFile = fopen(m_stRoot.Path("/var/log/update.log").c_str(), "a+");
        ASSERT_NE(g_pLogFile, nullptr);
        g_stServer.ClearRequests();
    }
    void TearDown() override
    {
        fclose(g_pLogFile);
        g_pLogFile = nullptr;
    }

    std::string Log() const { return m_stRoot.ReadFile("/var/log/update.log"); }
    std::string StatFile() const { return m_stRoot.ReadFile("/tmp/download_stat.log"); }

    // The web download with the status file sampled; the console text is kept.
    int Download(const std::string &strUrl)
    {
        // Sampling begins before the download and ends after it, so the whole run is covered. Each
        // call replaces m_strConsole and m_auRates, so a test that downloads in a loop must check
        // them before the next call.
        PercentSampler stSampler(m_stRoot.Path("/tmp/download_stat.log"));
        ::testing::internal::CaptureStdout();
        int iRet = UPDATE_WebDownload(strUrl.c_str());
        m_strConsole = ::testing::internal::GetCapturedStdout();
        m_auRates = stSampler.Stop();
        return iRet;
    }

    // What every download that did not give a package leaves: no package, no status file, and
    // (through the progress reporter) a failed run.
    void ExpectNothingLeft(u32 uStat)
    {
        EXPECT_EQ(g_stDownloadStat.uStat, uStat);
        EXPECT_FALSE(m_stRoot.Exists("/tmp/Program.bin"));
        EXPECT_FALSE(m_stRoot.Exists("/tmp/download_stat.log"));
        EXPECT_EQ(m_stRoot.ReadFile("/tmp/update_rate.log"), "101");
        EXPECT_EQ(g_stUpdateStatus.iErr, UPDATE_ERR_FAIL);
    }

    SysCtlDouble m_stSysCtl;
    TempRoot m_stRoot;
    // Evaluated when the fixture object is built, which is after SetUpTestSuite has started the
    // server; only then is its directory known.
    std::string m_strCa = g_stServer.CaFile();
    std::string m_strConsole;
    std::vector<unsigned> m_auRates;
};

// ---- downloads that give the package ---------------------------------------------------------

struct CompleteCase {
    const char *pszName;
    bool bHttps;
    const char *pszPath;
    // Written without the leading slash: it names the file in the server's directory and, after
    // "GET /", also picks out the requests to count.
    const char *pszFile;                   // what the package must equal
    std::vector<std::string> astrRanges;   // the Range header of each request to the file
    std::vector<std::string> astrAnswers;  // "result/status" of each attempt that is not 0/200
    const char *pszStatFile;
    int iStallPercent;  // the percent the status file must show while the stall lasts (-1: none)
};

// gtest finds this overload by argument lookup and prints the case name; without it a failing
// parameter would be shown as raw bytes.
void PrintTo(const CompleteCase &stCase, std::ostream *pOut) { *pOut << stCase.pszName; }

class DownloadCompletes : public DownloadTest,
                          public ::testing::WithParamInterface<CompleteCase> {};

TEST_P(DownloadCompletes, ThePackageIsTheServersFileByteForByte)
{
    const CompleteCase &stCase = GetParam();
    std::string strUrl = stCase.bHttps ? g_stServer.Https(stCase.pszPath)
                                       : g_stServer.Http(stCase.pszPath);
    ASSERT_EQ(Download(strUrl), 0) << Log();

    // Compared inside EXPECT_TRUE so that a mismatch doesn't print two binary strings of up to 1
    // MiB.
    EXPECT_TRUE(m_stRoot.ReadFile("/tmp/Program.bin") == g_stServer.File(stCase.pszFile))
        << "package differs from " << stCase.pszFile;
    // A finished download still has the running state, which is the 0 in "Stat:0"; success shows
    // in the return value and the package, not in a state of its own.
    EXPECT_EQ(g_stDownloadStat.uStat, DOWNLOAD_STAT_RUNNING);
    EXPECT_EQ(std::string(g_stDownloadStat.szUrl), strUrl);
    EXPECT_EQ(std::string(g_stDownloadStat.szLocalFile), m_stRoot.Path("/tmp/Program.bin"));
    EXPECT_EQ(StatFile(), stCase.pszStatFile);

    // One request per attempt, each resumed one at the bytes received so far.
    std::vector<std::string> astrRanges;
    for (const std::string &strLine : g_stServer.Requests()) {
        // Hops of a redirect that stay on the same path count as well, which is why ThreeRedirects
        // expects four "-" entries. The last "range=" is taken because the query comes before that
        // field: "GET /pkg.bin?stall=419431 range=bytes=419431-" gives "bytes=419431-".
        if (strLine.find(std::string("GET /") + stCase.pszFile) != std::string::npos) {
            astrRanges.push_back(strLine.substr(strLine.rfind("range=") + 6));
        }
    }
    EXPECT_THAT(astrRanges, ElementsAreArray(stCase.astrRanges));

    std::string strLog = Log();
    // Each answer is the curl result and the HTTP status: 28/200 is a first attempt that timed
    // out, 0/206 a resume that succeeded. The "]" and the line end around the text pin the whole
    // message, so a longer number can't match.
    for (const std::string &strAnswer : stCase.astrAnswers) {
        EXPECT_THAT(strLog, HasSubstr("]Http breakpoint transmission fails. err is " + strAnswer +
                                      "\n"));
    }
    if (stCase.astrAnswers.empty()) {
        EXPECT_THAT(strLog, Not(HasSubstr("Http breakpoint")));
    }

    // The percent is the whole download's: it never falls back after a resume.
    for (size_t i = 1; i < m_auRates.size(); i++) {
        EXPECT_GE(m_auRates[i], m_auRates[i - 1]) << "percent fell after a resume";
    }
    // The stall holds its percent for about the one second set in pszLowSpeedTime, against a
    // sampling step of 1 ms, so the sampler can be expected to see it.
    if (stCase.iStallPercent >= 0) {
        EXPECT_THAT(m_auRates, Contains((unsigned)stCase.iStallPercent));
    }
}

const std::string PKG_REST_5000 = "bytes=" + std::to_string(PKG_SIZE - 5000) + "-";

INSTANTIATE_TEST_SUITE_P(
    Web, DownloadCompletes,
    ::testing::Values(
        CompleteCase{"Plain", false, "/pkg.bin", "pkg.bin", {"-"}, {}, "Stat:0,DownladRate:100",
                     -1},
        CompleteCase{"Https", true, "/pkg.bin", "pkg.bin", {"-"}, {}, "Stat:0,DownladRate:100", -1},
        CompleteCase{"StallAt40Percent", false, "/pkg.bin?stall=419431", "pkg.bin",
                     {"-", "bytes=419431-"}, {"28/200", "0/206"}, "Stat:0,DownladRate:100", 40},
        CompleteCase{"TwoStalls", false, "/pkg.bin?stall=300000,700000", "pkg.bin",
                     {"-", "bytes=300000-", "bytes=700000-"}, {"28/200", "28/206", "0/206"},
                     "Stat:0,DownladRate:100", 66},
        // The server stalls each offset once per path: a path of its own for every case, so
        // that the cases pass in any order within one process.
        CompleteCase{"StallOverHttps", true, "/pkg.bin?stall=419431&over=https", "pkg.bin",
                     {"-", "bytes=419431-"}, {"28/200", "0/206"}, "Stat:0,DownladRate:100", 40},
        // The size test counts the whole file, not the last attempt's remainder.
        CompleteCase{"RemainderUnder10240", false, "/pkg.bin?stall=1043576", "pkg.bin",
                     {"-", "bytes=1043576-"}, {"28/200", "0/206"}, "Stat:0,DownladRate:100", 99},
        CompleteCase{"NoLengthAnnounced", false, "/pkg.bin?nolength=1", "pkg.bin", {"-"}, {},
                     "Stat:0,DownladRate:0", -1},
        // Everything came, then the server hung: the resume at the whole size is answered 416.
        CompleteCase{"CompleteWhenResumedAtTheEnd", false, "/pkg.bin?nolength=1&stall=1048576",
                     "pkg.bin", {"-", "bytes=1048576-"}, {"28/200", "0/416"},
                     "Stat:0,DownladRate:0", -1},
        CompleteCase{"ThreeRedirects", false, "/pkg.bin?redirect=3", "pkg.bin",
                     {"-", "-", "-", "-"}, {},
                     "Stat:0,DownladRate:100", -1},
        CompleteCase{"Exactly10240Bytes", false, "/b10240.bin", "b10240.bin", {"-"}, {},
                     "Stat:0,DownladRate:100", -1}),
    [](const ::testing::TestParamInfo<CompleteCase> &stInfo) { return stInfo.param.pszName; });

TEST_F(DownloadTest, RedirectFromHttpToHttpsIsFollowed)
{
    // The target has no query of its own and can be passed as it is; the nested redirect in
    // AnHttpsHopNeverRedirectsToHttp has to be encoded.
    std::string strUrl = g_stServer.Http("/go?location=" + g_stServer.Https("/pkg.bin"));
    ASSERT_EQ(Download(strUrl), 0) << Log();
    EXPECT_TRUE(m_stRoot.ReadFile("/tmp/Program.bin") == g_stServer.File("pkg.bin"));
    EXPECT_THAT(g_stServer.Requests(),
                ElementsAre(HasSubstr("http GET /go?"), HasSubstr("https GET /pkg.bin ")));
}

// Percent-encodes a URL for use as a query value.
std::string Encode(const std::string &strText)
{
    std::string strOut;
    // The unsigned type matters: isalnum is undefined for negative values, which a plain char
    // above 127 could become.
    for (unsigned char ucChar : strText) {
        if (isalnum(ucChar) || ucChar == '.' || ucChar == '-' || ucChar == '_') {
            strOut += (char)ucChar;
        } else {
            // Room for the percent sign, two hex digits and the terminator: ':' becomes "%3A" and
            // '/' becomes "%2F".
            char szHex[4];
            snprintf(szHex, sizeof(szHex), "%%%02X", ucChar);
            strOut += szHex;
        }
    }
    return strOut;
}

TEST_F(DownloadTest, AnHttpsHopNeverRedirectsToHttp)
{
    // http -> https is fine; the https hop's redirect back to http is refused before it is asked.
    std::string strBack = g_stServer.Https("/go?location=" + Encode(g_stServer.Http("/pkg.bin")));
    // The inner address is encoded twice, one layer for each hop: its ':' is "%3A" in strBack and
    // "%253A" here, so decoding the first query leaves a valid second one.
    ASSERT_EQ(Download(g_stServer.Http("/go?location=" + Encode(strBack))), 4) << Log();

    ExpectNothingLeft(DOWNLOAD_STAT_FAILED);
    EXPECT_THAT(Log(), EndsWith("]Fail to call curl_easy_perform, err:1"));
    EXPECT_THAT(g_stServer.Requests(),
                ElementsAre(HasSubstr("http GET /go?"), HasSubstr("https GET /go?")));
}

// ---- downloads that fail ----------------------------------------------------------------------

struct FailCase {
    const char *pszName;
    enum { HTTP, HTTPS, HTTPS_UNTRUSTED, RAW } eKind;
    std::string strPath;  // the path ("{http}" stands for the http server), or the URL for RAW
    int iErr;             // the result code in "Fail to call curl_easy_perform, err:%d"
    int iRequests;        // requests the servers see (-1: not counted)
};

void PrintTo(const FailCase &stCase, std::ostream *pOut) { *pOut << stCase.pszName; }

class DownloadFails : public DownloadTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(DownloadFails, NothingIsLeftAndTheFailureIsReported)
{
    const FailCase &stCase = GetParam();
    std::string strPath = stCase.strPath;
    size_t ulAt = strPath.find("{http}");
    // The cases are built before the server runs, when its port is still unknown, so the
    // placeholder is filled in here; 6 is the length of "{http}".
    if (ulAt != std::string::npos) {
        strPath.replace(ulAt, 6, g_stServer.Http(""));
    }
    // The last branch serves both HTTPS and HTTPS_UNTRUSTED, which differ only in the CA bundle
    // set below.
    std::string strUrl = stCase.eKind == FailCase::RAW    ? strPath
                         : stCase.eKind == FailCase::HTTP ? g_stServer.Http(strPath)
                                                          : g_stServer.Https(strPath);
    if (stCase.eKind == FailCase::HTTPS_UNTRUSTED) {
        m_stRoot.Paths().pszCaBundle = nullptr;  // the library's own bundle: the test CA is unknown
    }
    // Every failed transfer returns 4, whatever the cause; the curl code in the message is what
    // tells the cases apart.
    ASSERT_EQ(Download(strUrl), 4) << Log();

    ExpectNothingLeft(DOWNLOAD_STAT_FAILED);
    std::string strMessage = "Fail to call curl_easy_perform, err:" + std::to_string(stCase.iErr);
    EXPECT_THAT(Log(), EndsWith("]" + strMessage)) << "no line end after the last message";
    EXPECT_THAT(m_strConsole, EndsWith(strMessage));
    if (stCase.iRequests >= 0) {
        EXPECT_EQ((int)g_stServer.Requests().size(), stCase.iRequests);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Web, DownloadFails,
    ::testing::Values(
        FailCase{"ConnectionDropped", FailCase::HTTP, "/pkg.bin?drop=400000", CURLE_PARTIAL_FILE,
                 1},
        FailCase{"RangeIgnoredOnResume", FailCase::HTTP, "/pkg.bin?stall=419430&norange=1",
                 CURLE_RANGE_ERROR, 2},
        FailCase{"ResumeFromTheWrongByte", FailCase::HTTP, "/pkg.bin?stall=419430&badrange=1",
                 CURLE_RANGE_ERROR, 2},
        FailCase{"NotFoundWithLargeBody", FailCase::HTTP, "/x?status=404&bodylen=20000",
                 CURLE_HTTP_RETURNED_ERROR, 1},
        FailCase{"ServerErrorWithLargeBody", FailCase::HTTP, "/x?status=500&bodylen=20000",
                 CURLE_HTTP_RETURNED_ERROR, 1},
        FailCase{"NotFoundWithoutBody", FailCase::HTTP, "/x?status=404&bodylen=0",
                 CURLE_HTTP_RETURNED_ERROR, 1},
        FailCase{"StallBeforeTheFirstByte", FailCase::HTTP, "/pkg.bin?stall=0",
                 CURLE_OPERATION_TIMEDOUT, 1},
        FailCase{"FourRedirects", FailCase::HTTP, "/pkg.bin?redirect=4", CURLE_TOO_MANY_REDIRECTS,
                 4},
        // Only the https server is asked: the redirect to http is refused before any request.
        FailCase{"RedirectFromHttpsToHttp", FailCase::HTTPS, "/pkg.bin?location={http}/pkg.bin",
                 CURLE_UNSUPPORTED_PROTOCOL, 1},
        FailCase{"HttpsWithoutTheTestCa", FailCase::HTTPS_UNTRUSTED, "/pkg.bin",
                 CURLE_PEER_FAILED_VERIFICATION, 0},
        FailCase{"FileScheme", FailCase::RAW, "file:///etc/hostname", CURLE_UNSUPPORTED_PROTOCOL,
                 0},
        FailCase{"ConnectionRefused", FailCase::RAW, "http://127.0.0.1:1/pkg.bin",
                 CURLE_COULDNT_CONNECT, 0},
        // A package that would reach the 2 GiB cap is refused before its first byte is kept.
        FailCase{"AnnouncedLengthOverTheCap", FailCase::HTTP, "/pkg.bin?length=2147483648",
                 CURLE_FILESIZE_EXCEEDED, 1},
        FailCase{"ResumedTotalOverTheCap", FailCase::HTTP,
                 "/pkg.bin?nolength=1&stall=419430&rangetotal=2147483648",
                 CURLE_FILESIZE_EXCEEDED, 2},
        // A resumed answer that states another whole size belongs to another file.
        FailCase{"ResumedTotalDiffers", FailCase::HTTP, "/pkg.bin?stall=419430&rangetotal=2000000",
                 CURLE_RANGE_ERROR, 2}),
    [](const ::testing::TestParamInfo<FailCase> &stInfo) { return stInfo.param.pszName; });

// ---- too small --------------------------------------------------------------------------------

TEST_F(DownloadTest, FilesUnder10240BytesAreTooSmallAndRemoved)
{
    // 10239 is the largest size refused; Exactly10240Bytes covers the other side of the limit. The
    // second pass also depends on the first package being removed, since an existing one would
    // return 0 without a request.
    for (const char *pszName : {"/small.bin", "/b10239.bin"}) {
        SCOPED_TRACE(pszName);
        ASSERT_EQ(Download(g_stServer.Http(pszName)), 2) << Log();
        ExpectNothingLeft(DOWNLOAD_STAT_SMALL);
        EXPECT_THAT(Log(), EndsWith("]File too small, maybe no file on website."));
        EXPECT_THAT(m_strConsole, EndsWith("File too small, maybe no file on website."));
        g_stUpdateStatus = UpdateStatus{};
    }
}

// ---- local conditions -------------------------------------------------------------------------

TEST_F(DownloadTest, AnExistingPackageIsUsedWithoutTransfer)
{
    // These 12 bytes are far below the 10240 minimum, yet the call returns 0: the size test
    // doesn't apply to a package that is already there.
    m_stRoot.WriteFile("/tmp/Program.bin", "already here");
    ASSERT_EQ(Download(g_stServer.Http("/pkg.bin")), 0);

    EXPECT_EQ(m_stRoot.ReadFile("/tmp/Program.bin"), "already here");
    EXPECT_TRUE(g_stServer.Requests().empty());
    EXPECT_FALSE(m_stRoot.Exists("/tmp/download_stat.log"));
    EXPECT_EQ(g_stDownloadStat.szUrl[0], '\0') << "web mode must stay off";
}

TEST_F(DownloadTest, APackagePathThatIsASymlinkIsNotFollowed)
{
    // The link points to a file that doesn't exist, so an open that followed it would create
    // /tmp/elsewhere, which is what the check below looks for.
    ASSERT_EQ(symlink(m_stRoot.Path("/tmp/elsewhere").c_str(),
                      m_stRoot.Path("/tmp/Program.bin").c_str()), 0);
    ASSERT_EQ(Download(g_stServer.Http("/pkg.bin")), -1);

    EXPECT_FALSE(m_stRoot.Exists("/tmp/elsewhere"));
    EXPECT_THAT(Log(), EndsWith("]Fail to open file\n"));
    EXPECT_TRUE(g_stServer.Requests().empty());
}

TEST_F(DownloadTest, AnUnwritableStatusFileStopsTheDownloadBeforeAnyTransfer)
{
    // A missing directory makes the open fail even when the tests run as root, which a permission
    // bit would not.
    std::string strStat = m_stRoot.Path("/missing/download_stat.log");
    m_stRoot.Paths().pszDownloadStat = strStat.c_str();
    ASSERT_EQ(Download(g_stServer.Http("/pkg.bin")), -1);

    // Neither message ends its line, so the time and "[update n]" prefix of the second follow
    // directly on "failed to open". The console text has no prefixes and shows the two messages
    // joined.
    EXPECT_THAT(Log(), MatchesRegex(".*\\]failed to open[0-9-]+ [0-9:]+\\[update [0-9]+\\]"
                                    "failed to init download stat"));
    EXPECT_THAT(m_strConsole, testing::StrEq("failed to openfailed to init download stat"));
    EXPECT_FALSE(m_stRoot.Exists("/tmp/Program.bin"));
    EXPECT_TRUE(g_stServer.Requests().empty());
}

TEST_F(DownloadTest, TheStatusFileIsReplacedWholeWithMode0644)
{
    // The old record is longer than the new one and has mode 0600, so a write in place would show
    // up either as a leftover tail or as the old mode.
    m_stRoot.WriteFile("/tmp/download_stat.log", "Stat:0,DownladRate:100 and an old tail", 0600);
    ASSERT_EQ(UPDATE_InitDownloadStat(&g_stDownloadStat), 0);
    EXPECT_EQ(StatFile(), "Stat:1,DownladRate:0");
    EXPECT_EQ(g_stDownloadStat.uStat, DOWNLOAD_STAT_INIT);

    g_stDownloadStat.uStat = DOWNLOAD_STAT_SMALL;
    g_stDownloadStat.uDownladRate = 57;
    ASSERT_EQ(UPDATE_WriteDownloadStat(), 0);
    EXPECT_EQ(StatFile(), "Stat:2,DownladRate:57");

    struct stat stInfo;
    ASSERT_EQ(stat(m_stRoot.Path("/tmp/download_stat.log").c_str(), &stInfo), 0);
    // The mask drops the file type bits and keeps the permissions together with the set-id and
    // sticky bits.
    EXPECT_EQ(stInfo.st_mode & 07777, 0644u);
    // No temporary file is left beside it: each was renamed onto it.
    std::string strList = m_stRoot.Path("/tmp");
    // The status of a pipeline is that of grep, which is nonzero when nothing matches. The final
    // dot requires one more character, so the status file itself doesn't count.
    EXPECT_NE(system(("ls -A '" + strList + "' | grep -q '^download_stat.log.'").c_str()), 0);
}

// A check-only web run whose download stalls out the watch (the server sends a little, then
// nothing, for longer than the watch waits): the stall stops the download before the end of run
// cleans up, so nothing the run wrote is left behind, not even by the transfer afterwards.
TEST_F(DownloadTest, StalledCheckRunStopsTheDownloadBeforeTheCleanUp)
{
    BoardDesc *pstSavedBoard = g_pstBoard;
    WatchTiming stSavedTiming = g_stWatchTiming;
    g_stWatchTiming.uPollMs = 1;          // the watch's stall limit passes within a second
    m_stRoot.Paths().pszLowSpeedTime = "30";  // the transfer alone would wait far longer
    m_stRoot.WriteTool("/bin/pidof", "echo 4242");
    m_stSysCtl.strSelfPath = m_stRoot.Path("/tmp/memupdate");  // already the RAM copy
    fclose(g_pLogFile);  // the run opens its own
    g_pLogFile = nullptr;
    AppletArgs stArgv({"update", "-netfile", g_stServer.Http("/pkg.bin?stall=1000&case=watch"),
                       "all", "-check"});

    ::testing::internal::CaptureStdout();
#ifdef DOWNLOAD_TEST_LSAN
    __lsan_disable();  // update() keeps the options record for the detached worker
#endif
    int iRet = update(stArgv.Argc(), stArgv.Argv());
#ifdef DOWNLOAD_TEST_LSAN
    __lsan_enable();
#endif
    bool bFinished = false;
    for (int i = 0; i < 10000 && !bFinished; i++) {
        pthread_mutex_lock(&g_stUpdateMutex);
        bFinished = g_stUpdateStatus.iWorkerFinished != 0;
        pthread_mutex_unlock(&g_stUpdateMutex);
        usleep(1000);
    }
    std::string strConsole = ::testing::internal::GetCapturedStdout();
    if (!bFinished) {
        // The worker still writes into the paths of this root: stop here, before they go.
        ADD_FAILURE() << "the download went on after the run ended:\n" << strConsole;
        abort();
    }
    // Anything the worker would still write lands within this pause.
    usleep(200 * 1000);
    g_stWatchTiming = stSavedTiming;
    g_pstBoard = pstSavedBoard;

    EXPECT_EQ(iRet, UPDATE_ERR_STALL);
    EXPECT_THAT(strConsole, HasSubstr("load or update failed!err:-5\n"));
    EXPECT_THAT(strConsole, Not(HasSubstr("System reboot")));
    EXPECT_FALSE(m_stRoot.Exists("/tmp/Program.bin"));
    EXPECT_FALSE(m_stRoot.Exists("/tmp/download_stat.log"));
    EXPECT_FALSE(m_stRoot.Exists("/tmp/update_rate.log")) << m_stRoot.ReadFile("/tmp/update_rate.log");
    EXPECT_TRUE(m_stSysCtl.Calls().empty());
}

TEST_F(DownloadTest, ThePercentCountsTheBytesOfEarlierAttempts)
{
    struct Case {
        i32 iOffset;
        double dTotal;
        double dNow;
        const char *pszRecord;
    } astCases[] = {
        {0, 0, 500, "Stat:0,DownladRate:0"},          // no length announced yet
        {0, 1000, 570, "Stat:0,DownladRate:57"},
        {400, 600, 0, "Stat:0,DownladRate:40"},       // a resume starts where the last ended
        {400, 0, 0, "Stat:0,DownladRate:40"},         // its length not known yet: no fall to 0
        {400, 600, 300, "Stat:0,DownladRate:70"},
        {400, 600, 600, "Stat:0,DownladRate:100"},
    };
    DownloadSink stSink = {};
    // The percent is (offset + now) / (offset + total): with 400 received earlier, 300 of 600
    // gives 700 of 1000, so 70. The rows must stay in order, because the row with offset 400 and
    // no total expects the 40 written by the row before it.
    for (const Case &stCase : astCases) {
        stSink.iOffset = stCase.iOffset;
        // The result must be 0, as curl aborts a transfer when its progress callback returns
        // anything else.
        EXPECT_EQ(UPDATE_DownloadProgressCb(&stSink, stCase.dTotal, stCase.dNow, 0, 0), 0);
        EXPECT_EQ(StatFile(), stCase.pszRecord) << stCase.iOffset << " " << stCase.dNow;
        // The stored totals are those of the current attempt as curl passed them, without the
        // offset; only the percent covers the whole download.
        EXPECT_EQ(g_stDownloadStat.dTotal, stCase.dTotal);
        EXPECT_EQ(g_stDownloadStat.dNow, stCase.dNow);
    }
}

}  // namespace
