// Register-level recovery of the NOR chip's write protection, for when the device kernel
// refuses to recover it: the SoC's SPI flash controller is driven directly through its
// registers (platform/spi_bus.h) to identify the chip by its JEDEC identification, print its
// status registers and lift its write protection. Everything here prints on standard output
// only, one flushed line at a time, never into the log.
//
// Register access that fails stops the recovery at once: the first failed access (already
// reported by the bus) is remembered, no further access is made, every wait returns at once,
// and update_recover returns 1.
#ifndef UPDATE_FLASH_UPDATE_RECOVER_H
#define UPDATE_FLASH_UPDATE_RECOVER_H

#include <stdint.h>

// Controller registers (physical addresses, 32 bits each).
#define SFC_REG_GLOBAL 0x10010100u  // global configuration; bit 1 is checked before write commands
#define SFC_REG_CMD 0x10010300u     // command configuration; bit 0 starts, reads 1 until done
#define SFC_REG_INSTR 0x10010308u   // the command's opcode
#define SFC_REG_DATA 0x10010400u    // data buffer; the first byte received is the low byte

// Command configuration word.
#define SFC_CMD_START 0x1u
#define SFC_CMD_CS_SHIFT 1
#define SFC_CMD_DATA 0x80u          // a data phase follows the opcode
#define SFC_CMD_READ 0x100u         // data from the chip into the data buffer
#define SFC_CMD_COUNT_SHIFT 9       // data bytes minus 1, 6 bits
#define SFC_CMD_MAX_BYTES 64u
// Written to SFC_REG_GLOBAL before a write command whenever its bit 1 reads 1.
#define SFC_GLOBAL_BIT1 0x2u
#define SFC_GLOBAL_CLEAR_BIT1 0xFFFFFFFDu

// Flash opcodes.
#define SPI_CMD_WREN 0x06    // write enable, before every write command
#define SPI_CMD_RDSR 0x05    // status register 1: bit 0 busy, bits 2-5 block protection
#define SPI_CMD_RDSR2 0x35   // status register 2 (Winbond, GigaDevice)
#define SPI_CMD_RDSR3 0x15   // status register 3 (Winbond, GigaDevice): bit 2 WPS
#define SPI_CMD_RDSCUR 0x2B  // security register (Macronix): bit 7 WPSEL
#define SPI_CMD_WRSR 0x01    // write status register 1
#define SPI_CMD_WRSR3 0x11   // write status register 3
#define SPI_CMD_WPSEL 0x68   // select individual-block protection (Macronix)
#define SPI_CMD_GBULK 0x98   // global block unlock
#define SPI_CMD_RDID 0x9F    // JEDEC identification, 8 bytes read

#define SPI_SR1_BUSY 0x01u
#define SPI_SR1_BP_MASK 0x3Cu
#define SPI_SR1_KEEP_MASK 0xC3u
#define SPI_SR3_WPS 0x04u
#define SPI_SCUR_WPSEL 0x80u
// A write command whose data byte is this value runs without a data phase.
#define SFC_NO_DATA 0xFFu

#define SFC_ID_LEN 8u

// The chip select the NOR chip answers on; bit 0 of it goes into every command word.
extern const uint32_t g_ulSfcChipSelect;

// How long the waits poll: SFC_WaitCmdDone reads the command register at most ulCmdDone + 1
// times, SFC_WaitReady reads status register 1 at most ulReady - 1 times. Tests make them small.
struct SfcWaitLimits {
    uint32_t ulCmdDone;
    uint32_t ulReady;
};
extern SfcWaitLimits g_stSfcWaitLimits;  // 0x10000000 each

// One register access through the bus. 0; 1 when this access or an earlier one failed (no
// access is made once one has failed).
int FUNC_RegWrite(uint32_t ulAddr, uint32_t ulValue);
int FUNC_RegRead(uint32_t ulAddr, uint32_t *pulValue);
// Forgets an earlier failed access; update_recover starts with it.
void SFC_ResetAccess(void);
// Non-zero once an access failed since the last reset.
int SFC_AccessFailed(void);

// Waits until the controller has finished its command; the end of the count is silent.
void SFC_WaitCmdDone(void);
// Runs a one-byte read command and returns the byte (meaningless once an access failed).
uint8_t SFC_ReadStatus(uint8_t ucOpcode);
// 0 when the chip is idle; 1 after the time-out or a failed access.
int SFC_WaitReady(void);
// Sets the chip's write-enable latch; always 0.
int SFC_WriteEnable(void);
// Runs a write command with one data byte, or without data when the byte is SFC_NO_DATA.
void SFC_WriteCmd(uint8_t ucOpcode, uint8_t ucData);
// Reads the first eight identification bytes into aucId and returns it.
uint8_t *SFC_ReadId(uint8_t aucId[SFC_ID_LEN]);
// 0 when the chip is one of the three supported ones (its line printed; *pulMacronix set to 1
// for the Macronix chip, left alone otherwise); 1 when it is none of them (the identification
// printed) or the identification could not be read.
int SFC_CheckChip(uint32_t *pulMacronix);

// Identifies the chip, prints its status registers and lifts its write protection. 0 after
// any of its unlock ends; 1 when the chip is not recognised or register access failed.
int update_recover(void);

#endif
