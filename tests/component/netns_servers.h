// A private network namespace with a TFTP and an FTP server on its loopback, for tests of the
// device's fetch tools, which use ports 69 and 21 and take no port option; on request also a
// plain HTTP server on port 8080 for web downloads.
//
// Start() makes the namespace, moves the calling thread into it (threads and processes started
// from it afterwards inherit it), and starts in.tftpd and pyftpdlib there, each in a process
// group of its own. Stop() ends both groups and moves the thread back, which frees the namespace.
// A test process that dies before Stop() (a crash, a sanitizer abort, a timeout kill) leaves
// nothing behind either: the servers get SIGKILL when the thread that started them ends, and the
// namespace loses its name as soon as the thread is in it.
#ifndef UPDATE_TESTS_COMPONENT_NETNS_SERVERS_H
#define UPDATE_TESTS_COMPONENT_NETNS_SERVERS_H

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_root.h"

extern char **environ;

class NetnsServers {
public:
    // Addresses inside the namespace.
    static constexpr const char *SERVER_ADDR = "127.0.0.1";
    // No route leads there from inside the namespace.
    static constexpr const char *UNREACHABLE_ADDR = "10.99.0.1";
    static constexpr int HTTP_PORT = 8080;

    NetnsServers() = default;
    NetnsServers(const NetnsServers &) = delete;
    NetnsServers &operator=(const NetnsServers &) = delete;
    ~NetnsServers() { Stop(); }

    // Empty when both servers are up; otherwise why not (everything started so far is undone).
    std::string Start(const std::string &strFtpUser, const std::string &strFtpPassword)
    {
        char szBase[] = "/tmp/uns.XXXXXX";
        if (mkdtemp(szBase) == nullptr) {
            return "mkdtemp failed";
        }
        m_strBase = szBase;
        m_strServeDir = m_strBase + "/srv";
        mkdir(m_strServeDir.c_str(), 0755);

        m_strName = "ufetch" + std::to_string(getpid());
        if (Run({"ip", "netns", "add", m_strName}) != 0) {
            m_strName.clear();
            return Fail("ip netns add failed");
        }
        // in.tftpd looks its bind address up with the address-configuration filter, which does
        // not count the loopback: the namespace needs one non-loopback address, given here to
        // one end of a veth pair that lies wholly inside the namespace.
        const std::vector<std::vector<std::string>> aastrSetup = {
            {"ip", "-n", m_strName, "link", "set", "lo", "up"},
            {"ip", "-n", m_strName, "link", "add", "ua", "type", "veth", "peer", "name", "ub"},
            {"ip", "-n", m_strName, "addr", "add", "10.77.0.1/24", "dev", "ua"},
            {"ip", "-n", m_strName, "link", "set", "ua", "up"},
            {"ip", "-n", m_strName, "link", "set", "ub", "up"},
        };
        for (const auto &astrCmd : aastrSetup) {
            if (Run(astrCmd) != 0) {
                return Fail("namespace set-up failed: " + astrCmd[3] + " " + astrCmd[4]);
            }
        }

        m_iOrigNs = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        int iNs = open(("/run/netns/" + m_strName).c_str(), O_RDONLY | O_CLOEXEC);
        if (m_iOrigNs < 0 || iNs < 0 || setns(iNs, CLONE_NEWNET) != 0) {
            if (iNs >= 0) {
                close(iNs);
            }
            return Fail("cannot enter the namespace");
        }
        close(iNs);
        m_bEntered = true;
        // The thread and the servers keep the namespace alive; its name is no longer needed.
        if (Run({"ip", "netns", "delete", m_strName}) != 0) {
            return Fail("ip netns delete failed");
        }
        m_strName.clear();

        m_iTftpPid = Spawn({"/usr/sbin/in.tftpd", "-L", "-u", "root", "-s", "-a",
                            std::string(SERVER_ADDR) + ":69", m_strServeDir},
                           m_strBase + "/tftpd.log");
        m_iFtpPid = Spawn({"/usr/bin/python3", "-m", "pyftpdlib", "-i", SERVER_ADDR, "-p", "21",
                           "-d", m_strServeDir, "-u", strFtpUser, "-P", strFtpPassword},
                          m_strBase + "/ftpd.log");
        if (m_iTftpPid <= 0 || m_iFtpPid <= 0) {
            return Fail("cannot start the servers");
        }
        for (int i = 0; i < 200; i++) {  // up to ten seconds
            if (!Alive(m_iTftpPid) || !Alive(m_iFtpPid)) {
                return Fail("a server ended at start: " + ReadWholeFile(m_strBase + "/tftpd.log") +
                            ReadWholeFile(m_strBase + "/ftpd.log"));
            }
            if (UdpPortTaken(69) && TcpPortOpen(21)) {
                return "";
            }
            struct timespec stPause = {0, 50 * 1000 * 1000};
            nanosleep(&stPause, nullptr);
        }
        return Fail("the servers did not come up");
    }

