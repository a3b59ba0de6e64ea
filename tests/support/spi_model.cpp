#include "tests/support/spi_model.h"

#include <stdio.h>
#include <stdlib.h>

#include "flash/update_recover.h"

namespace {

SpiModel *s_pstActive = nullptr;

int ModelRead(uint32_t ulAddr, uint32_t *pulValue) { return s_pstActive->Read(ulAddr, pulValue); }

int ModelWrite(uint32_t ulAddr, uint32_t ulValue) { return s_pstActive->Write(ulAddr, ulValue); }

const SpiBus s_stModelBus = {ModelRead, ModelWrite};

std::string Hex(uint32_t ulValue)
{
    char szBuf[16];
    snprintf(szBuf, sizeof(szBuf), "0x%x", ulValue);
    return szBuf;
}

std::string Byte(uint8_t ucValue)
{
    char szBuf[4];
    snprintf(szBuf, sizeof(szBuf), "%02x", ucValue);
    return szBuf;
}

// The register's name, or an empty string for an address the controller does not have.
std::string RegName(uint32_t ulAddr)
{
    if (ulAddr == SFC_REG_GLOBAL) {
        return "GLOBAL";
    }
    if (ulAddr == SFC_REG_CMD) {
        return "CMD";
    }
    if (ulAddr == SFC_REG_INSTR) {
        return "INSTR";
    }
    if (ulAddr >= SFC_REG_DATA && ulAddr < SFC_REG_DATA + 64 && ulAddr % 4 == 0) {
        return ulAddr == SFC_REG_DATA ? "DATA" : "DATA+" + std::to_string(ulAddr - SFC_REG_DATA);
    }
    return "";
}

bool IsReadOpcode(uint8_t ucOpcode)
{
    return ucOpcode == SPI_CMD_RDID || ucOpcode == SPI_CMD_RDSR || ucOpcode == SPI_CMD_RDSR2 ||
           ucOpcode == SPI_CMD_RDSR3 || ucOpcode == SPI_CMD_RDSCUR;
}

}  // namespace

SpiModel::SpiModel(const std::array<uint8_t, 8> &aucId, bool bMacronix)
    : m_aucId(aucId), m_bMacronix(bMacronix), m_pstSaved(g_pstSpiBus)
{
    if (s_pstActive != nullptr) {
        fprintf(stderr, "spi model: only one may live at a time\n");
        abort();
    }
    s_pstActive = this;
    g_pstSpiBus = &s_stModelBus;
}

SpiModel::~SpiModel()
{
    g_pstSpiBus = m_pstSaved;
    s_pstActive = nullptr;
}

bool SpiModel::Writable() const
{
    bool bIndividual = m_bMacronix ? (ucScur & SPI_SCUR_WPSEL) != 0 : (ucSr3 & SPI_SR3_WPS) != 0;
    return bIndividual ? !bBlocksLocked : (ucSr1 & SPI_SR1_BP_MASK) == 0;
}

std::vector<std::string> SpiModel::WriteCommands() const
{
    std::vector<std::string> astrWrites;
    for (const std::string &strCommand : m_astrCommands) {
        uint8_t ucOpcode = (uint8_t)strtoul(strCommand.substr(strCommand.rfind("cs0 ", 0) == 0 ? 4 : 0, 2).c_str(),
                                            nullptr, 16);
        if (!IsReadOpcode(ucOpcode)) {
            astrWrites.push_back(strCommand);
        }
    }
    return astrWrites;
}

bool SpiModel::Refuse(const char *pszDir, uint32_t ulAddr)
{
    if (iFailAtAccess < 0 || m_ulAccesses < (size_t)iFailAtAccess) {
        return false;
    }
    std::string strName = RegName(ulAddr);
    m_astrTrace.push_back(std::string(pszDir) + " " + (strName.empty() ? Hex(ulAddr) : strName) + " refused");
    m_ulAccesses++;
    puts(strFailLine.c_str());
    fflush(stdout);
    return true;
}

