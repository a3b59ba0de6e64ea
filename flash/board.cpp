/*
 * Pairs one of six board descriptors with the partition table of the same key and hands the result
 * out. UPDATE_InitBoardDescByKey looks the key up in both lists, writes the table's address into
 * the descriptor and stores the descriptor through the caller's pointer. UPDATE_GetPartTable
 * reaches a table without touching a descriptor. Callers get pointers into static data shared by
 * the whole program, so they must not free it, and a change made through one pointer shows through
 * the others.
 */
#include "flash/board.h"

// Static board data. Only the pstPartTable link of the selected descriptor is ever written.

namespace {

// The position in the slot array is the role; the first number in an entry picks the package's
// sub-image, so slot 5 (program) takes sub-image 4. Empty slots also carry index 0, the same as
// the filled slot 1, so only the null device tells them apart.
BoardDesc s_stBoardDesc0 = {
    1, FLASH_KIND_NAND, 0xff,
    {
        {0, nullptr},  // 0
        {0, "/dev/mtd1"},  // 1
        {1, "/dev/mtd2"},  // 2
        {2, "/dev/mtd3"},  // 3
        {3, "/dev/mtd4"},  // 4
        {4, "/dev/mtd5"},  // 5
        {5, "/dev/mtd6"},  // 6
        {9, "/dev/mtd7"},  // 7
        {0, nullptr},  // 8
        {0, nullptr},  // 9
        {0, nullptr},  // 10
        {0, nullptr},  // 11
        {0, nullptr},  // 12
    },
    nullptr,
};

// Slot 6 is empty here, and slot 7 uses /dev/mtd6 where descriptor 0 uses /dev/mtd7. The mask 0x1f
// accepts bits 0 to 4 only.
BoardDesc s_stBoardDesc1 = {
    1, FLASH_KIND_NAND, 0x1f,
    {
        {0, nullptr},  // 0
        {0, "/dev/mtd1"},  // 1
        {1, "/dev/mtd2"},  // 2
        {2, "/dev/mtd3"},  // 3
        {3, "/dev/mtd4"},  // 4
        {4, "/dev/mtd5"},  // 5
        {0, nullptr},  // 6
        {9, "/dev/mtd6"},  // 7
        {0, nullptr},  // 8
        {0, nullptr},  // 9
        {0, nullptr},  // 10
        {0, nullptr},  // 11
        {0, nullptr},  // 12
    },
    nullptr,
};

// The slots equal those of descriptor 0; the boards differ in the mask, which leaves out bits 5 to
// 7.
BoardDesc s_stBoardDesc2 = {
    1, FLASH_KIND_NAND, 0x1f,
    {
        {0, nullptr},  // 0
        {0, "/dev/mtd1"},  // 1
        {1, "/dev/mtd2"},  // 2
        {2, "/dev/mtd3"},  // 3
        {3, "/dev/mtd4"},  // 4
        {4, "/dev/mtd5"},  // 5
        {5, "/dev/mtd6"},  // 6
        {9, "/dev/mtd7"},  // 7
        {0, nullptr},  // 8
        {0, nullptr},  // 9
        {0, nullptr},  // 10
        {0, nullptr},  // 11
        {0, nullptr},  // 12
    },
    nullptr,
};

// Slots 2, 8 and 9 share /dev/mtd2, so a device path does not identify a slot. This is the one
// descriptor with slots 10 to 12 all filled, matching the three slave rows of table 3.
BoardDesc s_stBoardDesc3 = {
    0, FLASH_KIND_NOR, 0xff,
    {
        {0, nullptr},  // 0
        {0, "/dev/mtd1"},  // 1
        {1, "/dev/mtd2"},  // 2
        {2, "/dev/mtd3"},  // 3
        {3, "/dev/mtd4"},  // 4
        {4, "/dev/mtd5"},  // 5
        {5, "/dev/mtd6"},  // 6
        {9, "/dev/mtd8"},  // 7
        {1, "/dev/mtd2"},  // 8
        {7, "/dev/mtd2"},  // 9
        {11, "/dev/mtd9"},  // 10
        {12, "/dev/mtd10"},  // 11
        {13, "/dev/mtd11"},  // 12
    },
    nullptr,
};

// Numbering is not slot for slot: slot 6 is on /dev/mtd7, slot 7 on /dev/mtd8, and /dev/mtd6 is
// not used.
BoardDesc s_stBoardDesc4 = {
    1, FLASH_KIND_NOR, 0xff,
    {
        {0, nullptr},  // 0
        {0, "/dev/mtd1"},  // 1
        {1, "/dev/mtd2"},  // 2
        {2, "/dev/mtd3"},  // 3
        {3, "/dev/mtd4"},  // 4
        {4, "/dev/mtd5"},  // 5
        {5, "/dev/mtd7"},  // 6
        {9, "/dev/mtd8"},  // 7
        {1, "/dev/mtd2"},  // 8
        {7, "/dev/mtd2"},  // 9
        {0, nullptr},  // 10
        {0, nullptr},  // 11
        {0, nullptr},  // 12
    },
    nullptr,
};

// Sub-image 0 goes to slot 0 here, so slot 1 takes sub-image 1 instead of 0; slots 3 to 6 keep the
// usual 2 to 5. Of the slave slots only 11 is filled, as only the kernel_slave row of table 5 has
// a size.
BoardDesc s_stBoardDesc5 = {
    1, FLASH_KIND_NOR, 0x7f,
    {
        {0, "/dev/parttable"},  // 0
        {1, "/dev/sda1"},  // 1
        {10, "/dev/bootlogo_zh"},  // 2
        {2, "/dev/sda7"},  // 3
        {3, "/dev/sda3"},  // 4
        {4, "/dev/sda8"},  // 5
        {5, "/dev/sda6"},  // 6
        {0, nullptr},  // 7
        {6, "/dev/bootlogo_en"},  // 8
        {7, "/dev/bootlogo_non"},  // 9
        {0, nullptr},  // 10
        {12, "/dev/sda5"},  // 11
        {0, nullptr},  // 12
    },
    nullptr,
};

// Columns are name, offset, size, erase block size and flag. Rows are found by position, so the
// zero rows 9 to 11 must stay to keep the later rows in place. Flash order differs from row order:
// program ends at 0x1200000 + 0x68a0000 = 0x7aa0000, where backenv starts, then come custom and
// ActiveX, which ends at the chip size 0x8000000. Moving a border means changing one row's size
// and its neighbour's offset.
PartEntry s_astPartTable0[PART_TABLE_ROWS] = {
    {"chip", 0x0, 0x8000000, 0x20000, 1},
    {"uboot", 0x0, 0xc0000, 0x20000, 1},
    {"env", 0xc0000, 0x80000, 0x20000, 1},
    {"config", 0x200000, 0x800000, 0x20000, 1},
    {"kernel", 0xa00000, 0x800000, 0x20000, 1},
    {"program", 0x1200000, 0x68a0000, 0x20000, 1},
    {"ActiveX", 0x7b00000, 0x500000, 0x20000, 1},
    {"backenv", 0x7aa0000, 0x20000, 0x20000, 1},
    {"custom", 0x7ac0000, 0x40000, 0x20000, 1},
    {"", 0x0, 0x0, 0x0, 0},  // 9
    {"", 0x0, 0x0, 0x0, 0},  // 10
    {"", 0x0, 0x0, 0x0, 0},  // 11
    {"bootlogo_zh.gz", 0x1c0000, 0x40000, 0x20000, 0},
    {"bootlogo_en.gz", 0x180000, 0x40000, 0x20000, 0},
    {"bootlogo_non.gz", 0x140000, 0x40000, 0x20000, 0},
};

// Same chip size as table 0, but config is 2 MiB and ActiveX 7 MiB larger; program gives up those
// 9 MiB.
PartEntry s_astPartTable1[PART_TABLE_ROWS] = {
    {"chip", 0x0, 0x8000000, 0x20000, 1},
    {"uboot", 0x0, 0xc0000, 0x20000, 1},
    {"env", 0xc0000, 0x80000, 0x20000, 1},
    {"config", 0x200000, 0xa00000, 0x20000, 1},
    {"kernel", 0xc00000, 0x800000, 0x20000, 1},
    {"program", 0x1400000, 0x5fa0000, 0x20000, 1},
    {"ActiveX", 0x7400000, 0xc00000, 0x20000, 1},
    {"backenv", 0x73a0000, 0x20000, 0x20000, 1},
    {"custom", 0x73c0000, 0x40000, 0x20000, 1},
    {"", 0x0, 0x0, 0x0, 0},  // 9
    {"", 0x0, 0x0, 0x0, 0},  // 10
    {"", 0x0, 0x0, 0x0, 0},  // 11
    {"bootlogo_zh.gz", 0x1c0000, 0x40000, 0x20000, 0},
    {"bootlogo_en.gz", 0x180000, 0x40000, 0x20000, 0},
    {"bootlogo_non.gz", 0x140000, 0x40000, 0x20000, 0},
};

// The three logos lie inside env's only erase block, 0x40000 to 0x50000: the first starts at
// 0x41000 and the last ends at 0x4b000 + 0x5000 = 0x50000. Erasing that block wipes env and logos
// together.
PartEntry s_astPartTable2[PART_TABLE_ROWS] = {
    {"chip", 0x0, 0x1000000, 0x10000, 1},
    {"uboot", 0x0, 0x40000, 0x10000, 1},
    {"env", 0x40000, 0x10000, 0x10000, 1},
    {"config", 0x50000, 0x60000, 0x10000, 1},
    {"kernel", 0xb0000, 0x1b0000, 0x10000, 1},
    {"program", 0x260000, 0xc80000, 0x10000, 1},
    {"ActiveX", 0xf00000, 0x100000, 0x10000, 1},
    {"backenv", 0xee0000, 0x10000, 0x10000, 1},
    {"custom", 0xef0000, 0x10000, 0x10000, 1},
    {"", 0x0, 0x0, 0x0, 0},  // 9
    {"", 0x0, 0x0, 0x0, 0},  // 10
    {"", 0x0, 0x0, 0x0, 0},  // 11
    {"bootlogo_zh.gz", 0x41000, 0x5000, 0x10000, 0},
    {"bootlogo_en.gz", 0x46000, 0x5000, 0x10000, 0},
    {"bootlogo_non.gz", 0x4b000, 0x5000, 0x10000, 0},
};

// The slave rows need not match their masters in size: program has 0xe40000 bytes, program_slave
// only 0x600000. No row but chip covers 0x13b0000 to 0x14c0000. Each logo has an erase block of
// its own.
PartEntry s_astPartTable3[PART_TABLE_ROWS] = {
    {"chip", 0x0, 0x2000000, 0x10000, 1},
    {"uboot", 0x0, 0x60000, 0x10000, 1},
    {"env", 0x60000, 0x10000, 0x10000, 1},
    {"config", 0xa0000, 0x1d0000, 0x10000, 1},
    {"kernel", 0x270000, 0x300000, 0x10000, 1},
    {"program", 0x570000, 0xe40000, 0x10000, 1},
    {"ActiveX", 0x14e0000, 0x200000, 0x10000, 1},
    {"backenv", 0x14c0000, 0x10000, 0x10000, 1},
    {"custom", 0x14d0000, 0x10000, 0x10000, 1},
    {"uboot_slave", 0x16e0000, 0x20000, 0x10000, 1},
    {"kernel_slave", 0x1700000, 0x300000, 0x10000, 1},
    {"program_slave", 0x1a00000, 0x600000, 0x10000, 1},
    {"bootlogo_zh.gz", 0x70000, 0x10000, 0x10000, 1},
    {"bootlogo_en.gz", 0x80000, 0x10000, 0x10000, 1},
    {"bootlogo_non.gz", 0x90000, 0x10000, 0x10000, 1},
};

// Program runs to the end of the chip, 0x200000 + 0x600000 = 0x800000, which leaves no space for
// rows 6 to 8. The logos share env's block as in table 2.
PartEntry s_astPartTable4[PART_TABLE_ROWS] = {
    {"chip", 0x0, 0x800000, 0x10000, 1},
    {"uboot", 0x0, 0x40000, 0x10000, 1},
    {"env", 0x40000, 0x10000, 0x10000, 1},
    {"config", 0x50000, 0x60000, 0x10000, 1},
    {"kernel", 0xb0000, 0x150000, 0x10000, 1},
    {"program", 0x200000, 0x600000, 0x10000, 1},
    {"", 0x0, 0x0, 0x0, 0},  // 6
    {"", 0x0, 0x0, 0x0, 0},  // 7
    {"", 0x0, 0x0, 0x0, 0},  // 8
    {"", 0x0, 0x0, 0x0, 0},  // 9
    {"", 0x0, 0x0, 0x0, 0},  // 10
    {"", 0x0, 0x0, 0x0, 0},  // 11
    {"bootlogo_zh.gz", 0x41000, 0x5000, 0x10000, 0},
    {"bootlogo_en.gz", 0x46000, 0x5000, 0x10000, 0},
    {"bootlogo_non.gz", 0x4b000, 0x5000, 0x10000, 0},
};

// Row 0 has size 0, so the device size cannot be taken from it. Rows 1 and 3 are named boot and
// cfg instead of uboot and config, so a search by those names fails here. Program starts at
// 0x80000000, which does not fit a signed 32-bit integer.
PartEntry s_astPartTable5[PART_TABLE_ROWS] = {
    {"ssd_or_emmc", 0x0, 0x0, 0x20000, 1},
    {"boot", 0x100000, 0x4000000, 0x20000, 1},
    {"env", 0x4100000, 0x100000, 0x20000, 1},
    {"cfg", 0x1c300000, 0x40000000, 0x20000, 1},
    {"kernel", 0x4200000, 0x8000000, 0x20000, 1},
    {"program", 0x80000000, 0x40000000, 0x20000, 1},
    {"ActiveX", 0x14300000, 0x8000000, 0x20000, 1},
    {"backenv", 0xc200000, 0x100000, 0x20000, 1},
    {"custom", 0x5c600000, 0x100000, 0x20000, 0},
    {"", 0x0, 0x0, 0x0, 0},  // 9
    {"kernel_slave", 0xc300000, 0x8000000, 0x20000, 1},
    {"", 0x0, 0x0, 0x0, 0},  // 11
    {"bootlogo_zh.gz", 0x5c400000, 0x100000, 0x20000, 0},
    {"bootlogo_en.gz", 0x5c300000, 0x100000, 0x20000, 0},
    {"bootlogo_non.gz", 0x5c500000, 0x100000, 0x20000, 0},
};

}  // namespace

