// flashcp: erases a range of an MTD device, copies a region of a file into it and reads it back.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "flash/die.h"
#include "flash/flash_tools.h"
#include "platform/mtd.h"

namespace {

enum : u32 {
    FLASHCP_BUF_SIZE = 8192,
    FLASHCP_KIND_ERASE = 0,
    FLASHCP_KIND_WRITE = 1,
    FLASHCP_KIND_VERIFY = 2,
};

struct FlashcpJob {
    u32 ulFileOffset;
    u32 ulLength;
    u32 ulFlashOffset;
    const char *pszFile;
    const char *pszDev;
    int iFileFd;
    int iDevFd;
    mtd_info_user stInfo;
    u8 *pucFileBuf;
    u8 *pucDevBuf;
};

// Reads a number as the device's strtoul does in base 0 (decimal, "0x" hexadecimal, a leading
// "0" octal; leading blanks and one sign allowed; conversion stops at the first character that
// does not fit; no digits is 0), with the device's 32-bit unsigned long: a value past 32 bits
// is 0xFFFFFFFF, and a minus sign negates modulo 2^32 ("-1" is 0xFFFFFFFF). So a build on a
// 64-bit machine reads "-l 4294967296" as the recorder does, not as 0 (the whole file).
u32 FLASHCP_ParseNumber(const char *pszText)
{
    const char *psz = pszText;
    while (isspace((unsigned char)*psz)) {
        psz++;
    }
    bool bNegative = false;
    if (*psz == '+' || *psz == '-') {
        bNegative = (*psz == '-');
        psz++;
    }
    // Every number of base 0 begins with a digit ("0x" included); anything else has none.
    if (!isdigit((unsigned char)*psz)) {
        return 0;
    }
    errno = 0;
    unsigned long long ullValue = strtoull(psz, nullptr, 0);
    if (errno == ERANGE || ullValue > UINT32_MAX) {
        return UINT32_MAX;
    }
    u32 ulValue = (u32)ullValue;
    return bNegative ? (u32)(0u - ulValue) : ulValue;
}

// A missing operand is shown as an empty path: the open fails like any unknown path, and no
// null pointer reaches open or the message.
const char *OperandOrEmpty(int argc, char *argv[], int iIndex)
{
    return (iIndex < argc && argv[iIndex] != nullptr) ? argv[iIndex] : "";
}

void FLASHCP_OpenBoth(FlashcpJob *pstJob)
{
    pstJob->iFileFd = FUNC_OpenOrDie(pstJob->pszFile, O_RDONLY);
    struct stat stStat;
    if (g_pstMtdOps->pfnFstat(pstJob->iFileFd, &stStat) != 0) {
        fprintf(stderr, "update: can't stat '%s' (error %s)\n", pstJob->pszFile, strerror(errno));
        exit(1);
    }
    pstJob->iDevFd = FUNC_OpenOrDie(pstJob->pszDev, O_RDWR | O_SYNC);

    memset(&pstJob->stInfo, 0, sizeof(pstJob->stInfo));
    if (g_pstMtdOps->pfnIoctl(pstJob->iDevFd, MEMGETINFO, &pstJob->stInfo) < 0) {
        fprintf(stderr, "update: %s is not a MTD flash device\n", pstJob->pszDev);
        exit(1);
    }
    // The block count divides by the erase size; a device without a geometry has nothing to
    // erase into, so stop before anything is touched.
    if (pstJob->stInfo.size == 0 || pstJob->stInfo.erasesize == 0) {
        fprintf(stderr, "update: %s reports size %u and erase block size %u\n", pstJob->pszDev,
                pstJob->stInfo.size, pstJob->stInfo.erasesize);
        exit(1);
    }
    // A length of 0 is the whole file, whatever the file offset.
    if (pstJob->ulLength == 0) {
        pstJob->ulLength = (u32)stStat.st_size;
    }
    // The range must lie on the device before anything is erased: past its end the erase would
    // wipe the last blocks and only then fail.
    unsigned long long ullEnd = (unsigned long long)pstJob->ulFlashOffset + pstJob->ulLength;
    if (ullEnd > pstJob->stInfo.size) {
        fprintf(stderr, "update: range 0x%lx-0x%llx is past the end of %s (size 0x%x)\n",
                (unsigned long)pstJob->ulFlashOffset, ullEnd, pstJob->pszDev, pstJob->stInfo.size);
        exit(1);
    }
}

void FLASHCP_Erase(const FlashcpJob *pstJob)
{
    u32 ulEraseSize = pstJob->stInfo.erasesize;
    // In 64 bits: a length near 4 GiB would wrap the sum to a count of 0 in 32.
    u32 ulBlocks = (u32)(((unsigned long long)ulEraseSize + pstJob->ulLength - 1) / ulEraseSize);
    erase_info_user stErase;
    stErase.start = pstJob->ulFlashOffset;
    stErase.length = ulEraseSize;
    for (u32 i = 1; i <= ulBlocks; i++) {
        flashcp_Progress(FLASHCP_KIND_ERASE, i, ulBlocks);
        errno = 0;
        if (g_pstMtdOps->pfnIoctl(pstJob->iDevFd, MEMERASE, &stErase) < 0) {
            fprintf(stderr, "update: erase error at 0x%llx on %s (error %s)\n",
                    (unsigned long long)stErase.start, pstJob->pszDev, strerror(errno));
            exit(1);
        }
        stErase.start += ulEraseSize;
    }
    flashcp_ProgressNewline();
}

// Pass 1 writes the file region to the device, pass 2 reads it back and compares. Positions
// in the messages count from the start of the region, not from the start of the device.
void FLASHCP_Pass(const FlashcpJob *pstJob, u32 ulKind)
{
    FUNC_SeekOrDie(pstJob->iFileFd, pstJob->ulFileOffset, SEEK_SET);
    FUNC_SeekOrDie(pstJob->iDevFd, pstJob->ulFlashOffset, SEEK_SET);
    u32 ulChunk = FLASHCP_BUF_SIZE;
    for (u32 ulDone = 0; ulDone < pstJob->ulLength; ulDone += ulChunk) {
        if (pstJob->ulLength - ulDone < FLASHCP_BUF_SIZE) {
            ulChunk = pstJob->ulLength - ulDone;
        }
        flashcp_Progress(ulKind, ulDone >> 10, pstJob->ulLength >> 10);
        FUNC_ReadOrDie(pstJob->iFileFd, pstJob->pucFileBuf, ulChunk);
        if (ulKind == FLASHCP_KIND_WRITE) {
            errno = 0;
            ssize_t lRet = FUNC_WriteAll(pstJob->iDevFd, pstJob->pucFileBuf, ulChunk);
            if (lRet != (ssize_t)ulChunk) {
                fprintf(stderr, "update: write error at 0x%lx on %s, write returned %d (error %s)\n",
                        (unsigned long)ulDone, pstJob->pszDev, (int)lRet, strerror(errno));
                exit(1);
            }
        } else {
            FUNC_ReadOrDie(pstJob->iDevFd, pstJob->pucDevBuf, ulChunk);
            if (memcmp(pstJob->pucFileBuf, pstJob->pucDevBuf, ulChunk) != 0) {
                fprintf(stderr, "update: verification mismatch at 0x%lx\n", (unsigned long)ulDone);
                exit(1);
            }
        }
    }
    flashcp_ProgressNewline();
}

}  // namespace