int SpiModel::Read(uint32_t ulAddr, uint32_t *pulValue)
{
    if (Refuse("R", ulAddr)) {
        return 1;
    }
    m_ulAccesses++;
    std::string strName = RegName(ulAddr);
    uint32_t ulValue = 0;
    if (ulAddr == SFC_REG_GLOBAL) {
        ulValue = m_ulGlobal | (bGlobalBit1 ? SFC_GLOBAL_BIT1 : 0u);
    } else if (ulAddr == SFC_REG_CMD) {
        if (m_bPending && iCmdBusyPolls >= 0 && m_iPollsLeft == 0) {
            m_bPending = false;
            Execute(m_ulCmd);
        } else if (m_bPending && m_iPollsLeft > 0) {
            m_iPollsLeft--;
        }
        ulValue = m_bPending ? (m_ulCmd | SFC_CMD_START) : (m_ulCmd & ~SFC_CMD_START);
    } else if (ulAddr == SFC_REG_INSTR) {
        ulValue = m_ulInstr;
    } else if (!strName.empty()) {
        ulValue = m_aulData[(ulAddr - SFC_REG_DATA) / 4];
    } else {
        m_ulUnknown++;
    }
    m_astrTrace.push_back("R " + (strName.empty() ? Hex(ulAddr) : strName) + " " + Hex(ulValue));
    *pulValue = ulValue;
    return 0;
}

int SpiModel::Write(uint32_t ulAddr, uint32_t ulValue)
{
    if (Refuse("W", ulAddr)) {
        return 1;
    }
    m_ulAccesses++;
    std::string strName = RegName(ulAddr);
    m_astrTrace.push_back("W " + (strName.empty() ? Hex(ulAddr) : strName) + " " + Hex(ulValue));
    if (ulAddr == SFC_REG_GLOBAL) {
        m_ulGlobal = ulValue;
    } else if (ulAddr == SFC_REG_CMD) {
        m_ulCmd = ulValue;
        if ((ulValue & SFC_CMD_START) != 0) {
            // A command started over one still running replaces it.
            m_bPending = true;
            m_iPollsLeft = iCmdBusyPolls;
        }
    } else if (ulAddr == SFC_REG_INSTR) {
        m_ulInstr = ulValue;
    } else if (!strName.empty()) {
        m_aulData[(ulAddr - SFC_REG_DATA) / 4] = ulValue;
    } else {
        m_ulUnknown++;
    }
    return 0;
}

uint8_t SpiModel::StatusRead()
{
    bool bBusy = iChipBusyReads < 0 || m_iChipBusyLeft > 0;
    if (m_iChipBusyLeft > 0) {
        m_iChipBusyLeft--;
    }
    return (uint8_t)((ucSr1 & 0xFCu) | (m_bWel ? 0x02u : 0u) | (bBusy ? SPI_SR1_BUSY : 0u));
}

void SpiModel::Execute(uint32_t ulWord)
{
    uint8_t ucOpcode = (uint8_t)(m_ulInstr & 0xFFu);
    bool bData = (ulWord & SFC_CMD_DATA) != 0;
    bool bRead = (ulWord & SFC_CMD_READ) != 0;
    uint32_t ulCount = ((ulWord >> SFC_CMD_COUNT_SHIFT) & 0x3Fu) + 1u;
    std::string strNote;
    if (((ulWord >> SFC_CMD_CS_SHIFT) & 1u) != 1u) {
        // Nothing answers on the other chip select: the bus floats high.
        if (bData && bRead) {
            for (uint32_t &ulDataWord : m_aulData) {
                ulDataWord = 0xFFFFFFFFu;
            }
        }
        m_astrCommands.push_back("cs0 " + Byte(ucOpcode));
        return;
    }
    bool bBusy = iChipBusyReads < 0 || m_iChipBusyLeft > 0;
    if (bData && bRead) {
        if (bBusy && ucOpcode != SPI_CMD_RDSR) {
            for (uint32_t &ulDataWord : m_aulData) {
                ulDataWord = 0xFFFFFFFFu;
            }
            m_astrCommands.push_back(Byte(ucOpcode) + " (ignored: busy)");
            return;
        }
        ReadCommand(ucOpcode, ulCount, &strNote);
    } else if (bBusy) {
        m_astrCommands.push_back(Byte(ucOpcode) + (bData ? " >" + Byte((uint8_t)m_aulData[0]) : "") +
                                 " (ignored: busy)");
        return;
    } else {
        WriteCommand(ucOpcode, bData && ulCount == 1, &strNote);
    }
    m_astrCommands.push_back(strNote);
}

