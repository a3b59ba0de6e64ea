// The flash writer: puts one sub-image of the package into flash by running the flash tools.
// NOR boards: "/tmp/busybox flashcp" copies the sub-image into the whole chip at its flash
// offset. NAND boards: "/tmp/busybox flash_eraseall" erases the image's partition and the
// device's nandwrite writes it. The configuration partition is only erased, on both kinds.
// Commands run without a shell through FUNC_ExecCmd; every message is logged here.
#ifndef UPDATE_FLASH_FLASH_WRITER_H
#define UPDATE_FLASH_FLASH_WRITER_H

#include <stddef.h>

#include "update/update.h"

#define FLASH_WRITE_TRIES 10  // tries of a write (and of a NOR configuration erase)

// Writes the sub-image [ulFileOffset, +ulFileLength) of pszBinFile for the device pszDev of a
// board slot. ulFlashKind 1 takes the NOR form, any other value the NAND form; ulFlashOffset is
// the position in the whole NOR chip (unused on NAND).
// 0 when written (the configuration device: erased); -1 after ten failed tries, or at once for an
// image of length 0 on any other device (flashcp would take it for the whole file); on NAND the
// non-zero result of a failed erase. A NAND write is retried only after a fresh erase of the
// partition, since a NAND page is programmed once per erase.
int UPDATE_WriteFlash(const char *pszDev, const char *pszBinFile, u32 ulFlashKind, u32 ulFileOffset,
                      u32 ulFileLength, u32 ulFlashOffset);

// The command lines the writer runs (truncated to ulSize; the writer uses 512 bytes).
void UPDATE_BuildEraseCmd(char *pszCmd, size_t ulSize, const char *pszDev);
void UPDATE_BuildFlashcpCmd(char *pszCmd, size_t ulSize, const char *pszBinFile, u32 ulFileOffset,
                            u32 ulFileLength, u32 ulFlashOffset);
// bByOffset selects the "-o" form (program and web partitions), else "-p".
void UPDATE_BuildNandwriteCmd(char *pszCmd, size_t ulSize, bool bByOffset, const char *pszDev,
                              const char *pszBinFile, u32 ulFileOffset, u32 ulFileLength);

// 1 when pszDev is the device of the slot (string comparison; a slot without a path never matches).
int UPDATE_IsSlotDev(const char *pszDev, u32 ulSlot);

#endif
