// Check-only runs end to end: update() in this process with the paths table in a temporary
// root and the system-control double, the package fetched by TFTP or FTP from real servers in a
// private network namespace, downloaded from a URL there, or taken from a local directory; then
// the sub-image table, the validity check, the CRC, the result and the clean-up.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "flash/board.h"
#include "tests/component/netns_servers.h"
#include "tests/support/applet_args.h"
#include "tests/support/package_builder.h"
#include "tests/support/sysctl_double.h"
#include "tests/support/temp_root.h"
#include "update/frontend.h"
#include "update/log.h"
#include "update/worker.h"

#if defined(__SANITIZE_ADDRESS__)
#define CHECK_RUN_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CHECK_RUN_LSAN 1
#endif
#endif
#ifdef CHECK_RUN_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The front end keeps a run's options record until the process ends (the detached worker may
// still read it), so the leak checker would count one record per run of this test process:
// what the main thread allocates inside update() is not counted.
void LeakCheckPause()
{
#ifdef CHECK_RUN_LSAN
    __lsan_disable();
#endif
}

void LeakCheckResume()
{
#ifdef CHECK_RUN_LSAN
    __lsan_enable();
#endif
}

const char FTP_USER[] = "nvrftp";
const char FTP_PASSWORD[] = "Cx-41v;q";
const char DEVICE_BOARD[] = "BOARD-TEST";
const char DEVICE_VERSION[] = "PUB:R2118P01\nINN:V1.0.0\nBUILD:2024-01-02 10:11:12\n";
const char LOCAL_DIR[] = "/mnt/usb";

std::string Bytes(size_t ulLen, char cBase)
{
    std::string str(ulLen, cBase);
    for (size_t i = 0; i < ulLen; i++) {
        str[i] = (char)(cBase + i % 23);
    }
    return str;
}

// A package the device accepts: newer public version, the device's board among others.
PackageBuilder GoodPackage()
{
    return PackageBuilder()
        .PubVersion("R2118P02")
        .Boards({"NVR-OTHER1", DEVICE_BOARD})
        .Image(3, "uImage", Bytes(5000, 'k'))
        .Image(4, "program", Bytes(12000, 'p'));
}

struct PackageCase {
    const char *pszName;
    std::string strPackage;
    std::vector<std::string> astrExtraWords;
    int iStatus;
    std::vector<std::string> astrMessages;  // console lines expected, in order
};

std::vector<PackageCase> PackageCases()
{
    return {
        {"good", GoodPackage().Build(), {}, 0, {}},
        {"bad CRC", GoodPackage().BadCrc().Build(), {}, -4,
         {"update check crc failed.", "load or update failed!err:-4"}},
        {"other board", GoodPackage().Boards({"NVR-OTHER1", "NVR-OTHER2"}).Build(), {}, -3,
         {"Board type is not compatible.", "check update valid failed.",
          "load or update failed!err:-3"}},
        {"older version", GoodPackage().PubVersion("R2118P00").Build(), {}, -2,
         {"Local version bigger than or equal as update version, not need update!",
          "check update valid failed.", "load or update failed!err:-2"}},
        {"older version, forced", GoodPackage().PubVersion("R2118P00").Build(), {"-force"}, 0, {}},
        // Forcing skips only the version order: the board and the CRC are still checked.
        {"other board, forced", GoodPackage().Boards({"NVR-OTHER1", "NVR-OTHER2"}).Build(),
         {"-force"}, -3,
         {"Board type is not compatible.", "check update valid failed.",
          "load or update failed!err:-3"}},
        {"bad CRC, forced", GoodPackage().PubVersion("R2118P00").BadCrc().Build(), {"-force"}, -4,
         {"update check crc failed.", "load or update failed!err:-4"}},
    };
}

struct Method {
    const char *pszName;
    std::vector<std::string> astrWords;  // the transfer words; "%LOCAL%" is the local directory
    bool bLocal;
    bool bWeb;
};

const Method s_astMethods[] = {
    {"tftp", {"-tftp", NetnsServers::SERVER_ADDR}, false, false},
    {"ftp",
     {"-ftp", NetnsServers::SERVER_ADDR, "-username", FTP_USER, "-password", FTP_PASSWORD},
     false, false},
    {"netfile",
     {"-netfile", "http://" + std::string(NetnsServers::SERVER_ADDR) + ":" +
                      std::to_string(NetnsServers::HTTP_PORT) + "/Program.bin"},
     false, true},
    {"local", {"-local", "%LOCAL%"}, true, false},
};


// What one run left behind.
struct RunResult {
    int iStatus;
    std::string strConsole;
    std::string strLog;
    std::vector<std::string> astrSysCalls;
};

class CheckRunTest : public NetnsSuite<CheckRunTest> {
public:
    static std::string StartServers(NetnsServers &stServers)
    {
        std::string strError = stServers.Start(FTP_USER, FTP_PASSWORD);
        return strError.empty() ? stServers.StartHttp() : strError;
    }

protected:
    void SetUp() override
    {
        m_pstSavedBoard = g_pstBoard;
        m_stSavedTiming = g_stWatchTiming;
        NetnsSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        g_stWatchTiming.uPollMs = 20;  // the watch polls quickly; its stall limit is not tested here
    }