// Lookups compare ulKey, not the position. A new board needs a row in both lists and a larger
// BOARD_KEY_NUM; a row left out would be zero-filled, with key 0 and a null pointer.
BoardDescItem g_astBoardDescList[BOARD_KEY_NUM] = {
    {0, &s_stBoardDesc0},
    {1, &s_stBoardDesc1},
    {2, &s_stBoardDesc2},
    {3, &s_stBoardDesc3},
    {4, &s_stBoardDesc4},
    {5, &s_stBoardDesc5},
};

PartTableItem g_astPartTableList[BOARD_KEY_NUM] = {
    {0, s_astPartTable0},
    {1, s_astPartTable1},
    {2, s_astPartTable2},
    {3, s_astPartTable3},
    {4, s_astPartTable4},
    {5, s_astPartTable5},
};

BoardDesc *g_pstBoard = nullptr;

BoardDescItem *UPDATE_FindBoardDesc(uint32_t ulKey)
{
    for (uint32_t i = 0; i < BOARD_KEY_NUM; i++) {
        if (g_astBoardDescList[i].ulKey == ulKey) {
            return &g_astBoardDescList[i];
        }
    }
    return nullptr;
}

PartTableItem *UPDATE_FindPartTable(uint32_t ulKey)
{
    for (uint32_t i = 0; i < BOARD_KEY_NUM; i++) {
        if (g_astPartTableList[i].ulKey == ulKey) {
            return &g_astPartTableList[i];
        }
    }
    return nullptr;
}

