// The register-level recovery of the NOR chip's write protection against a model of the SPI
// flash controller and its chips: what it prints, which commands reach the chip, the register
// accesses themselves, and whether the chip ends up writable.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "flash/update_recover.h"
#include "platform/spi_bus.h"
#include "tests/support/spi_model.h"

namespace {

using ChipId = std::array<uint8_t, 8>;

const ChipId WINBOND = {0xEF, 0x40, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00};
const ChipId GIGADEVICE = {0xC8, 0x40, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00};
const ChipId MACRONIX = {0xC2, 0x20, 0x18, 0xC2, 0x20, 0x18, 0xC2, 0x20};
const ChipId OTHER = {0x20, 0xBA, 0x18, 0x10, 0x44, 0x00, 0xAB, 0xCD};

const std::string W_LINE = "flash chip is W25Q128 BV/FV\n";
const std::string G_LINE = "flash chip is GD25Q128\n";
const std::string M_LINE = "flash chip is MX25L128XX\n";

std::string Reg(const char *pszName, const char *pszValue)
{
    return std::string("[update_recover] ") + pszName + " = " + pszValue + "\n";
}

// The device's wait counts would keep a faulty sequence polling for minutes; the tests wait
// at most these counts and put the device's back afterwards.
struct ScopedLimits {
    explicit ScopedLimits(SfcWaitLimits stLimits = {64, 64}) : stSaved(g_stSfcWaitLimits) { g_stSfcWaitLimits = stLimits; }
    ~ScopedLimits() { g_stSfcWaitLimits = stSaved; }
    SfcWaitLimits stSaved;
};

struct RecoverRun {
    int iResult;
    std::string strOut;
};

RecoverRun Recover()
{
    testing::internal::CaptureStdout();
    int iResult = update_recover();
    return {iResult, testing::internal::GetCapturedStdout()};
}

// The command words written, whatever the command: the program only ever uses these four, all
// on chip select 1.
std::set<std::string> CmdWords(const SpiModel &stModel)
{
    std::set<std::string> astrWords;
    for (const std::string &strAccess : stModel.Trace()) {
        if (strAccess.rfind("W CMD ", 0) == 0) {
            astrWords.insert(strAccess.substr(6));
        }
    }
    return astrWords;
}

size_t CountOf(const std::vector<std::string> &astrTrace, const std::string &strPrefix)
{
    size_t ulCount = 0;
    for (const std::string &strAccess : astrTrace) {
        ulCount += strAccess.rfind(strPrefix, 0) == 0 ? 1 : 0;
    }
    return ulCount;
}

struct ChipCase {
    const char *pszName;
    ChipId aucId;
    bool bMacronix;
    uint8_t ucSr1, ucSr2, ucSr3, ucScur;
    uint8_t ucStuck;         // status register 1 bits a write cannot change
    int iBusyAfterWrite;     // status reads the chip stays busy after each write
    int iResult;
    std::string strOut;
    std::vector<std::string> astrWrites;  // the commands that may change the chip, in order
    bool bWritable;
};

const ChipCase s_astChipCases[] = {
    // name, id, Macronix, SR1, SR2, SR3, SCUR, stuck, busy, result, output, writes, writable
    {"winbond_already_clear", WINBOND, false, 0x00, 0x02, 0x60, 0, 0, 0, 0,
     W_LINE + Reg("SPI_CMD_RDSR", "0x0") + Reg("SPI_CMD_RDSR2", "0x2") + Reg("SPI_CMD_RDSR3", "0x60") +
         "flash reg is unlock, nothing need to do\n",
     {}, true},
    {"gigadevice_bits_clear_on_first_write", GIGADEVICE, false, 0x1C, 0x00, 0x00, 0, 0, 0, 0,
     G_LINE + Reg("SPI_CMD_RDSR", "0x1c") + Reg("SPI_CMD_RDSR2", "0x0") + Reg("SPI_CMD_RDSR3", "0x0") +
         "try to unlock flash\nunlock success, no need to recover\n",
     {"06", "01 >00"}, true},
    // The write keeps the bits outside the block protection (0x80 stays).
    {"winbond_bits_stuck_wps_then_global_unlock", WINBOND, false, 0x9C, 0x00, 0x60, 0, 0x9C, 0, 0,
     W_LINE + Reg("SPI_CMD_RDSR", "0x9c") + Reg("SPI_CMD_RDSR2", "0x0") + Reg("SPI_CMD_RDSR3", "0x60") +
         "try to unlock flash\nunlock failed, try to recover enable wps\nglobal block unlock\n",
     {"06", "01 >80", "06", "11 >64", "06", "98"}, true},
    // The same on a chip that takes its time over each write: the ready waits ride it out.
    {"winbond_bits_stuck_slow_writes", WINBOND, false, 0x9C, 0x00, 0x60, 0, 0x9C, 3, 0,
     W_LINE + Reg("SPI_CMD_RDSR", "0x9c") + Reg("SPI_CMD_RDSR2", "0x0") + Reg("SPI_CMD_RDSR3", "0x60") +
         "try to unlock flash\nunlock failed, try to recover enable wps\nglobal block unlock\n",
     {"06", "01 >80", "06", "11 >64", "06", "98"}, true},
    {"macronix_bits_clear_on_first_write", MACRONIX, true, 0x3C, 0, 0, 0x00, 0, 0, 0,
     M_LINE + Reg("SPI_CMD_RDSR", "0x3c") + Reg("SPI_CMD_RDSCUR", "0x0") +
         "try to unlock flash\nunlock success, no need to recover\n",
     {"06", "01 >00"}, true},
    {"macronix_bits_stuck_wpsel_then_global_unlock", MACRONIX, true, 0x9C, 0, 0, 0x00, 0x9C, 0, 0,
     M_LINE + Reg("SPI_CMD_RDSR", "0x9c") + Reg("SPI_CMD_RDSCUR", "0x0") +
         "try to unlock flash\nunlock failed, try to recover and enable wpsel\nglobal block unlock\n",
     {"06", "01 >80", "06", "68", "06", "98"}, true},
    // In individual-block mode only the global unlock runs, silently.
    {"winbond_wps_selected", WINBOND, false, 0x1C, 0x00, 0x04, 0, 0, 0, 0,
     W_LINE + Reg("SPI_CMD_RDSR", "0x1c") + Reg("SPI_CMD_RDSR2", "0x0") + Reg("SPI_CMD_RDSR3", "0x4"),
     {"06", "98"}, true},
    {"macronix_wpsel_selected", MACRONIX, true, 0x00, 0, 0, 0x80, 0, 0, 0,
     M_LINE + Reg("SPI_CMD_RDSR", "0x0") + Reg("SPI_CMD_RDSCUR", "0x80"), {"06", "98"}, true},
    // Status register 3 reads 0xFB: with WPS set the byte is 0xFF, which goes out without a data
    // phase, so the chip ignores the write and the global unlock cannot lift the stuck bits.
    {"status_byte_ff_sent_without_data", GIGADEVICE, false, 0x9C, 0x00, 0xFB, 0, 0x9C, 0, 0,
     G_LINE + Reg("SPI_CMD_RDSR", "0x9c") + Reg("SPI_CMD_RDSR2", "0x0") + Reg("SPI_CMD_RDSR3", "0xfb") +
         "try to unlock flash\nunlock failed, try to recover enable wps\nglobal block unlock\n",
     {"06", "01 >80", "06", "11 (ignored: no data)", "06", "98"}, false},
    {"unknown_chip", OTHER, false, 0x9C, 0x00, 0x00, 0, 0, 0, 1,
     "chip not match W25Q128 BV/FV or GD25Q128, ids =0x200xba0x180x100x440x000xab0xcd\n", {}, false},
};

// Each scenario with a controller that finishes at once and with one that takes a few polls
// for every command: the outcome is the same.
TEST(UpdateRecover, ChipScenarios)
{
    ScopedLimits stLimits;
    for (int iCmdPolls : {0, 3}) {
        for (const ChipCase &stCase : s_astChipCases) {
            SCOPED_TRACE(std::string(stCase.pszName) + (iCmdPolls != 0 ? " (slow controller)" : ""));
            SpiModel stChip(stCase.aucId, stCase.bMacronix);
            stChip.iCmdBusyPolls = iCmdPolls;
            stChip.ucSr1 = stCase.ucSr1;
            stChip.ucSr2 = stCase.ucSr2;
            stChip.ucSr3 = stCase.ucSr3;
            stChip.ucScur = stCase.ucScur;
            stChip.ucStuckSr1 = stCase.ucStuck;
            stChip.iChipBusyReads = stCase.iBusyAfterWrite;

            RecoverRun stRun = Recover();
            EXPECT_EQ(stCase.iResult, stRun.iResult);
            EXPECT_EQ(stCase.strOut, stRun.strOut);
            EXPECT_EQ(stCase.astrWrites, stChip.WriteCommands());
            EXPECT_EQ(stCase.bWritable, stChip.Writable());
            const std::set<std::string> astrAllowed = {"0x3", "0x83", "0x183", "0xf83"};
            const std::set<std::string> astrWords = CmdWords(stChip);
            EXPECT_TRUE(std::includes(astrAllowed.begin(), astrAllowed.end(), astrWords.begin(), astrWords.end()));
            EXPECT_EQ(0u, CountOf(stChip.Trace(), "W GLOBAL")) << "GLOBAL is written only when its bit 1 reads 1";
            EXPECT_EQ(0u, stChip.UnknownRegisters());
        }
    }
}

// An unknown chip is left alone: after the identification nothing reaches it.
TEST(UpdateRecover, UnknownChipIsNeitherReadNorWrittenAfterItsIdentification)
{
    ScopedLimits stLimits;
    SpiModel stChip(OTHER, false);
    EXPECT_EQ(1, Recover().iResult);
    EXPECT_EQ(stChip.Commands(), (std::vector<std::string>{"05 <00", "9f <20ba18104400abcd"}));
}

bool HasRun(const std::vector<std::string> &astrTrace, const std::vector<std::string> &astrRun, size_t *pulFrom)
{
    for (size_t i = *pulFrom; i + astrRun.size() <= astrTrace.size(); i++) {
        if (std::equal(astrRun.begin(), astrRun.end(), astrTrace.begin() + (long)i)) {
            *pulFrom = i + astrRun.size();
            return true;
        }
    }
    return false;
}

// With bit 1 of GLOBAL reading 1, each write command clears it first, before its data,
// instruction and command words; the write enable before it is not a write command.
TEST(UpdateRecover, GlobalBit1IsClearedBeforeEveryWriteCommand)
{
    ScopedLimits stLimits;
    SpiModel stChip(WINBOND, false);
    stChip.ucSr1 = 0x9C;
    stChip.ucSr3 = 0x60;
    stChip.ucStuckSr1 = 0x9C;
    stChip.bGlobalBit1 = true;
    EXPECT_EQ(0, Recover().iResult);

    const std::vector<std::vector<std::string>> aastrWrites = {
        {"R GLOBAL 0x2", "W GLOBAL 0xfffffffd", "W DATA 0x80", "W INSTR 0x1", "W CMD 0x83"},
        {"R GLOBAL 0xffffffff", "W GLOBAL 0xfffffffd", "W DATA 0x64", "W INSTR 0x11", "W CMD 0x83"},
        {"R GLOBAL 0xffffffff", "W GLOBAL 0xfffffffd", "W INSTR 0x98", "W CMD 0x3"},
    };
    size_t ulFrom = 0;
    for (const auto &astrRun : aastrWrites) {
        EXPECT_TRUE(HasRun(stChip.Trace(), astrRun, &ulFrom)) << astrRun[2];
    }
    EXPECT_EQ(3u, CountOf(stChip.Trace(), "W GLOBAL"));
    EXPECT_TRUE(stChip.Writable());
}

// The waits end after their counts, silently, and the sequence goes on. A controller that never
// finishes reads each command register CmdDone + 1 times and leaves no identification; a chip
// that stays busy is polled Ready - 1 times before each command and ignores the identification.
TEST(UpdateRecover, WaitsEndAfterTheirCounts)
{
    ScopedLimits stLimits({3, 5});
    {
        SpiModel stChip(WINBOND, false);
        stChip.iCmdBusyPolls = -1;
        RecoverRun stRun = Recover();
        EXPECT_EQ(1, stRun.iResult);
        EXPECT_EQ("chip not match W25Q128 BV/FV or GD25Q128, ids =0x000x000x000x000x000x000x000x00\n", stRun.strOut);
        // One status read (its stale data reads idle), then the identification: 4 polls each.
        EXPECT_EQ(8u, CountOf(stChip.Trace(), "R CMD"));
        EXPECT_TRUE(stChip.Commands().empty());
    }
    {
        SpiModel stChip(WINBOND, false);
        stChip.iChipBusyReads = -1;
        RecoverRun stRun = Recover();
        EXPECT_EQ(1, stRun.iResult);
        EXPECT_EQ("chip not match W25Q128 BV/FV or GD25Q128, ids =0xff0xff0xff0xff0xff0xff0xff0xff\n", stRun.strOut);
        EXPECT_EQ(stChip.Commands(),
                  (std::vector<std::string>{"05 <01", "05 <01", "05 <01", "05 <01", "9f (ignored: busy)"}));
    }
}

// A bus that fails stops the recovery at once: one line from the bus, no further access, 1.
// With the device's own wait counts, a failure read as a busy controller would poll for ever.
TEST(UpdateRecover, FailedRegisterAccessStopsAtOnce)
{
    {
        SpiModel stChip(WINBOND, false);
        stChip.iFailAtAccess = 0;
        RecoverRun stRun = Recover();
        EXPECT_EQ(1, stRun.iResult);
        EXPECT_EQ("mem dev Open Failed\n", stRun.strOut);
        EXPECT_EQ(1u, stChip.Accesses());
    }

    // Half-way: the data word of the status write is refused.
    ScopedLimits stLimits;
    size_t ulDataWrite = 0;
    {
        SpiModel stChip(WINBOND, false);
        stChip.ucSr1 = 0x1C;
        ASSERT_EQ(0, Recover().iResult);
        const std::vector<std::string> &astrTrace = stChip.Trace();
        ulDataWrite = (size_t)(std::find(astrTrace.begin(), astrTrace.end(), "W DATA 0x0") - astrTrace.begin());
        ASSERT_LT(ulDataWrite, astrTrace.size());
    }
    SpiModel stChip(WINBOND, false);
    stChip.ucSr1 = 0x1C;
    stChip.iFailAtAccess = (int)ulDataWrite;
    RecoverRun stRun = Recover();
    EXPECT_EQ(1, stRun.iResult);
    EXPECT_EQ(W_LINE + Reg("SPI_CMD_RDSR", "0x1c") + Reg("SPI_CMD_RDSR2", "0x0") + Reg("SPI_CMD_RDSR3", "0x0") +
                  "try to unlock flash\nmem dev Open Failed\n",
              stRun.strOut);
    EXPECT_EQ(ulDataWrite + 1, stChip.Accesses());
    EXPECT_EQ("W DATA refused", stChip.Trace().back());
    EXPECT_EQ(0x1C, stChip.ucSr1);

    // The next recovery starts afresh.
    stChip.iFailAtAccess = -1;
    EXPECT_EQ(0, Recover().iResult);
    EXPECT_EQ(0x00, stChip.ucSr1);
}

// Without a model the library's own bus is in use, which has no registers to offer.
TEST(UpdateRecover, LibraryBusIsUnavailable)
{
    ASSERT_EQ(&g_stUnavailableSpiBus, g_pstSpiBus);
    RecoverRun stRun = Recover();
    EXPECT_EQ(1, stRun.iResult);
    EXPECT_EQ("SPI flash register access is not available in this build\n", stRun.strOut);
}

}  // namespace
