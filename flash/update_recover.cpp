#include "flash/update_recover.h"

#include <stdio.h>

#include "platform/spi_bus.h"

const uint32_t g_ulSfcChipSelect = 1;

SfcWaitLimits g_stSfcWaitLimits = {0x10000000u, 0x10000000u};

namespace {

// Set by the first failed access of a recovery. Only the worker thread recovers flash, once at
// a time, so a plain flag serves.
bool s_bAccessFailed = false;

struct SfcChip {
    uint8_t aucId[3];  // manufacturer, memory type, capacity
    const char *pszMessage;
    uint32_t ulMacronix;
};

// Matched in this order on the first three identification bytes.
const SfcChip s_astChips[] = {
    {{0xEF, 0x40, 0x18}, "flash chip is W25Q128 BV/FV", 0},
    {{0xC8, 0x40, 0x18}, "flash chip is GD25Q128", 0},
    {{0xC2, 0x20, 0x18}, "flash chip is MX25L128XX", 1},
};

// The command word for the chip select: start, optionally a data phase of ulBytes bytes in
// either direction.
uint32_t CmdWord(bool bData, bool bRead, uint32_t ulBytes)
{
    uint32_t ulWord = SFC_CMD_START | ((g_ulSfcChipSelect & 1u) << SFC_CMD_CS_SHIFT);
    if (bData) {
        ulWord |= SFC_CMD_DATA | (((ulBytes - 1u) & 0x3Fu) << SFC_CMD_COUNT_SHIFT);
    }
    if (bRead) {
        ulWord |= SFC_CMD_READ;
    }
    return ulWord;
}

void PrintLine(const char *pszLine)
{
    puts(pszLine);
    fflush(stdout);
}

void PrintRegister(const char *pszName, uint8_t ucValue)
{
    printf("[update_recover] %s = 0x%x\n", pszName, ucValue);
    fflush(stdout);
}

}  // namespace

void SFC_ResetAccess(void) { s_bAccessFailed = false; }

int SFC_AccessFailed(void) { return s_bAccessFailed ? 1 : 0; }

int FUNC_RegWrite(uint32_t ulAddr, uint32_t ulValue)
{
    if (s_bAccessFailed || g_pstSpiBus->pfnWrite(ulAddr, ulValue) != 0) {
        s_bAccessFailed = true;
        return 1;
    }
    return 0;
}

int FUNC_RegRead(uint32_t ulAddr, uint32_t *pulValue)
{
    if (s_bAccessFailed || g_pstSpiBus->pfnRead(ulAddr, pulValue) != 0) {
        s_bAccessFailed = true;
        return 1;
    }
    return 0;
}

void SFC_WaitCmdDone(void)
{
    for (uint32_t ulCount = g_stSfcWaitLimits.ulCmdDone;; ulCount--) {
        uint32_t ulCmd = 0;
        if (FUNC_RegRead(SFC_REG_CMD, &ulCmd) != 0 || (ulCmd & SFC_CMD_START) == 0 || ulCount == 0) {
            return;
        }
    }
}

uint8_t SFC_ReadStatus(uint8_t ucOpcode)
{
    (void)FUNC_RegWrite(SFC_REG_INSTR, ucOpcode);
    (void)FUNC_RegWrite(SFC_REG_CMD, CmdWord(true, true, 1));
    SFC_WaitCmdDone();
    uint32_t ulData = 0xFFu;
    (void)FUNC_RegRead(SFC_REG_DATA, &ulData);
    return (uint8_t)(ulData & 0xFFu);
}

int SFC_WaitReady(void)
{
    for (uint32_t ulCount = g_stSfcWaitLimits.ulReady; ulCount > 1; ulCount--) {
        uint8_t ucStatus = SFC_ReadStatus(SPI_CMD_RDSR);
        if (SFC_AccessFailed()) {
            return 1;
        }
        if ((ucStatus & SPI_SR1_BUSY) == 0) {
            return 0;
        }
    }
    return 1;
}

int SFC_WriteEnable(void)
{
    (void)FUNC_RegWrite(SFC_REG_INSTR, SPI_CMD_WREN);
    (void)FUNC_RegWrite(SFC_REG_CMD, CmdWord(false, false, 0));
    SFC_WaitCmdDone();
    return 0;
}

void SFC_WriteCmd(uint8_t ucOpcode, uint8_t ucData)
{
    (void)SFC_WaitReady();
    (void)SFC_WriteEnable();
    uint32_t ulGlobal = 0;
    if (FUNC_RegRead(SFC_REG_GLOBAL, &ulGlobal) == 0 && (ulGlobal & SFC_GLOBAL_BIT1) != 0) {
        (void)FUNC_RegWrite(SFC_REG_GLOBAL, SFC_GLOBAL_CLEAR_BIT1);
    }
    bool bData = ucData != SFC_NO_DATA;
    if (bData) {
        (void)FUNC_RegWrite(SFC_REG_DATA, ucData);
    }
    (void)FUNC_RegWrite(SFC_REG_INSTR, ucOpcode);
    (void)FUNC_RegWrite(SFC_REG_CMD, CmdWord(bData, false, 1));
    SFC_WaitCmdDone();
    (void)SFC_WaitReady();
}

