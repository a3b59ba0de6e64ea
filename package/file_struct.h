// One entry of a package's sub-image table, as it is held in memory. The file's 144-byte
// records are decoded field by field (little-endian u32 words), never cast onto this struct.
#ifndef UPDATE_PACKAGE_FILE_STRUCT_H
#define UPDATE_PACKAGE_FILE_STRUCT_H

#include <stdint.h>

#define FILE_NAME_LEN 128

struct FileStruct {
    char szFileName[FILE_NAME_LEN];  // NUL-padded; a 128-character name has no terminator
    uint32_t ulFileLength;           // 0: the package carries no such sub-image
    uint32_t ulFileOffset;           // from the start of the package
    uint32_t ulFlashOffset;          // NOR boards: position in the whole chip
    uint32_t ulReserved;
};

static_assert(sizeof(FileStruct) == 144, "a sub-image entry is 144 bytes");

#endif
