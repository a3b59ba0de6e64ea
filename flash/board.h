// The built-in board descriptors and partition tables, selected by a build-time key.
#ifndef UPDATE_FLASH_BOARD_H
#define UPDATE_FLASH_BOARD_H

#include <stdint.h>

#include "build_config.h"

#define FLASH_KIND_NOR 1u
#define FLASH_KIND_NAND 2u

#define BOARD_SLOT_NUM 13
#define PART_TABLE_ROWS 15
#define PART_NAME_LEN 16
#define BOARD_KEY_NUM 6

// Slot roles, the same in every descriptor.
enum : uint32_t {
    BOARD_SLOT_UBOOT = 1,
    BOARD_SLOT_CONFIG = 3,
    BOARD_SLOT_KERNEL = 4,
    BOARD_SLOT_PROGRAM = 5,
    BOARD_SLOT_ACTIVEX = 6,
    BOARD_SLOT_SLAVE_UBOOT = 10,
    BOARD_SLOT_SLAVE_KERNEL = 11,
    BOARD_SLOT_SLAVE_PROGRAM = 12,
};

// Partition rows whose size decides whether the board has a slave image.
enum : uint32_t {
    PART_ROW_UBOOT_SLAVE = 9,
    PART_ROW_KERNEL_SLAVE = 10,
    PART_ROW_PROGRAM_SLAVE = 11,
};

struct ImageSlot {
    uint32_t ulFileIdx;    // index into the package's sub-image table
    const char *pszDev;    // device path, or null for an empty slot
};

struct PartEntry {
    char szName[PART_NAME_LEN];
    uint32_t ulOffset;
    uint32_t ulSize;
    uint32_t ulBlockSize;
    uint32_t ulFlag;
};

struct BoardDesc {
    uint32_t ulReserved;
    uint32_t ulFlashKind;     // FLASH_KIND_NOR or FLASH_KIND_NAND
    uint32_t ulUpdateMask;    // image type bits the board accepts
    ImageSlot astSlot[BOARD_SLOT_NUM];
    PartEntry *pstPartTable;  // the board's 15 rows; linked by UPDATE_InitBoardDesc
};

struct BoardDescItem {
    uint32_t ulKey;
    BoardDesc *pstDesc;
};

struct PartTableItem {
    uint32_t ulKey;
    PartEntry *pstTable;
};

extern BoardDescItem g_astBoardDescList[BOARD_KEY_NUM];
extern PartTableItem g_astPartTableList[BOARD_KEY_NUM];

// The selected board; null until UPDATE_InitBoardDesc succeeds.
extern BoardDesc *g_pstBoard;

// The first list row with the key, or null.
BoardDescItem *UPDATE_FindBoardDesc(uint32_t ulKey);
PartTableItem *UPDATE_FindPartTable(uint32_t ulKey);

// Selects the descriptor and the table of the build's key, links them and stores the
// descriptor through ppstBoard. 0, or -1 with nothing stored.
int UPDATE_InitBoardDesc(BoardDesc **ppstBoard);
// The same for any key (the build's selection uses UPDATE_BOARD_KEY).
int UPDATE_InitBoardDescByKey(uint32_t ulKey, BoardDesc **ppstBoard);

PartTableItem *UPDATE_GetPartTableList(void);
int UPDATE_GetPartTable(uint32_t ulKey, PartEntry **ppstTable);

#endif
