// The updater's chief header: the options record, the run's request, the shared status record,
// the image type bits, the transfer types and the result codes.
#ifndef UPDATE_UPDATE_H
#define UPDATE_UPDATE_H

#include <stdint.h>

#include "package/file_struct.h"

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int32_t i32;

// Image type bits, shared by UpdateParam, UpdateCtx and the board's update mask.
enum : u32 {
    UPDATE_TYPE_UIMAGE = 0x1,
    UPDATE_TYPE_PROGRAM = 0x2,
    UPDATE_TYPE_UBOOT = 0x4,
    UPDATE_TYPE_CONFIG = 0x8,
    UPDATE_TYPE_BOOTLOGO = 0x10,
    UPDATE_TYPE_ACTIVEX = 0x20,
    UPDATE_TYPE_REPLACE = 0x40,  // replace the updater first
    UPDATE_TYPE_OEM = 0x80,
    UPDATE_TYPE_SLAVE_UBOOT = 0x100,
    UPDATE_TYPE_SLAVE_KERNEL = 0x200,
    UPDATE_TYPE_SLAVE_PROGRAM = 0x400,
    UPDATE_TYPE_ALL = 0xa3,
};

// Transfer types. 4 behaves as TFTP; 2, 3 and 5 need no remote address.
enum : u16 {
    TRANS_TYPE_TFTP = 0,
    TRANS_TYPE_FTP = 1,
    TRANS_TYPE_LOCAL = 3,
    TRANS_TYPE_URL = 5,
};

// Query kinds of usInfoCmd, answered when usUpdateType is 0.
enum : u16 {
    INFO_CMD_INNER_VERSION = 0,
    INFO_CMD_ALL_VERSION = 20,
    INFO_CMD_USAGE = 30,
};

// Result codes.
enum : int {
    UPDATE_OK = 0,
    UPDATE_ERR_FAIL = -1,
    UPDATE_ERR_VERSION = -2,   // local version unreadable, or the image is not newer
    UPDATE_ERR_BOARD = -3,     // board not compatible
    UPDATE_ERR_CRC = -4,       // CRC mismatch
    UPDATE_ERR_STALL = -5,     // no progress for 600 seconds
};

#define UPDATE_REMOTE_LEN 32
#define UPDATE_USER_LEN 32
#define UPDATE_PASSWORD_LEN 32
#define UPDATE_PATH_LEN 512
#define UPDATE_URL_LEN 256

// Stands for a password wherever a command line is logged; its length says nothing about the
// password.
#define UPDATE_PASSWORD_MASK "******"

// The options record: filled by the command-line parser, read by the worker and the passes.
struct UpdateParam {
    u16 usUpdateType;   // image type bits; 0 makes the run a query
    u16 usInfoCmd;      // query kind when usUpdateType is 0
    u16 usTransType;    // transfer type
    u16 usForceFlag;    // 1 = forced: no version order check, no per-pass CRC check
    u16 usRebootFlag;   // reboot after a successful run
    u16 usPathFlag;     // 1 = szPath names the package's directory
    u16 usCheckFlag;    // 1 = check the package only
    u16 usFixFlag;      // run the fix handler and end
    u16 usFixValue;     // argument of the fix handler
    char szRemote[UPDATE_REMOTE_LEN];
    char szUserName[UPDATE_USER_LEN];
    char szPassword[UPDATE_PASSWORD_LEN];  // never logged or printed
    char szPath[UPDATE_PATH_LEN];
    char szUrl[UPDATE_URL_LEN];
};

// The package's sub-image table with its entry count; a lookup at or beyond the count finds
// no entry.
struct FileTable {
    FileStruct *pstEntries;
    u32 ulCount;
};

// The request of one update run, passed down the per-type loop.
struct UpdateCtx {
    UpdateParam *pstParam;
    u32 ulUpdateType;           // image type bits of the current pass
    const char *pszImageName;   // "All.bin" or a per-type pass name
    const char *pszBinFile;     // the package's path
    FileTable stFileTable;      // the package's sub-image table
    u32 uCrcNum;                // the CRC expected from the head
};

// The entry at ulIdx, or null when the table has no such entry.
inline const FileStruct *UPDATE_GetFileEntry(const FileTable *pstTable, u32 ulIdx)
{
    if (pstTable == nullptr || pstTable->pstEntries == nullptr || ulIdx >= pstTable->ulCount) {
        return nullptr;
    }
    return &pstTable->pstEntries[ulIdx];
}

#endif