void flashcp_FlushAll(void) { fflush(nullptr); }

void flashcp_PutChar(int iChar) { putchar(iChar); }

void flashcp_Usage(const char *pszProgName)
{
    fprintf(stderr, "Usage: %s [-v] -g file_offset -l file_length -o flash_offset\n", pszProgName);
    exit(1);
}

void flashcp_ParseOpts(int argc, char *argv[], u32 *pulFileOffset, u32 *pulLength, u32 *pulFlashOffset)
{
    *pulFileOffset = 0;
    *pulLength = 0;
    *pulFlashOffset = 0;
    // The option parser keeps its position between calls; 0 starts it afresh for this vector.
    optind = 0;
    int iOpt;
    while ((iOpt = getopt(argc, argv, ":hg:l:o:")) != -1) {
        switch (iOpt) {
        case 'g':
            *pulFileOffset = FLASHCP_ParseNumber(optarg);
            break;
        case 'l':
            *pulLength = FLASHCP_ParseNumber(optarg);
            break;
        case 'o':
            *pulFlashOffset = FLASHCP_ParseNumber(optarg);
            break;
        default:
            flashcp_Usage(argv[0]);
        }
    }
}

void flashcp_Progress(u32 ulKind, u32 ulDone, u32 ulTotal)
{
    const char *pszLabel = "Verifying kb";
    if (ulKind == FLASHCP_KIND_ERASE) {
        pszLabel = "Erasing block";
    } else if (ulKind == FLASHCP_KIND_WRITE) {
        pszLabel = "Writing kb";
    }
    u32 ulPercent = ulDone * 100;
    if (ulTotal != 0) {
        ulPercent /= ulTotal;
    }
    printf("\r%s: %lu/%lu (%u%%) ", pszLabel, (unsigned long)ulDone, (unsigned long)ulTotal, ulPercent);
    flashcp_FlushAll();
}

void flashcp_ProgressNewline(void) { flashcp_PutChar('\n'); }

int flashcp(int argc, char *argv[])
{
    FlashcpJob stJob;
    memset(&stJob, 0, sizeof(stJob));
    stJob.pucFileBuf = static_cast<u8 *>(FUNC_MallocOrDie(FLASHCP_BUF_SIZE));
    stJob.pucDevBuf = static_cast<u8 *>(FUNC_MallocOrDie(FLASHCP_BUF_SIZE));
    flashcp_ParseOpts(argc, argv, &stJob.ulFileOffset, &stJob.ulLength, &stJob.ulFlashOffset);
    stJob.pszFile = OperandOrEmpty(argc, argv, optind);
    stJob.pszDev = OperandOrEmpty(argc, argv, optind + 1);

    FLASHCP_OpenBoth(&stJob);
    FLASHCP_Erase(&stJob);
    FLASHCP_Pass(&stJob, FLASHCP_KIND_WRITE);
    FLASHCP_Pass(&stJob, FLASHCP_KIND_VERIFY);

    g_pstMtdOps->pfnClose(stJob.iDevFd);
    g_pstMtdOps->pfnClose(stJob.iFileFd);
    free(stJob.pucDevBuf);
    free(stJob.pucFileBuf);
    return 0;
}