uint8_t *SFC_ReadId(uint8_t aucId[SFC_ID_LEN])
{
    (void)SFC_WaitReady();
    uint32_t ulBytes = SFC_ID_LEN < SFC_CMD_MAX_BYTES ? SFC_ID_LEN : SFC_CMD_MAX_BYTES;
    (void)FUNC_RegWrite(SFC_REG_INSTR, SPI_CMD_RDID);
    (void)FUNC_RegWrite(SFC_REG_CMD, CmdWord(true, true, ulBytes));
    SFC_WaitCmdDone();
    for (uint32_t ulAt = 0; ulAt < ulBytes; ulAt += 4) {
        uint32_t ulWord = 0;
        if (FUNC_RegRead(SFC_REG_DATA + ulAt, &ulWord) != 0) {
            break;
        }
        for (uint32_t i = 0; i < 4 && ulAt + i < ulBytes; i++) {
            aucId[ulAt + i] = (uint8_t)(ulWord >> (8 * i));
        }
    }
    return aucId;
}

int SFC_CheckChip(uint32_t *pulMacronix)
{
    uint8_t aucId[SFC_ID_LEN] = {};
    SFC_ReadId(aucId);
    if (SFC_AccessFailed()) {
        return 1;  // nothing was identified; the bus said why
    }
    for (const SfcChip &stChip : s_astChips) {
        if (aucId[0] == stChip.aucId[0] && aucId[1] == stChip.aucId[1] && aucId[2] == stChip.aucId[2]) {
            PrintLine(stChip.pszMessage);
            if (stChip.ulMacronix != 0) {
                *pulMacronix = 1;
            }
            return 0;
        }
    }
    printf("chip not match W25Q128 BV/FV or GD25Q128, ids =");
    for (uint8_t ucByte : aucId) {
        printf("0x%02x", ucByte);
    }
    printf("\n");
    fflush(stdout);
    return 1;
}

int update_recover(void)
{
    SFC_ResetAccess();
    uint32_t ulMacronix = 0;
    if (SFC_CheckChip(&ulMacronix) != 0) {
        return 1;
    }
    bool bMacronix = ulMacronix != 0;

    uint8_t ucSr1 = SFC_ReadStatus(SPI_CMD_RDSR);
    if (SFC_AccessFailed()) {
        return 1;
    }
    PrintRegister("SPI_CMD_RDSR", ucSr1);
    if (!bMacronix) {
        uint8_t ucSr2 = SFC_ReadStatus(SPI_CMD_RDSR2);
        if (SFC_AccessFailed()) {
            return 1;
        }
        PrintRegister("SPI_CMD_RDSR2", ucSr2);
        uint8_t ucSr3 = SFC_ReadStatus(SPI_CMD_RDSR3);
        if (SFC_AccessFailed()) {
            return 1;
        }
        PrintRegister("SPI_CMD_RDSR3", ucSr3);
    } else {
        uint8_t ucScur = SFC_ReadStatus(SPI_CMD_RDSCUR);
        if (SFC_AccessFailed()) {
            return 1;
        }
        PrintRegister("SPI_CMD_RDSCUR", ucScur);
    }

    // In individual-block protection mode the block-protect bits do not apply: unlock the blocks.
    uint8_t ucMode = SFC_ReadStatus(bMacronix ? SPI_CMD_RDSCUR : SPI_CMD_RDSR3);
    if (SFC_AccessFailed()) {
        return 1;
    }
    if ((ucMode & (bMacronix ? SPI_SCUR_WPSEL : SPI_SR3_WPS)) != 0) {
        SFC_WriteCmd(SPI_CMD_GBULK, SFC_NO_DATA);
        return SFC_AccessFailed();
    }

    ucSr1 = SFC_ReadStatus(SPI_CMD_RDSR);
    if (SFC_AccessFailed()) {
        return 1;
    }
    if ((ucSr1 & SPI_SR1_BP_MASK) == 0) {
        PrintLine("flash reg is unlock, nothing need to do");
        return 0;
    }
    PrintLine("try to unlock flash");
    SFC_WriteCmd(SPI_CMD_WRSR, (uint8_t)(ucSr1 & SPI_SR1_KEEP_MASK));
    ucSr1 = SFC_ReadStatus(SPI_CMD_RDSR);
    if (SFC_AccessFailed()) {
        return 1;
    }
    if ((ucSr1 & SPI_SR1_BP_MASK) == 0) {
        PrintLine("unlock success, no need to recover");
        return 0;
    }

    // The block-protect bits did not take the write (held by the write-protect pin, say):
    // switch to individual-block protection, whose locks a global unlock lifts.
    if (!bMacronix) {
        PrintLine("unlock failed, try to recover enable wps");
        uint8_t ucSr3 = SFC_ReadStatus(SPI_CMD_RDSR3);
        if (SFC_AccessFailed()) {
            return 1;
        }
        SFC_WriteCmd(SPI_CMD_WRSR3, (uint8_t)(ucSr3 | SPI_SR3_WPS));
    } else {
        PrintLine("unlock failed, try to recover and enable wpsel");
        SFC_WriteCmd(SPI_CMD_WPSEL, SFC_NO_DATA);
    }
    if (SFC_AccessFailed()) {
        return 1;
    }
    PrintLine("global block unlock");
    SFC_WriteCmd(SPI_CMD_GBULK, SFC_NO_DATA);
    return SFC_AccessFailed();
}
