// Reading a package: the sub-image table, copying one sub-image into a file, and the CRC check
// of the image data. Everything streams through one 256 KiB buffer; nothing holds a whole
// package or sub-image in memory.

#include "package/package.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/paths.h"
#include "update/log.h"

static_assert(PACKAGE_TABLE_OFFSET + PACKAGE_MAX_FILES * FILE_STRUCT_LEN <= PACKAGE_DATA_OFFSET,
              "the largest table ends before the image data");

// Messages the updater shows on the console only.
#define LOG_CONSOLE(text)     \
    do {                      \
        puts(text);           \
        fflush(stdout);       \
    } while (0)

ssize_t UPDATE_ReadFull(int iFd, void *pBuf, size_t ulLen)
{
    unsigned char *pucBuf = static_cast<unsigned char *>(pBuf);
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        ssize_t lRet = read(iFd, pucBuf + ulDone, ulLen - ulDone);
        if (lRet < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (lRet == 0) {
            break;
        }
        ulDone += (size_t)lRet;
    }
    return (ssize_t)ulDone;
}

namespace {

// Writes all ulLen bytes, continuing after short writes. 0, or -1 when the write cannot finish.
int WriteFull(int iFd, const unsigned char *pucBuf, size_t ulLen)
{
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        ssize_t lRet = write(iFd, pucBuf + ulDone, ulLen - ulDone);
        if (lRet < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (lRet == 0) {
            return -1;
        }
        ulDone += (size_t)lRet;
    }
    return 0;
}

u32 LoadLe32(const unsigned char *puc)
{
    return (u32)puc[0] | (u32)puc[1] << 8 | (u32)puc[2] << 16 | (u32)puc[3] << 24;
}

// Decodes one 144-byte record of the file into its in-memory form.
void DecodeFileStruct(const unsigned char *pucRec, FileStruct *pstEntry)
{
    memcpy(pstEntry->szFileName, pucRec, FILE_NAME_LEN);
    pstEntry->ulFileLength = LoadLe32(pucRec + 128);
    pstEntry->ulFileOffset = LoadLe32(pucRec + 132);
    pstEntry->ulFlashOffset = LoadLe32(pucRec + 136);
    pstEntry->ulReserved = LoadLe32(pucRec + 140);
}

// Reads the count and the table from an open package. 0 with the table, -1 after reporting.
int LoadTable(int iFd, const char *pszBinFile, FileTable *pstTable)
{
    if (lseek(iFd, PACKAGE_COUNT_OFFSET, SEEK_SET) < 0) {
        LOG_BOTH("lseek image file failed. BinFile:%s", pszBinFile);
        return -1;
    }

    // A file that ends inside the count leaves its missing bytes zero.
    unsigned char aucCount[4] = {0, 0, 0, 0};
    if (UPDATE_ReadFull(iFd, aucCount, sizeof(aucCount)) < 0) {
        LOG_BOTH("Read image file failed. BinFile:%s", pszBinFile);
        return -1;
    }
    u32 ulCount = LoadLe32(aucCount);
    // Checked before any size is computed from it.
    if (ulCount == 0 || ulCount > PACKAGE_MAX_FILES) {
        LOG_BOTH("Read image file failed. BinFile:%s", pszBinFile);
        return -1;
    }
    LOG_BOTH("sub image count %lu", (unsigned long)ulCount);

    FileStruct *pstEntries = (FileStruct *)calloc(ulCount, sizeof(FileStruct));
    if (pstEntries == nullptr) {
        LOG_BOTH("malloc pstFileStruct failed.");
        return -1;
    }

    // Records the file does not supply stay zero: their sub-images count as absent.
    unsigned char aucTable[PACKAGE_MAX_FILES * FILE_STRUCT_LEN] = {};
    if (UPDATE_ReadFull(iFd, aucTable, ulCount * FILE_STRUCT_LEN) < 0) {
        LOG_BOTH("Read image file failed.");
        free(pstEntries);
        return -1;
    }
    for (u32 i = 0; i < ulCount; ++i) {
        DecodeFileStruct(aucTable + i * FILE_STRUCT_LEN, &pstEntries[i]);
    }
    pstTable->pstEntries = pstEntries;
    pstTable->ulCount = ulCount;
    return 0;
}

// Copies ulFileLength bytes from the package's current position to the target.
// 0, or -1 after reporting.
int CopyRange(int iBinFd, int iOutFd, u32 ulFileLength, unsigned char *pucBuf)
{
    u32 ulLeft = ulFileLength;
    while (ulLeft > 0) {
        size_t ulWant = ulLeft < PACKAGE_IO_BUF_LEN ? ulLeft : PACKAGE_IO_BUF_LEN;
        ssize_t lRead = UPDATE_ReadFull(iBinFd, pucBuf, ulWant);
        // The package ending inside the sub-image is a failure too: a caller must never get a
        // truncated sub-image.
        if (lRead <= 0) {
            LOG_BOTH("read bin file fail");
            return -1;
        }
        if (WriteFull(iOutFd, pucBuf, (size_t)lRead) != 0) {
            LOG_BOTH("write new file fail");
            return -1;
        }
        ulLeft -= (u32)lRead;
    }
    return 0;
}

// Creates the target anew. Whatever stood at the path is removed first and the path is opened
// exclusively without following links, so a link planted in a shared directory cannot redirect
// the write.
int CreateTarget(const char *pszUnpackFileName)
{
    // What cannot be removed makes the exclusive open below fail, which reports it.
    (void)unlink(pszUnpackFileName);
    int iFd;
    do {
        iFd = open(pszUnpackFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0777);
    } while (iFd < 0 && errno == EINTR);
    return iFd;
}

}  // namespace

