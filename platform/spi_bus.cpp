#include "platform/spi_bus.h"

#include <stdio.h>

namespace {

// A build without the device's registers says so on the first access; the recovery stops there.
int Unavailable(void)
{
    puts("SPI flash register access is not available in this build");
    fflush(stdout);
    return 1;
}

int UnavailableRead(uint32_t, uint32_t *) { return Unavailable(); }

int UnavailableWrite(uint32_t, uint32_t) { return Unavailable(); }

}  // namespace

const SpiBus g_stUnavailableSpiBus = {UnavailableRead, UnavailableWrite};

const SpiBus *g_pstSpiBus = &g_stUnavailableSpiBus;
