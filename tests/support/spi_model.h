// A model of the SoC's SPI flash controller and of the NOR chip on its chip select 1. While a
// SpiModel lives it is the SPI bus (platform/spi_bus.h); it records every register access.
//
// The controller: SFC_REG_INSTR holds the opcode and SFC_REG_DATA (16 words) the bytes to send
// or those received. Writing SFC_REG_CMD with bit 0 set starts a command, decoded from the word
// as the hardware does: chip select (bit 1), data phase (bit 7), direction (bit 8, read) and
// byte count (bits 9-14, minus 1). The command takes effect when the controller finishes it,
// which a read of SFC_REG_CMD sees as bit 0 gone: after iCmdBusyPolls reads showing it busy, or
// never. SFC_REG_GLOBAL keeps what is written, with bit 1 read as 1 while bGlobalBit1 is set.
// Any other address is an unknown register (counted).
//
// The chip (answering only chip select 1) follows the three supported parts: RDID gives the
// eight identification bytes; RDSR gives status register 1 with the write-enable latch in bit 1
// and busy in bit 0; RDSR2/RDSR3/WRSR3 on Winbond and GigaDevice parts, RDSCUR/WPSEL on the
// Macronix part; anything else is unknown to it and reads 0xFF. A write command (WRSR, WRSR3,
// WPSEL, GBULK) needs the latch set by WREN, else the chip ignores it; one that takes clears the
// latch and keeps the chip busy for iChipBusyReads status reads. A status write without its
// data byte is ignored. While busy the chip ignores everything but RDSR. Bits of status
// register 1 in ucStuckSr1 do not change on a write (the write-protect pin holds them).
// The chip is writable when, in individual-block protection mode (WPS / WPSEL set), its block
// locks are lifted, and otherwise when its block-protect bits 2-5 are all 0.
#ifndef UPDATE_TESTS_SPI_MODEL_H
#define UPDATE_TESTS_SPI_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "platform/spi_bus.h"

class SpiModel {
public:
    SpiModel(const std::array<uint8_t, 8> &aucId, bool bMacronix);
    ~SpiModel();
    SpiModel(const SpiModel &) = delete;
    SpiModel &operator=(const SpiModel &) = delete;

    // The chip, set before a run and looked at after it.
    uint8_t ucSr1 = 0;           // bits 2-7; the latch and busy bits are the model's
    uint8_t ucSr2 = 0;
    uint8_t ucSr3 = 0;           // bit 2: WPS
    uint8_t ucScur = 0;          // bit 7: WPSEL
    uint8_t ucStuckSr1 = 0;      // bits of status register 1 that a write cannot change
    bool bBlocksLocked = true;   // the individual block locks; a global unlock lifts them
    int iChipBusyReads = 0;      // after each write that takes; -1: busy for ever
    // The controller.
    bool bGlobalBit1 = false;
    int iCmdBusyPolls = 0;       // -1: no command ever finishes
    // The bus: this access (0 is the first) and every later one fail, printing strFailLine.
    int iFailAtAccess = -1;
    std::string strFailLine = "mem dev Open Failed";

    bool Writable() const;
    bool WriteEnabled() const { return m_bWel; }
    // Register accesses in order: "W INSTR 0x9f", "W CMD 0xf83", "R CMD 0x0", "R DATA+4 0x0",
    // "W GLOBAL 0xfffffffd", "R CMD refused".
    const std::vector<std::string> &Trace() const { return m_astrTrace; }
    // The commands the chip saw, as "9f <ef40180000000000" (bytes read), "01 >80" (byte sent),
    // "06", with " (ignored: ...)" when the chip did not act on one and "cs0 ..." for a command
    // sent with the other chip select.
    const std::vector<std::string> &Commands() const { return m_astrCommands; }
    // The same without the read commands: what may have changed the chip.
    std::vector<std::string> WriteCommands() const;
    size_t Accesses() const { return m_ulAccesses; }
    size_t UnknownRegisters() const { return m_ulUnknown; }

    // The bus table's entry points.
    int Read(uint32_t ulAddr, uint32_t *pulValue);
    int Write(uint32_t ulAddr, uint32_t ulValue);

private:
    bool Refuse(const char *pszDir, uint32_t ulAddr);
    void Execute(uint32_t ulWord);
    void ReadCommand(uint8_t ucOpcode, uint32_t ulCount, std::string *pstrNote);
    void WriteCommand(uint8_t ucOpcode, bool bData, std::string *pstrNote);
    uint8_t StatusRead();

    std::array<uint8_t, 8> m_aucId;
    bool m_bMacronix;
    bool m_bWel = false;
    int m_iChipBusyLeft = 0;
    uint32_t m_ulGlobal = 0;
    uint32_t m_ulInstr = 0;
    uint32_t m_aulData[16] = {};
    uint32_t m_ulCmd = 0;
    bool m_bPending = false;
    int m_iPollsLeft = 0;
    size_t m_ulAccesses = 0;
    size_t m_ulUnknown = 0;
    std::vector<std::string> m_astrTrace;
    std::vector<std::string> m_astrCommands;
    const SpiBus *m_pstSaved;
};

#endif