int UPDATE_OpenPackage(const char *pszBinFile)
{
    int iFlags = O_RDONLY | O_CLOEXEC;
    if (strcmp(pszBinFile, g_pstPaths->pszProgramBin) == 0) {
        iFlags |= O_NOFOLLOW;
    }
    int iFd;
    do {
        iFd = open(pszBinFile, iFlags);
    } while (iFd < 0 && errno == EINTR);
    return iFd;
}

int UPDATE_LoadFileStruct(const char *pszBinFile, FileTable *pstTable)
{
    memset(pstTable, 0, sizeof(*pstTable));
    int iFd = UPDATE_OpenPackage(pszBinFile);
    if (iFd < 0) {
        LOG_BOTH("Get patifition failed. BinFile:%s", pszBinFile);
        return -1;
    }
    int iRet = LoadTable(iFd, pszBinFile, pstTable);
    close(iFd);
    return iRet;
}

int UPDATE_UnpackFile(const char *pszBinFile, u32 ulFileOffset, u32 ulFileLength,
                      const char *pszUnpackFileName)
{
    unsigned char *pucBuf = (unsigned char *)calloc(1, PACKAGE_IO_BUF_LEN);
    if (pucBuf == nullptr) {
        LOG_CONSOLE("malloc head memery failed!");
        return -1;
    }

    int iRet = -1;
    int iBinFd = UPDATE_OpenPackage(pszBinFile);
    if (iBinFd < 0) {
        LOG_BOTH("Get Binfile: %s failed", pszBinFile);
    } else if (lseek(iBinFd, (off_t)ulFileOffset, SEEK_SET) < 0) {
        LOG_BOTH("lseek image file failed. BinFile:%s", pszBinFile);
    } else {
        int iOutFd = CreateTarget(pszUnpackFileName);
        if (iOutFd < 0) {
            LOG_BOTH("open pszUnpackFileName file:%s. fail", pszUnpackFileName);
        } else {
            iRet = CopyRange(iBinFd, iOutFd, ulFileLength, pucBuf);
            // A deferred write error shows at close.
            if (close(iOutFd) != 0 && iRet == 0) {
                LOG_BOTH("write new file fail");
                iRet = -1;
            }
            if (iRet != 0) {
                unlink(pszUnpackFileName);
            }
        }
    }
    if (iBinFd >= 0) {
        close(iBinFd);
    }
    free(pucBuf);
    return iRet;
}

int UPDATE_CalcPacketCrc(int iFd, u32 *puCrc)
{
    unsigned char *pucBuf = (unsigned char *)calloc(1, PACKAGE_IO_BUF_LEN);
    if (pucBuf == nullptr) {
        LOG_CONSOLE("malloc head memery failed!");
        return -1;
    }
    if (lseek(iFd, PACKAGE_DATA_OFFSET, SEEK_SET) < 0) {
        LOG_CONSOLE("lseek packet file failed!");
        free(pucBuf);
        return -1;
    }
    u32 uCrc = PACKAGE_CRC_INIT;
    for (;;) {
        ssize_t lRead = UPDATE_ReadFull(iFd, pucBuf, PACKAGE_IO_BUF_LEN);
        if (lRead < 0) {
            LOG_CONSOLE("read head file failed!");
            free(pucBuf);
            return -1;
        }
        if (lRead == 0) {
            break;
        }
        uCrc = UPDATE_CalcCrc(pucBuf, (u32)lRead, uCrc);
    }
    free(pucBuf);
    *puCrc = uCrc;
    return 0;
}

int UPDATE_CheckCrc(u32 uCrcNum, const char *pszBinFile)
{
    int iFd = UPDATE_OpenPackage(pszBinFile);
    if (iFd < 0) {
        LOG_FILE("open file %s failed!", pszBinFile);
        return -1;
    }
    u32 uCrc = 0;
    int iRet = UPDATE_CalcPacketCrc(iFd, &uCrc);
    close(iFd);
    if (iRet != 0) {
        LOG_FILE("Count crc failed!");
        return -1;
    }
    LOG_FILE("Read head crc: %u, count file crc: %u.", uCrcNum, uCrc);
    return uCrc == uCrcNum ? 0 : -1;
}
