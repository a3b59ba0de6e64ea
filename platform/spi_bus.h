// The SoC's SPI flash controller, one 32-bit register at a time at its physical address.
//
// Only the device build's own executable reaches the real registers: it installs the bus that
// maps them from /dev/mem (platform/spi_bus_devmem.cpp, compiled into that executable alone).
// Everywhere else, and so in every test binary, the bus in use is the unavailable one, which
// refuses every access; tests install a model of the controller and its chips instead.
#ifndef UPDATE_PLATFORM_SPI_BUS_H
#define UPDATE_PLATFORM_SPI_BUS_H

#include <stdint.h>

struct SpiBus {
    // Each returns 0, or non-zero after printing on standard output why the access failed.
    int (*pfnRead)(uint32_t ulAddr, uint32_t *pulValue);
    int (*pfnWrite)(uint32_t ulAddr, uint32_t ulValue);
};

// The bus in use; the unavailable one unless the device executable or a test replaced it.
extern const SpiBus *g_pstSpiBus;
// Refuses every access with one line on standard output.
extern const SpiBus g_stUnavailableSpiBus;
// The /dev/mem mapping; defined only in the device build's executable.
extern const SpiBus g_stDevMemSpiBus;

#endif