    // Starts an HTTP server on SERVER_ADDR:HTTP_PORT serving ServeDir(). Empty when it is up.
    std::string StartHttp()
    {
        if (!m_bEntered) {
            return "the namespace is not set up";
        }
        m_iHttpPid = Spawn({"/usr/bin/python3", "-m", "http.server", std::to_string(HTTP_PORT),
                            "--bind", SERVER_ADDR, "--directory", m_strServeDir},
                           m_strBase + "/httpd.log");
        if (m_iHttpPid <= 0) {
            return "cannot start the HTTP server";
        }
        for (int i = 0; i < 200; i++) {  // up to ten seconds
            if (!Alive(m_iHttpPid)) {
                return "the HTTP server ended at start: " + ReadWholeFile(m_strBase + "/httpd.log");
            }
            if (TcpPortOpen(HTTP_PORT)) {
                return "";
            }
            struct timespec stPause = {0, 50 * 1000 * 1000};
            nanosleep(&stPause, nullptr);
        }
        return "the HTTP server did not come up";
    }

    void Stop()
    {
        EndGroup(m_iHttpPid);
        EndGroup(m_iTftpPid);
        EndGroup(m_iFtpPid);
        if (m_bEntered) {
            (void)setns(m_iOrigNs, CLONE_NEWNET);
            m_bEntered = false;
        }
        if (m_iOrigNs >= 0) {
            close(m_iOrigNs);
            m_iOrigNs = -1;
        }
        if (!m_strName.empty()) {
            (void)Run({"ip", "netns", "delete", m_strName});
            m_strName.clear();
        }
        if (!m_strBase.empty()) {
            (void)Run({"rm", "-rf", m_strBase});
            m_strBase.clear();
        }
    }

    // The directory both servers serve (TFTP chrooted into it, FTP logged into it).
    const std::string &ServeDir() const { return m_strServeDir; }

    // Writes a served file, making its directories.
    void Serve(const std::string &strRelPath, const std::string &strContent) const
    {
        std::string strPath = m_strServeDir + "/" + strRelPath;
        size_t ulSlash = strPath.rfind('/');
        (void)Run({"mkdir", "-p", strPath.substr(0, ulSlash)});
        FILE *pFile = fopen(strPath.c_str(), "wb");
        if (pFile != nullptr) {
            fwrite(strContent.data(), 1, strContent.size(), pFile);
            fclose(pFile);
        }
    }