    void TearDown() override
    {
        if (!s_strSkip.empty()) {
            return;
        }
        g_stWatchTiming = m_stSavedTiming;
        g_pstBoard = m_pstSavedBoard;
    }

    // A fresh device root: identity, the tools, and a stand-in pidof that sees one instance.
    static void PrepareDevice(const TempRoot &stRoot)
    {
        stRoot.WriteFile("/.version", DEVICE_VERSION);
        stRoot.WriteFile("/proc/board_type", std::string(DEVICE_BOARD) + "\n");
        stRoot.WriteFile("/proc/uboot_rev", "U2015.01\n");
        stRoot.WriteTool("/bin/pidof", "echo 4242");
        stRoot.WriteTool("/bin/killall", "echo \"$@\" >> " + stRoot.Path("/killall.calls"));
        for (const char *pszTool : {"/usr/bin/tftp", "/usr/bin/ftpget"}) {
            (void)symlink("/bin/busybox", stRoot.Path(pszTool).c_str());
        }
    }

    // Runs update() on the words and waits until the worker has finished.
    static RunResult Run(const TempRoot &stRoot, SysCtlDouble &stSys,
                         const std::vector<std::string> &astrWords)
    {
        AppletArgs stArgv(astrWords);
        testing::internal::CaptureStdout();
        LeakCheckPause();
        int iStatus = update(stArgv.Argc(), stArgv.Argv());
        LeakCheckResume();
        UPDATE_WaitWorkerFinished();
        std::string strConsole = testing::internal::GetCapturedStdout();
        pthread_mutex_lock(&g_stUpdateMutex);
        bool bFinished = g_stUpdateStatus.iWorkerFinished != 0;
        pthread_mutex_unlock(&g_stUpdateMutex);
        if (!bFinished) {
            // The worker still uses the log and the paths: leave both to it and stop here.
            ADD_FAILURE() << "the worker did not finish:\n" << strConsole;
            abort();
        }
        // The front end leaves the log open for the worker; this run's worker has finished.
        if (g_pLogFile != nullptr) {
            fclose(g_pLogFile);
            g_pLogFile = nullptr;
        }
        return {iStatus, strConsole, stRoot.ReadFile("/var/log/update.log"), stSys.Calls()};
    }

    static std::vector<std::string> Words(const Method &stMethod, const TempRoot &stRoot,
                                          const std::vector<std::string> &astrExtra)
    {
        std::vector<std::string> astrWords = {"update"};
        for (const std::string &strWord : stMethod.astrWords) {
            astrWords.push_back(strWord == "%LOCAL%" ? stRoot.Path(LOCAL_DIR) : strWord);
        }
        astrWords.push_back("all");
        astrWords.push_back("-check");
        astrWords.insert(astrWords.end(), astrExtra.begin(), astrExtra.end());
        return astrWords;
    }

    BoardDesc *m_pstSavedBoard = nullptr;
    WatchTiming m_stSavedTiming = {};
};


// Each message appears on the console, in the given order.
void ExpectInOrder(const std::string &strConsole, const std::vector<std::string> &astrMessages)
{
    size_t ulPos = 0;
    for (const std::string &strMessage : astrMessages) {
        size_t ulFound = strConsole.find(strMessage + "\n", ulPos);
        EXPECT_NE(std::string::npos, ulFound) << "\"" << strMessage << "\" in\n" << strConsole;
        if (ulFound != std::string::npos) {
            ulPos = ulFound + strMessage.size();
        }
    }
}

