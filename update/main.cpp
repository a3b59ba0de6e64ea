#include "update/frontend.h"
#if UPDATE_DEVMEM_SPI_BUS
#include "platform/spi_bus.h"
#endif

int main(int argc, char *argv[])
{
#if UPDATE_DEVMEM_SPI_BUS
    // The device's own executable reaches the SPI flash controller's registers; no other build
    // carries this bus.
    g_pstSpiBus = &g_stDevMemSpiBus;
#endif
    return update(argc, argv);
}
