// The built-in flashcp and flash_eraseall tools. Each runs as the whole process (through the
// applet table), reports progress on standard output and errors, each beginning "update: ", on
// standard error, and ends the process with exit status 1 on any failure.
#ifndef UPDATE_FLASH_FLASH_TOOLS_H
#define UPDATE_FLASH_FLASH_TOOLS_H

#include <mtd/mtd-user.h>

#include "update/update.h"

// Erases the range, copies the file region into it and reads it back for comparison:
//   flashcp [-g file_offset] [-l file_length] [-o flash_offset] FILE DEVICE
// A range that runs past the end of the device is refused before anything is erased.
// Returns 0 when all three passes are done; never returns after a failure.
int flashcp(int argc, char *argv[]);
// Erases the whole device, skipping the blocks that a NAND device reports bad:
//   flash_eraseall DEVICE
// Returns 0 when every block was handled; never returns after a failure.
int flash_eraseall(int argc, char *argv[]);

// Fills the three option values (0 unless given; numbers in C notation: decimal, 0x hex,
// leading 0 octal, read as the 32-bit device reads them on every build: past 32 bits is
// 0xFFFFFFFF, "-1" is 0xFFFFFFFF). "-h", an unknown option or a missing value prints the usage
// and exits. On return optind indexes the first operand.
void flashcp_ParseOpts(int argc, char *argv[], u32 *pulFileOffset, u32 *pulLength, u32 *pulFlashOffset);
// Prints the usage line with pszProgName on standard error and exits with status 1.
[[noreturn]] void flashcp_Usage(const char *pszProgName);
// One progress line: kind 0 erasing (blocks), 1 writing (KiB), any other verifying (KiB).
void flashcp_Progress(u32 ulKind, u32 ulDone, u32 ulTotal);
void flashcp_ProgressNewline(void);
void flashcp_FlushAll(void);
void flashcp_PutChar(int iChar);

// The progress line of flash_eraseall for the request about to be sent.
void flash_eraseall_Progress(const mtd_info_user *pstInfo, const erase_info_user *pstErase);
void flash_eraseall_FlushAll(void);
void flash_eraseall_PutChar(int iChar);

#endif