int UPDATE_InitBoardDescByKey(uint32_t ulKey, BoardDesc **ppstBoard)
{
    BoardDescItem *pstDescItem = UPDATE_FindBoardDesc(ulKey);
    if (pstDescItem == nullptr) {
        return -1;
    }
    // Both lookups come before the first write, so an unknown key such as 6 changes neither a
    // descriptor nor the caller's pointer.
    PartTableItem *pstTableItem = UPDATE_FindPartTable(ulKey);
    if (pstTableItem == nullptr) {
        return -1;
    }
    // Repeating a key writes the same link again; choosing another key leaves the earlier
    // descriptor linked to its own table.
    pstDescItem->pstDesc->pstPartTable = pstTableItem->pstTable;
    *ppstBoard = pstDescItem->pstDesc;
    return 0;
}

int UPDATE_InitBoardDesc(BoardDesc **ppstBoard)
{
    return UPDATE_InitBoardDescByKey(UPDATE_BOARD_KEY, ppstBoard);
}

// The list has no end marker; callers must stop after BOARD_KEY_NUM rows.
PartTableItem *UPDATE_GetPartTableList(void)
{
    return g_astPartTableList;
}

int UPDATE_GetPartTable(uint32_t ulKey, PartEntry **ppstTable)
{
    PartTableItem *pstItem = UPDATE_FindPartTable(ulKey);
    // Unlike the descriptor selection, a failed lookup here overwrites the caller's pointer with
    // null.
    if (pstItem == nullptr) {
        *ppstTable = nullptr;
        return -1;
    }
    *ppstTable = pstItem->pstTable;
    return 0;
}
