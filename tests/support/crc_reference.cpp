/*
 * Computes the CRC a byte at a time from a 256-entry table, which StepByte fills on first use and
 * both public functions share.
 */
#include "tests/support/crc_reference.h"

namespace {

constexpr uint32_t REF_POLY = 0x04C11DB7u;

uint32_t StepByte(uint32_t uReg)
{
    for (int iBit = 0; iBit < 8; ++iBit) {
        // Index 1 starts as 0x01000000: seven plain shifts bring its bit to the top, and the
        // eighth drops it and leaves REF_POLY.
        uReg = (uReg & 0x80000000u) ? (uReg << 1) ^ REF_POLY : uReg << 1;
    }
    return uReg;
}

struct RefTable {
    uint32_t au[256];
};

const RefTable &Table()
{
    static const RefTable s_stTable = [] {
        RefTable stTable{};
        for (uint32_t i = 0; i < 256; ++i) {
            stTable.au[i] = StepByte(i << 24);
        }
        return stTable;
    }();
    return s_stTable;
}

}  // namespace

uint32_t RefCrcTableEntry(unsigned int uIndex)
{
    return Table().au[uIndex & 0xFF];
}

uint32_t RefCrc32(const unsigned char *pucBuf, size_t ulLen, uint32_t uCrc)
{
    const RefTable &stTable = Table();
    for (size_t i = 0; i < ulLen; ++i) {
        uCrc = (uCrc << 8) ^ stTable.au[(uCrc >> 24) ^ pucBuf[i]];
    }
    return uCrc;
}
