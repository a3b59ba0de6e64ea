// The real SPI bus: each access maps the 4096-byte page of physical memory that holds the
// register through /dev/mem, reads or writes the one word, and unmaps it again. Compiled into
// the device build's executable only, never into the library the tests link: under user-mode
// emulation a test's system calls would reach the build machine's own /dev/mem.
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/spi_bus.h"

namespace {

#define REG_PAGE_SIZE 4096u

// Maps the register's page; the word's address within the mapping, or null after printing why.
volatile uint32_t *MapRegister(uint32_t ulAddr, int *piFd, void **ppPage)
{
    int iFd = open(g_pstPaths->pszDevMem, O_RDWR | O_SYNC);
    if (iFd < 0) {
        puts("mem dev Open Failed");
        fflush(stdout);
        return nullptr;
    }
    void *pPage = mmap(nullptr, REG_PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, iFd,
                       (off_t)(ulAddr & ~(REG_PAGE_SIZE - 1)));
    if (pPage == MAP_FAILED) {
        puts("Memory Map Failed For Address");
        fflush(stdout);
        close(iFd);
        return nullptr;
    }
    *piFd = iFd;
    *ppPage = pPage;
    return reinterpret_cast<volatile uint32_t *>(static_cast<char *>(pPage) + (ulAddr & (REG_PAGE_SIZE - 1)));
}

void UnmapRegister(int iFd, void *pPage)
{
    munmap(pPage, REG_PAGE_SIZE);
    close(iFd);
}

int DevMemRead(uint32_t ulAddr, uint32_t *pulValue)
{
    int iFd = -1;
    void *pPage = nullptr;
    volatile uint32_t *pulReg = MapRegister(ulAddr, &iFd, &pPage);
    if (pulReg == nullptr) {
        return 1;
    }
    *pulValue = *pulReg;
    UnmapRegister(iFd, pPage);
    return 0;
}

int DevMemWrite(uint32_t ulAddr, uint32_t ulValue)
{
    int iFd = -1;
    void *pPage = nullptr;
    volatile uint32_t *pulReg = MapRegister(ulAddr, &iFd, &pPage);
    if (pulReg == nullptr) {
        return 1;
    }
    *pulReg = ulValue;
    UnmapRegister(iFd, pPage);
    return 0;
}

}  // namespace

const SpiBus g_stDevMemSpiBus = {DevMemRead, DevMemWrite};
