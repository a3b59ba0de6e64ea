// The byte-at-a-time CRC-32/MPEG-2 written straight from its definition: polynomial 0x04C11DB7,
// most significant bit first, no reflection, no final XOR. Tests, the package builder and the
// benchmark hold the shipped CRC against it.
#ifndef UPDATE_TESTS_CRC_REFERENCE_H
#define UPDATE_TESTS_CRC_REFERENCE_H

#include <stddef.h>
#include <stdint.h>

// The register after feeding ulLen bytes into uCrc (start a package's data with 0xFFFFFFFF).
uint32_t RefCrc32(const unsigned char *pucBuf, size_t ulLen, uint32_t uCrc);
// Entry i of the byte table: byte i in the top 8 bits shifted through eight polynomial steps.
uint32_t RefCrcTableEntry(unsigned int uIndex);

#endif
