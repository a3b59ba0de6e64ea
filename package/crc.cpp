// CRC-32/MPEG-2 of the package's image data.
//
// The byte-at-a-time rule is crc = (crc << 8) ^ T0[(crc >> 24) ^ b]. To go faster without any
// processor-specific instruction, the register is advanced 16 bytes per step ("slicing"): table
// Tk[i] is the register after byte i, placed in the top 8 bits, is followed by k zero bytes, so
// the sixteen independent lookups of one step XOR together to the same register the byte rule
// gives. The result is bit-for-bit that of the byte rule for every length and alignment.
#include "package/package.h"

#include <stddef.h>

namespace {

constexpr u32 CRC_POLY = 0x04C11DB7u;
constexpr int CRC_SLICES = 16;

struct CrcTables {
    u32 aulT[CRC_SLICES][256];
};

constexpr CrcTables MakeTables()
{
    CrcTables stTables{};
    for (u32 i = 0; i < 256; ++i) {
        u32 ulCrc = i << 24;
        for (int iBit = 0; iBit < 8; ++iBit) {
            ulCrc = (ulCrc & 0x80000000u) ? (ulCrc << 1) ^ CRC_POLY : ulCrc << 1;
        }
        stTables.aulT[0][i] = ulCrc;
    }
    for (int k = 1; k < CRC_SLICES; ++k) {
        for (u32 i = 0; i < 256; ++i) {
            u32 ulPrev = stTables.aulT[k - 1][i];
            stTables.aulT[k][i] = (ulPrev << 8) ^ stTables.aulT[0][ulPrev >> 24];
        }
    }
    return stTables;
}

constexpr CrcTables g_stCrcTables = MakeTables();
static_assert(g_stCrcTables.aulT[0][1] == CRC_POLY, "first table entry is the polynomial");
static_assert(g_stCrcTables.aulT[0][255] == 0xB1F740B4u, "last table entry");

// Four bytes as a big-endian word: the register takes bytes most significant first.
inline u32 LoadBe32(const unsigned char *puc)
{
    return (u32)puc[0] << 24 | (u32)puc[1] << 16 | (u32)puc[2] << 8 | (u32)puc[3];
}

}  // namespace

u32 UPDATE_CalcCrc(const unsigned char *pucBuf, u32 ulLen, u32 uCrc)
{
    const auto &T = g_stCrcTables.aulT;
    size_t ulLeft = ulLen;
    while (ulLeft >= CRC_SLICES) {
        u32 ulW0 = LoadBe32(pucBuf) ^ uCrc;
        u32 ulW1 = LoadBe32(pucBuf + 4);
        u32 ulW2 = LoadBe32(pucBuf + 8);
        u32 ulW3 = LoadBe32(pucBuf + 12);
        // The twelve lookups of the last three words do not depend on the register; grouping
        // them apart keeps the register's own chain short (four lookups and three XORs).
        u32 ulFar = (T[11][ulW1 >> 24] ^ T[10][(ulW1 >> 16) & 0xFF]) ^
                    (T[9][(ulW1 >> 8) & 0xFF] ^ T[8][ulW1 & 0xFF]);
        u32 ulMid = (T[7][ulW2 >> 24] ^ T[6][(ulW2 >> 16) & 0xFF]) ^
                    (T[5][(ulW2 >> 8) & 0xFF] ^ T[4][ulW2 & 0xFF]);
        u32 ulNear = (T[3][ulW3 >> 24] ^ T[2][(ulW3 >> 16) & 0xFF]) ^
                     (T[1][(ulW3 >> 8) & 0xFF] ^ T[0][ulW3 & 0xFF]);
        u32 ulReg = (T[15][ulW0 >> 24] ^ T[14][(ulW0 >> 16) & 0xFF]) ^
                    (T[13][(ulW0 >> 8) & 0xFF] ^ T[12][ulW0 & 0xFF]);
        uCrc = ulReg ^ (ulFar ^ ulMid ^ ulNear);
        pucBuf += CRC_SLICES;
        ulLeft -= CRC_SLICES;
    }
    while (ulLeft-- > 0) {
        uCrc = (uCrc << 8) ^ T[0][(uCrc >> 24) ^ *pucBuf++];
    }
    return uCrc;
}