TEST_F(CheckRunTest, EveryPackageByEveryMethod)
{
    for (const Method &stMethod : s_astMethods) {
        for (const PackageCase &stCase : PackageCases()) {
            SCOPED_TRACE(std::string(stMethod.pszName) + ", " + stCase.pszName);
            TempRoot stRoot;
            SysCtlDouble stSys;
            stSys.strSelfPath = stRoot.Path("/tmp/memupdate");  // already the RAM copy
            PrepareDevice(stRoot);
            std::string strLocal = stRoot.Path(std::string(LOCAL_DIR) + "/Program.bin");
            if (stMethod.bLocal) {
                stRoot.WriteFile(std::string(LOCAL_DIR) + "/Program.bin", stCase.strPackage);
            } else {
                s_pstServers->Serve("Program.bin", stCase.strPackage);
            }

            RunResult stRun = Run(stRoot, stSys, Words(stMethod, stRoot, stCase.astrExtraWords));

            EXPECT_EQ(stCase.iStatus, stRun.iStatus) << stRun.strConsole;
            ExpectInOrder(stRun.strConsole, stCase.astrMessages);
            ExpectInOrder(stRun.strLog, stCase.astrMessages);
            // A check-only run has no end message of its own beyond the failure line.
            EXPECT_EQ(std::string::npos, stRun.strConsole.find("System reboot")) << stRun.strConsole;
            if (stCase.iStatus == 0) {
                EXPECT_EQ(std::string::npos, stRun.strConsole.find("failed")) << stRun.strConsole;
                // A passed check keeps the fetched package for a later run.
                if (!stMethod.bLocal) {
                    EXPECT_TRUE(stRoot.ReadFile("/tmp/Program.bin") == stCase.strPackage);
                }
            } else {
                // The failure removed the run's temporary files.
                EXPECT_FALSE(stRoot.Exists("/tmp/Program.bin"));
                EXPECT_FALSE(stRoot.Exists("/tmp/update_rate.log"));
            }
            // A check never stops the applications and never reboots; a local package is read
            // in place and left alone.
            // A passed check reports no progress of its own; a web download leaves its last
            // tick, half of a complete download.
            if (stCase.iStatus == 0) {
                EXPECT_EQ(stMethod.bWeb ? "50" : "", stRoot.ReadFile("/tmp/update_rate.log"));
            }
            EXPECT_FALSE(stRoot.Exists("/killall.calls"));
            for (const std::string &strCall : stRun.astrSysCalls) {
                EXPECT_EQ(0u, strCall.rfind("sleep", 0)) << "unexpected system call: " << strCall;
            }
            if (stMethod.bLocal) {
                EXPECT_TRUE(ReadWholeFile(strLocal) == stCase.strPackage);
                EXPECT_FALSE(stRoot.Exists("/tmp/Program.bin"));
            }
            EXPECT_EQ(std::string::npos, stRun.strLog.find(FTP_PASSWORD));
            EXPECT_EQ(std::string::npos, stRun.strConsole.find(FTP_PASSWORD));
        }
    }
}

TEST_F(CheckRunTest, FailedFetchEndsTheRun)
{
    // Nothing to fetch: no package on the servers, none in the local directory.
    unlink((s_pstServers->ServeDir() + "/Program.bin").c_str());
    for (const Method &stMethod : s_astMethods) {
        SCOPED_TRACE(stMethod.pszName);
        TempRoot stRoot;
        SysCtlDouble stSys;
        stSys.strSelfPath = stRoot.Path("/tmp/memupdate");
        PrepareDevice(stRoot);

        RunResult stRun = Run(stRoot, stSys, Words(stMethod, stRoot, {}));

        EXPECT_EQ(-1, stRun.iStatus) << stRun.strConsole;
        // In web mode the download's own failure report may end the watch before the worker
        // reports the fetch: both lines come, in either order.
        ExpectInOrder(stRun.strConsole, {"compare version failed."});
        ExpectInOrder(stRun.strConsole, {"load or update failed!err:-1"});
        ExpectInOrder(stRun.strLog, {"load or update failed!err:-1"});
        EXPECT_EQ(std::string::npos, stRun.strConsole.find("System reboot")) << stRun.strConsole;
        EXPECT_FALSE(stRoot.Exists("/tmp/Program.bin"));
        // The clean-up comes after the worker's last report, also when the download's own
        // report ended the watch first.
        EXPECT_FALSE(stRoot.Exists("/tmp/update_rate.log")) << stRoot.ReadFile("/tmp/update_rate.log");
        EXPECT_FALSE(stRoot.Exists("/killall.calls"));
        for (const std::string &strCall : stRun.astrSysCalls) {
            EXPECT_EQ(0u, strCall.rfind("sleep", 0)) << "unexpected system call: " << strCall;
        }
        EXPECT_EQ(std::string::npos, stRun.strLog.find(FTP_PASSWORD));
    }
}

TEST_F(CheckRunTest, PathNamesTheServersDirectory)
{
    // "-path" makes the fetch ask for <path>/Program.bin; a directory beginning with "-" stays
    // a file name for both tools. A web download always lands in /tmp/Program.bin, which is
    // what the run then reads.
    const std::string strPackage = GoodPackage().Build();
    s_pstServers->Serve("-x/Program.bin", strPackage);
    s_pstServers->Serve("Program.bin", strPackage);
    const Method astMethods[] = {
        s_astMethods[0], s_astMethods[1], s_astMethods[2],
    };
    for (const Method &stMethod : astMethods) {
        SCOPED_TRACE(stMethod.pszName);
        TempRoot stRoot;
        SysCtlDouble stSys;
        stSys.strSelfPath = stRoot.Path("/tmp/memupdate");
        PrepareDevice(stRoot);
        if (!stMethod.bWeb) {
            // Only the directory holds the package: a fetch of the server's top file fails.
            unlink((s_pstServers->ServeDir() + "/Program.bin").c_str());
        }

        RunResult stRun = Run(stRoot, stSys, Words(stMethod, stRoot, {"-path", "-x"}));

        EXPECT_EQ(0, stRun.iStatus) << stRun.strConsole;
        EXPECT_TRUE(stRoot.ReadFile("/tmp/Program.bin") == strPackage);
        s_pstServers->Serve("Program.bin", strPackage);
    }
}

}  // namespace
