// The MTD housekeeping of a pass: the NOR unlock and recovery against the flash model, with the
// requests recorded at the MTD seam and one timeline of the commands, the pause and the register
// accesses around the register-level recovery; and the stop of the jffs2 collectors from
// /proc/mtd fixtures.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "flash/board.h"
#include "flash/mtd_misc.h"
#include "platform/mtd.h"
#include "platform/spi_bus.h"
#include "platform/sysctl.h"
#include "tests/support/flash_model.h"
#include "tests/support/log_capture.h"
#include "tests/support/runner_double.h"
#include "tests/support/spi_model.h"
#include "tests/support/sysctl_double.h"
#include "tests/support/temp_root.h"

namespace {

// ---- Recorders in front of the doubles --------------------------------------------------------

std::string Hex(unsigned long ulValue)
{
    char szBuf[24];
    snprintf(szBuf, sizeof(szBuf), "0x%lx", ulValue);
    return szBuf;
}

// Every open, close and device request on the MTD seam, with the bytes of each request's
// argument that the program sends (all but MEMGETINFO, whose record the kernel fills).
std::vector<std::string> s_astrSeam;
const MtdOps *s_pstSeamInner = nullptr;

int SeamOpen(const char *pszPath, int iFlags, mode_t uMode)
{
    std::string strPath = strcmp(pszPath, g_pstPaths->pszMtd0) == 0 ? "mtd0" : pszPath;
    s_astrSeam.push_back("open " + strPath + ((iFlags & O_ACCMODE) == O_RDWR ? " rw" : " not rw"));
    return s_pstSeamInner->pfnOpen(pszPath, iFlags, uMode);
}

int SeamClose(int iFd)
{
    s_astrSeam.push_back("close");
    return s_pstSeamInner->pfnClose(iFd);
}

int SeamIoctl(int iFd, unsigned long ulRequest, void *pArg)
{
    std::string strCall = "ioctl " + Hex(ulRequest);
    if (ulRequest != MEMGETINFO) {
        strCall += " ";
        for (unsigned i = 0; i < _IOC_SIZE(ulRequest); i++) {
            char szByte[4];
            snprintf(szByte, sizeof(szByte), "%02x", static_cast<const uint8_t *>(pArg)[i]);
            strCall += szByte;
        }
    }
    s_astrSeam.push_back(strCall);
    return s_pstSeamInner->pfnIoctl(iFd, ulRequest, pArg);
}

class SeamRecorder {
public:
    SeamRecorder() : m_stOps(*g_pstMtdOps)
    {
        s_astrSeam.clear();
        s_pstSeamInner = g_pstMtdOps;
        m_stOps.pfnOpen = SeamOpen;
        m_stOps.pfnClose = SeamClose;
        m_stOps.pfnIoctl = SeamIoctl;
        g_pstMtdOps = &m_stOps;
    }
    ~SeamRecorder() { g_pstMtdOps = s_pstSeamInner; }

private:
    MtdOps m_stOps;
};

// The shell commands, the pauses and the register accesses (one "registers" entry for each run
// of accesses), in the order they happened.
std::vector<std::string> s_astrTimeline;
const ProcOps *s_pstProcInner = nullptr;
const SysCtl *s_pstSysInner = nullptr;
const SpiBus *s_pstBusInner = nullptr;

int TimedSystem(const char *pszCmd)
{
    s_astrTimeline.push_back(pszCmd);
    return s_pstProcInner->pfnSystem(pszCmd);
}

int TimedExecArgv(char *const argv[], const ExecRedirect *pstRedirect)
{
    s_astrTimeline.push_back(std::string("exec ") + argv[0]);
    return s_pstProcInner->pfnExecArgv(argv, pstRedirect);
}

int TimedUsleep(unsigned long ulMicroseconds)
{
    s_astrTimeline.push_back("usleep " + std::to_string(ulMicroseconds));
    return s_pstSysInner->pfnUsleep(ulMicroseconds);
}

void NoteRegisters()
{
    if (s_astrTimeline.empty() || s_astrTimeline.back() != "registers") {
        s_astrTimeline.push_back("registers");
    }
}

int TimedRead(uint32_t ulAddr, uint32_t *pulValue)
{
    NoteRegisters();
    return s_pstBusInner->pfnRead(ulAddr, pulValue);
}

int TimedWrite(uint32_t ulAddr, uint32_t ulValue)
{
    NoteRegisters();
    return s_pstBusInner->pfnWrite(ulAddr, ulValue);
}

const ProcOps s_stTimedProc = {TimedSystem, TimedExecArgv};
const SpiBus s_stTimedBus = {TimedRead, TimedWrite};

class Timeline {
public:
    Timeline() : m_stSys(*g_pstSysCtl)
    {
        s_astrTimeline.clear();
        s_pstProcInner = g_pstProcOps;
        s_pstSysInner = g_pstSysCtl;
        s_pstBusInner = g_pstSpiBus;
        m_stSys.pfnUsleep = TimedUsleep;
        g_pstProcOps = &s_stTimedProc;
        g_pstSysCtl = &m_stSys;
        g_pstSpiBus = &s_stTimedBus;
    }
    ~Timeline()
    {
        g_pstProcOps = s_pstProcInner;
        g_pstSysCtl = s_pstSysInner;
        g_pstSpiBus = s_pstBusInner;
    }

private:
    SysCtl m_stSys;
};

class BoardScope {
public:
    explicit BoardScope(uint32_t ulKey) : m_pstSaved(g_pstBoard)
    {
        if (UPDATE_InitBoardDescByKey(ulKey, &g_pstBoard) != 0) {
            ADD_FAILURE() << "no board of key " << ulKey;
        }
    }
    ~BoardScope() { g_pstBoard = m_pstSaved; }

private:
    BoardDesc *m_pstSaved;
};

// The log's messages without their prefixes, one per line.
std::vector<std::string> LogMessages(const LogCapture &stLog)
{
    std::vector<std::string> astrMessages;
    std::string strText = stLog.Text();
    for (size_t ulPos = 0; ulPos < strText.size();) {
        size_t ulEnd = strText.find('\n', ulPos);
        std::string strLine = strText.substr(ulPos, ulEnd - ulPos);
        astrMessages.push_back(strLine.substr(strLine.find(']') + 1));
        ulPos = ulEnd == std::string::npos ? strText.size() : ulEnd + 1;
    }
    return astrMessages;
}

std::string Err(int iErrno) { return strerror(iErrno); }

std::string Killall(const std::string &strArgs) { return std::string(g_pstPaths->pszKillall) + " " + strArgs; }

// A simulated NOR board's chip of four locked 64 KiB blocks, an SPI chip the register-level
// recovery does not know, and the recorders.
struct NorRig {
    explicit NorRig(uint32_t ulKey) : stBoard(ulKey), stChip(FlashKind::Nor, g_pstPaths->pszMtd0, "DDDD", 0x10000)
    {
        stChip.LockAll();
    }
    TempRoot stRoot;
    SysCtlDouble stSys;
    RunnerDouble stRunner;
    LogCapture stLog;
    BoardScope stBoard;
    FlashModel stChip;
    SeamRecorder stSeam;
    SpiModel stSpi{{0x20, 0xBA, 0x18, 0, 0, 0, 0, 0}, false};
    Timeline stTimeline;
};

const char UNKNOWN_CHIP_LINE[] = "chip not match W25Q128 BV/FV or GD25Q128, ids =0x200xba0x180x000x000x000x000x00\n";

// ---- Unlock and recovery -----------------------------------------------------------------------

struct UnlockVariant {
    const char *pszName;
    std::function<void(FlashModel &)> pfnFault;
    std::string strMessage;  // log and console
    std::vector<std::string> astrSeam;
    bool bUnlocked;
};

struct RecoverVariant {
    const char *pszName;
    int iErrno;  // of the recovery request; 0: the kernel recovers
    std::vector<std::string> astrLog;  // log only
    bool bUserRecover;
};

// The pass's order: unlock, then recovery, with errno left at ENOENT in between, which the
// kernel's success message then shows.
TEST(MtdUnlockRecover, BoardKindUnlockAndRecoveryTable)
{
    const std::vector<std::string> astrInfoOnly = {"open mtd0 rw", "ioctl 0x80204d01", "close"};
    // MEMUNLOCK's argument: start 0, then the chip's 0x40000 bytes, little-endian words.
    const std::vector<std::string> astrUnlock = {"open mtd0 rw", "ioctl 0x80204d01",
                                                 "ioctl 0x40084d06 0000000000000400", "close"};
    const UnlockVariant astUnlock[] = {
        {"info_fails", [](FlashModel &f) { f.FailGetInfo(EIO); }, "failed to get mtd info, error " + Err(EIO),
         astrInfoOnly, false},
        {"unlock_fails", [](FlashModel &f) { f.FailUnlock(EROFS); }, "failed to unlock flash, error " + Err(EROFS),
         astrUnlock, false},
        {"unlocks", [](FlashModel &) {}, "unlock flash success!", astrUnlock, true},
    };
    const RecoverVariant astRecover[] = {
        {"accepted", 0, {"succeed to recover flash from kernel error " + Err(ENOENT) + "!"}, false},
        {"refused", ENOTTY,
         {"failed to recover flash from kernel, try user recover error " + Err(ENOTTY) + "!",
          "Failed to recover flash from update"},
         true},
    };
    // The recovery request: 'M' 27 written, two zero words.
    const std::vector<std::string> astrRecoverSeam = {"open mtd0 rw", "ioctl 0x40084d1b 0000000000000000", "close"};

    for (uint32_t ulKey : {3u, 0u}) {
        bool bNor = ulKey == 3;
        for (const UnlockVariant &stUnlock : astUnlock) {
            for (const RecoverVariant &stRecover : astRecover) {
                SCOPED_TRACE(std::string(bNor ? "nor/" : "nand/") + stUnlock.pszName + "/" + stRecover.pszName);
                NorRig stRig(ulKey);
                stUnlock.pfnFault(stRig.stChip);
                stRig.stChip.SetRecoverErrno(stRecover.iErrno);

                testing::internal::CaptureStdout();
                UPDATE_UnlockMtd0();
                errno = ENOENT;
                UPDATE_RecoverFlash();
                std::string strConsole = testing::internal::GetCapturedStdout();

                if (!bNor) {
                    // Nothing is opened, run, printed or logged on a NAND board.
                    EXPECT_EQ("", strConsole);
                    EXPECT_EQ("", stRig.stLog.Text());
                    EXPECT_TRUE(s_astrSeam.empty());
                    EXPECT_TRUE(s_astrTimeline.empty());
                    EXPECT_TRUE(stRig.stChip.IsLocked(0));
                    continue;
                }
                std::vector<std::string> astrLog = {stUnlock.strMessage};
                astrLog.insert(astrLog.end(), stRecover.astrLog.begin(), stRecover.astrLog.end());
                EXPECT_EQ(astrLog, LogMessages(stRig.stLog));
                // The unlock message on the console; of the recovery only the chip's own line.
                EXPECT_EQ(stUnlock.strMessage + "\n" + (stRecover.bUserRecover ? UNKNOWN_CHIP_LINE : ""), strConsole);

                std::vector<std::string> astrSeam = stUnlock.astrSeam;
                astrSeam.insert(astrSeam.end(), astrRecoverSeam.begin(), astrRecoverSeam.end());
                EXPECT_EQ(astrSeam, s_astrSeam);
                EXPECT_EQ(!stUnlock.bUnlocked, stRig.stChip.IsLocked(3));

                std::vector<std::string> astrTimeline;
                if (stRecover.bUserRecover) {
                    astrTimeline = {Killall("-19 guiagent"), Killall("-19 core"), "usleep 1500000", "registers",
                                    Killall("-18 core"), Killall("-18 guiagent")};
                }
                EXPECT_EQ(astrTimeline, s_astrTimeline);
            }
        }
    }
}

// A chip device that cannot be opened: the unlock says so on the console too, the recovery only
// in the log; neither sends a request nor runs anything.
TEST(MtdUnlockRecover, UnopenableChipDevice)
{
    NorRig stRig(3);
    stRig.stChip.FailOpen(EACCES);
    testing::internal::CaptureStdout();
    UPDATE_UnlockMtd0();
    UPDATE_RecoverFlash();
    std::string strConsole = testing::internal::GetCapturedStdout();

    std::string strMessage = std::string("failed to open ") + g_pstPaths->pszMtd0 + ", error " + Err(EACCES) + "!";
    EXPECT_EQ(strMessage + "\n", strConsole);
    EXPECT_EQ((std::vector<std::string>{strMessage, strMessage}), LogMessages(stRig.stLog));
    EXPECT_EQ((std::vector<std::string>{"open mtd0 rw", "open mtd0 rw"}), s_astrSeam);
    EXPECT_TRUE(s_astrTimeline.empty());
    EXPECT_EQ(0u, stRig.stChip.RecoverCalls());
}

// The applications are continued after a recovery whose register access failed at once, as
// in a build without the device's registers.
TEST(MtdUnlockRecover, AppsContinueWhenRegisterAccessIsUnavailable)
{
    NorRig stRig(3);
    stRig.stChip.SetRecoverErrno(ENOTTY);
    stRig.stSpi.iFailAtAccess = 0;
    testing::internal::CaptureStdout();
    UPDATE_RecoverFlash();
    EXPECT_EQ("mem dev Open Failed\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(1u, stRig.stSpi.Accesses());
    EXPECT_EQ((std::vector<std::string>{Killall("-19 guiagent"), Killall("-19 core"), "usleep 1500000", "registers",
                                        Killall("-18 core"), Killall("-18 guiagent")}),
              s_astrTimeline);
    EXPECT_EQ("Failed to recover flash from update", LogMessages(stRig.stLog).back());
}

// ---- jffs2 garbage collectors ------------------------------------------------------------------

const char PROC_MTD_NOR[] =
    "dev:    size   erasesize  name\n"
    "mtd0: 02000000 00010000 \"chip\"\n"
    "mtd1: 00060000 00010000 \"uboot\"\n"
    "mtd2: 00010000 00010000 \"env\"\n"
    "mtd3: 001d0000 00010000 \"config\"\n"
    "mtd4: 00300000 00010000 \"kernel\"\n"
    "mtd5: 00e40000 00010000 \"program\"\n"
    "mtd6: 00200000 00010000 \"ActiveX\"\n"
    "mtd7: 00010000 00010000 \"backenv\"\n";

struct GcCase {
    const char *pszName;
    const char *pszProcMtd;  // null: no /proc/mtd
    int iCount;
    std::string strFirstMessage;  // empty: the kill messages alone
};

const GcCase s_astGcCases[] = {
    // name                   /proc/mtd                       count first message
    {"heading_and_eight",     PROC_MTD_NOR,                   8,    ""},
    {"heading_only",          "dev:    size   erasesize  name\n", 0, ""},
    {"last_line_unended",     "mtd0: 02000000 00010000 \"chip\"\nmtd1: 00060000 00010000 \"uboot\"", 2, ""},
    {"missing",               nullptr,                        0,    "Failed to open " + Err(ENOENT)},
};

TEST(KillJffs2Gc, OneKillPerPartitionOfProcMtd)
{
    for (const GcCase &stCase : s_astGcCases) {
        SCOPED_TRACE(stCase.pszName);
        TempRoot stRoot;
        if (stCase.pszProcMtd != nullptr) {
            stRoot.WriteFile("/proc/mtd", stCase.pszProcMtd);
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(stCase.iCount, UPDATE_CountMtd());
        testing::internal::GetCapturedStdout();

        RunnerDouble stRunner;
        LogCapture stLog;
        testing::internal::CaptureStdout();
        UPDATE_KillJffs2Gc();
        std::string strConsole = testing::internal::GetCapturedStdout();

        std::vector<std::string> astrCommands;
        std::vector<std::string> astrMessages;
        if (!stCase.strFirstMessage.empty()) {
            astrMessages.push_back(stCase.strFirstMessage);
        }
        for (int i = 0; i < stCase.iCount; i++) {
            astrCommands.push_back(Killall("-9 jffs2_gcd_mtd" + std::to_string(i)));
            astrMessages.push_back("kill cmd " + astrCommands.back());
        }
        EXPECT_EQ(astrCommands, stRunner.Lines());
        EXPECT_EQ(astrMessages, LogMessages(stLog));
        std::string strExpected;
        for (const std::string &strMessage : astrMessages) {
            strExpected += strMessage + "\n";
        }
        EXPECT_EQ(strExpected, strConsole);
    }
}

TEST(MtdMiscCommands, DeviceDefaultsGiveTheDevicesOwnCommands)
{
    ASSERT_EQ(g_pstPaths, &g_stDefaultPaths);
    char szCmd[512];
    UPDATE_BuildKillJffs2GcCmd(szCmd, sizeof(szCmd), 7);
    EXPECT_STREQ(szCmd, "killall -9 jffs2_gcd_mtd7");
    UPDATE_BuildSignalAppCmd(szCmd, sizeof(szCmd), MTD_SIG_STOP, "guiagent");
    EXPECT_STREQ(szCmd, "killall -19 guiagent");
    UPDATE_BuildSignalAppCmd(szCmd, sizeof(szCmd), MTD_SIG_CONT, "core");
    EXPECT_STREQ(szCmd, "killall -18 core");
}

}  // namespace