    // Runs a command (PATH searched), its output discarded. Its exit status, or -1.
    static int Run(const std::vector<std::string> &astrArgs)
    {
        pid_t iPid = Spawn(astrArgs, "/dev/null", false);
        if (iPid <= 0) {
            return -1;
        }
        int iStatus = 0;
        while (waitpid(iPid, &iStatus, 0) < 0) {
            if (errno != EINTR) {
                return -1;
            }
        }
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    }

private:
    static pid_t Spawn(const std::vector<std::string> &astrArgs, const std::string &strOutput,
                       bool bOwnGroup = true)
    {
        // A server dies with the thread that started it (setpriv sets the parent-death signal
        // and executes the server in its own place).
        std::vector<std::string> astrCmd;
        if (bOwnGroup) {
            astrCmd = {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"};
        }
        astrCmd.insert(astrCmd.end(), astrArgs.begin(), astrArgs.end());
        std::vector<char *> apszArgv;
        for (const std::string &strArg : astrCmd) {
            apszArgv.push_back(const_cast<char *>(strArg.c_str()));
        }
        apszArgv.push_back(nullptr);

        posix_spawn_file_actions_t stActions;
        posix_spawn_file_actions_init(&stActions);
        posix_spawn_file_actions_addopen(&stActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&stActions, STDOUT_FILENO, strOutput.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&stActions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t stAttr;
        posix_spawnattr_init(&stAttr);
        if (bOwnGroup) {
            posix_spawnattr_setflags(&stAttr, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&stAttr, 0);
        }
        pid_t iPid = -1;
        int iErr = posix_spawnp(&iPid, apszArgv[0], &stActions, &stAttr, apszArgv.data(), environ);
        posix_spawnattr_destroy(&stAttr);
        posix_spawn_file_actions_destroy(&stActions);
        return iErr == 0 ? iPid : -1;
    }

    static bool Alive(pid_t iPid)
    {
        siginfo_t stInfo = {};
        return waitid(P_PID, (id_t)iPid, &stInfo, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               stInfo.si_pid == 0;
    }

    // Ends the server's process group (the server and any transfer child it forked), first
    // asking, then forcing. The server is reaped last, so that its pid, and with it the group's
    // id, cannot be reused while the group is signalled.
    static void EndGroup(pid_t &iPid)
    {
        if (iPid <= 0) {
            return;
        }
        (void)kill(-iPid, SIGTERM);
        for (int i = 0; i < 100; i++) {  // up to five seconds
            siginfo_t stInfo = {};
            if (waitid(P_PID, (id_t)iPid, &stInfo, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                stInfo.si_pid == iPid) {
                break;
            }
            struct timespec stPause = {0, 50 * 1000 * 1000};
            nanosleep(&stPause, nullptr);
        }
        (void)kill(-iPid, SIGKILL);
        int iStatus = 0;
        (void)waitpid(iPid, &iStatus, 0);
        iPid = -1;
    }

    static bool UdpPortTaken(int iPort)
    {
        int iFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_port = htons((uint16_t)iPort);
        inet_pton(AF_INET, SERVER_ADDR, &stAddr.sin_addr);
        bool bTaken = bind(iFd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0 &&
                      errno == EADDRINUSE;
        close(iFd);
        return bTaken;
    }

    static bool TcpPortOpen(int iPort)
    {
        int iFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_port = htons((uint16_t)iPort);
        inet_pton(AF_INET, SERVER_ADDR, &stAddr.sin_addr);
        bool bOpen = connect(iFd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) == 0;
        close(iFd);
        return bOpen;
    }

    std::string Fail(const std::string &strWhy)
    {
        Stop();
        return strWhy;
    }

    std::string m_strBase;
    std::string m_strServeDir;
    std::string m_strName;
    int m_iOrigNs = -1;
    bool m_bEntered = false;
    pid_t m_iTftpPid = -1;
    pid_t m_iFtpPid = -1;
    pid_t m_iHttpPid = -1;
};

// A test suite that shares one set of servers: started once for the suite by
// Derived::StartServers(NetnsServers &) (which returns an error text, empty on success) and
// stopped after it. Without root every test is skipped; when the servers did not start every
// test fails. A derived SetUp calls this SetUp first and returns when the test was skipped or
// failed.
template <typename Derived>
class NetnsSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0) {
            s_strSkip = "needs root: it makes a network namespace and runs servers on ports 69 and 21";
            return;
        }
        s_pstServers = new NetnsServers;
        s_strSetupError = Derived::StartServers(*s_pstServers);
        if (!s_strSetupError.empty()) {
            delete s_pstServers;
            s_pstServers = nullptr;
        }
    }

    static void TearDownTestSuite()
    {
        delete s_pstServers;
        s_pstServers = nullptr;
    }

    void SetUp() override
    {
        if (!s_strSkip.empty()) {
            GTEST_SKIP() << s_strSkip;
        }
        ASSERT_EQ("", s_strSetupError);
    }

    static inline std::string s_strSkip;
    static inline std::string s_strSetupError;
    static inline NetnsServers *s_pstServers = nullptr;
};

#endif