void SpiModel::ReadCommand(uint8_t ucOpcode, uint32_t ulCount, std::string *pstrNote)
{
    std::vector<uint8_t> aucBytes(ulCount, 0xFF);
    bool bKnown = true;
    for (uint32_t i = 0; i < ulCount; i++) {
        if (ucOpcode == SPI_CMD_RDID) {
            aucBytes[i] = i < m_aucId.size() ? m_aucId[i] : 0;
        } else if (ucOpcode == SPI_CMD_RDSR) {
            aucBytes[i] = StatusRead();
        } else if (ucOpcode == SPI_CMD_RDSR2 && !m_bMacronix) {
            aucBytes[i] = ucSr2;
        } else if (ucOpcode == SPI_CMD_RDSR3 && !m_bMacronix) {
            aucBytes[i] = ucSr3;
        } else if (ucOpcode == SPI_CMD_RDSCUR && m_bMacronix) {
            aucBytes[i] = ucScur;
        } else {
            bKnown = false;
        }
    }
    *pstrNote = Byte(ucOpcode) + " <";
    for (uint32_t i = 0; i < ulCount; i++) {
        *pstrNote += Byte(aucBytes[i]);
        if (i % 4 == 0) {
            m_aulData[i / 4] = 0;
        }
        m_aulData[i / 4] |= (uint32_t)aucBytes[i] << (8 * (i % 4));
    }
    if (!bKnown) {
        *pstrNote += " (unknown)";
    }
}

void SpiModel::WriteCommand(uint8_t ucOpcode, bool bByte, std::string *pstrNote)
{
    uint8_t ucByte = (uint8_t)(m_aulData[0] & 0xFFu);
    *pstrNote = Byte(ucOpcode) + (bByte ? " >" + Byte(ucByte) : "");
    if (ucOpcode == SPI_CMD_WREN) {
        m_bWel = true;
        return;
    }
    bool bStatusWrite = ucOpcode == SPI_CMD_WRSR || (ucOpcode == SPI_CMD_WRSR3 && !m_bMacronix);
    bool bKnown = bStatusWrite || ucOpcode == SPI_CMD_GBULK || (ucOpcode == SPI_CMD_WPSEL && m_bMacronix);
    if (!bKnown) {
        *pstrNote += " (ignored: unknown)";
        return;
    }
    if (bStatusWrite && !bByte) {
        *pstrNote += " (ignored: no data)";
        return;
    }
    if (!m_bWel) {
        *pstrNote += " (ignored: no WREN)";
        return;
    }
    if (ucOpcode == SPI_CMD_WRSR) {
        uint8_t ucFixed = (uint8_t)(ucStuckSr1 | 0x03u);
        ucSr1 = (uint8_t)(((ucSr1 & ucFixed) | (ucByte & ~ucFixed)) & 0xFCu);
    } else if (ucOpcode == SPI_CMD_WRSR3) {
        ucSr3 = ucByte;
    } else if (ucOpcode == SPI_CMD_WPSEL) {
        ucScur = (uint8_t)(ucScur | SPI_SCUR_WPSEL);
    } else {
        bBlocksLocked = false;
    }
    m_bWel = false;
    m_iChipBusyLeft = iChipBusyReads > 0 ? iChipBusyReads : 0;
}
