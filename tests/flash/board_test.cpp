// The built-in board descriptors and partition tables.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "flash/board.h"

namespace {

// Compares the built-in board descriptors and partition tables with values written out here, then
// checks how selecting a board joins the two. The table tests look up an entry by board key and
// compare its fields with rows of expected values. The selection tests change shared globals,
// namely the table link in each descriptor and one key of the partition list, so they have to put
// them back before later tests run. Board keys run from 0 to BOARD_KEY_NUM - 1, and 6 serves as
// the first key that must be refused.
struct SlotCase {
    uint32_t ulKey;
    uint32_t ulSlot;
    uint32_t ulFileIdx;
    const char *pszDev;  // null: an empty slot
};

// The rows are a selection, not every slot of every board. Slot number, file index and device
// number are independent: slot 7 holds file 9 for keys 0 and 1, but on /dev/mtd7 and /dev/mtd6,
// and for key 3 slots 8 and 9 share /dev/mtd2. File index 0 does not mark an empty slot, since key
// 5 has it on /dev/parttable; only the null device does.
TEST(BoardTables, SlotsOfEveryDescriptor)
{
    const SlotCase astCases[] = {
        {0, 0, 0, nullptr}, {0, 1, 0, "/dev/mtd1"}, {0, 2, 1, "/dev/mtd2"},
        {0, 3, 2, "/dev/mtd3"}, {0, 4, 3, "/dev/mtd4"}, {0, 5, 4, "/dev/mtd5"},
        {0, 6, 5, "/dev/mtd6"}, {0, 7, 9, "/dev/mtd7"}, {0, 8, 0, nullptr},
        {0, 10, 0, nullptr}, {0, 11, 0, nullptr}, {0, 12, 0, nullptr},
        {1, 6, 0, nullptr}, {1, 7, 9, "/dev/mtd6"},
        {2, 6, 5, "/dev/mtd6"}, {2, 7, 9, "/dev/mtd7"},
        {3, 7, 9, "/dev/mtd8"}, {3, 8, 1, "/dev/mtd2"}, {3, 9, 7, "/dev/mtd2"},
        {3, 10, 11, "/dev/mtd9"}, {3, 11, 12, "/dev/mtd10"}, {3, 12, 13, "/dev/mtd11"},
        {4, 6, 5, "/dev/mtd7"}, {4, 10, 0, nullptr},
        {5, 0, 0, "/dev/parttable"}, {5, 1, 1, "/dev/sda1"}, {5, 2, 10, "/dev/bootlogo_zh"},
        {5, 3, 2, "/dev/sda7"}, {5, 6, 5, "/dev/sda6"}, {5, 7, 0, nullptr},
        {5, 8, 6, "/dev/bootlogo_en"}, {5, 9, 7, "/dev/bootlogo_non"}, {5, 11, 12, "/dev/sda5"},
    };
    for (const SlotCase &stCase : astCases) {
        BoardDescItem *pstItem = UPDATE_FindBoardDesc(stCase.ulKey);
        // Stops the test here, because the next line dereferences the item.
        ASSERT_NE(pstItem, nullptr);
        const ImageSlot &stSlot = pstItem->pstDesc->astSlot[stCase.ulSlot];
        std::string strWhere = "key " + std::to_string(stCase.ulKey) + " slot " +
                               std::to_string(stCase.ulSlot);
        EXPECT_EQ(stSlot.ulFileIdx, stCase.ulFileIdx) << strWhere;
        if (stCase.pszDev == nullptr) {
            EXPECT_EQ(stSlot.pszDev, nullptr) << strWhere;
        } else {
            ASSERT_NE(stSlot.pszDev, nullptr) << strWhere;
            EXPECT_STREQ(stSlot.pszDev, stCase.pszDev) << strWhere;
        }
    }
}

TEST(BoardTables, KindAndMaskOfEveryDescriptor)
{
    // The position in this array is the board key, so the rows must stay in key order.
    const struct {
        uint32_t ulReserved, ulKind, ulMask;
    } astExpected[BOARD_KEY_NUM] = {
        {1, FLASH_KIND_NAND, 0xff}, {1, FLASH_KIND_NAND, 0x1f}, {1, FLASH_KIND_NAND, 0x1f},
        {0, FLASH_KIND_NOR, 0xff},  {1, FLASH_KIND_NOR, 0xff},  {1, FLASH_KIND_NOR, 0x7f},
    };
    for (uint32_t ulKey = 0; ulKey < BOARD_KEY_NUM; ulKey++) {
        // Position and key must agree in both lists, because the tests below index them directly
        // by key.
        EXPECT_EQ(g_astBoardDescList[ulKey].ulKey, ulKey);
        EXPECT_EQ(g_astPartTableList[ulKey].ulKey, ulKey);
        const BoardDesc *pstDesc = g_astBoardDescList[ulKey].pstDesc;
        EXPECT_EQ(pstDesc->ulReserved, astExpected[ulKey].ulReserved) << ulKey;
        EXPECT_EQ(pstDesc->ulFlashKind, astExpected[ulKey].ulKind) << ulKey;
        EXPECT_EQ(pstDesc->ulUpdateMask, astExpected[ulKey].ulMask) << ulKey;
    }
}

struct RowCase {
    uint32_t ulKey;
    uint32_t ulRow;
    const char *pszName;
    uint32_t ulOffset, ulSize, ulBlockSize, ulFlag;
};

// Offsets and sizes are in bytes and must fit together: for key 3, uboot_slave at 0x16e0000 with
// size 0x20000 ends at 0x1700000, where kernel_slave starts, and that one ends at 0x1a00000, where
// program_slave starts. Key 5 has an offset of 0x80000000, which needs the unsigned type.
TEST(BoardTables, PartitionRows)
{
    const RowCase astCases[] = {
        {0, 0, "chip", 0x0, 0x8000000, 0x20000, 1},
        {0, 5, "program", 0x1200000, 0x68a0000, 0x20000, 1},
        {0, 6, "ActiveX", 0x7b00000, 0x500000, 0x20000, 1},
        {0, 9, "", 0, 0, 0, 0}, {0, 10, "", 0, 0, 0, 0}, {0, 11, "", 0, 0, 0, 0},
        {0, 12, "bootlogo_zh.gz", 0x1c0000, 0x40000, 0x20000, 0},
        {0, 14, "bootlogo_non.gz", 0x140000, 0x40000, 0x20000, 0},
        {1, 3, "config", 0x200000, 0xa00000, 0x20000, 1},
        {1, 5, "program", 0x1400000, 0x5fa0000, 0x20000, 1},
        {2, 4, "kernel", 0xb0000, 0x1b0000, 0x10000, 1},
        {2, 13, "bootlogo_en.gz", 0x46000, 0x5000, 0x10000, 0},
        {3, 9, "uboot_slave", 0x16e0000, 0x20000, 0x10000, 1},
        {3, 10, "kernel_slave", 0x1700000, 0x300000, 0x10000, 1},
        {3, 11, "program_slave", 0x1a00000, 0x600000, 0x10000, 1},
        {3, 14, "bootlogo_non.gz", 0x90000, 0x10000, 0x10000, 1},
        {4, 6, "", 0, 0, 0, 0}, {4, 8, "", 0, 0, 0, 0},
        {4, 12, "bootlogo_zh.gz", 0x41000, 0x5000, 0x10000, 0},
        {5, 0, "ssd_or_emmc", 0x0, 0x0, 0x20000, 1},
        {5, 1, "boot", 0x100000, 0x4000000, 0x20000, 1},
        {5, 3, "cfg", 0x1c300000, 0x40000000, 0x20000, 1},
        {5, 5, "program", 0x80000000, 0x40000000, 0x20000, 1},
        {5, 8, "custom", 0x5c600000, 0x100000, 0x20000, 0},
        {5, 9, "", 0, 0, 0, 0},
        {5, 10, "kernel_slave", 0xc300000, 0x8000000, 0x20000, 1},
        {5, 11, "", 0, 0, 0, 0},
    };
    for (const RowCase &stCase : astCases) {
        PartEntry *pstTable = nullptr;
        ASSERT_EQ(UPDATE_GetPartTable(stCase.ulKey, &pstTable), 0);
        const PartEntry &stRow = pstTable[stCase.ulRow];
        std::string strWhere = "key " + std::to_string(stCase.ulKey) + " row " +
                               std::to_string(stCase.ulRow);
        EXPECT_STREQ(stRow.szName, stCase.pszName) << strWhere;
        EXPECT_EQ(stRow.ulOffset, stCase.ulOffset) << strWhere;
        EXPECT_EQ(stRow.ulSize, stCase.ulSize) << strWhere;
        EXPECT_EQ(stRow.ulBlockSize, stCase.ulBlockSize) << strWhere;
        EXPECT_EQ(stRow.ulFlag, stCase.ulFlag) << strWhere;
    }
    // A non-null start value, never dereferenced, shows that the failing call itself stores null.
    PartEntry *pstNone = reinterpret_cast<PartEntry *>(1);
    EXPECT_EQ(UPDATE_GetPartTable(6, &pstNone), -1);
    EXPECT_EQ(pstNone, nullptr);
    EXPECT_EQ(UPDATE_GetPartTableList(), g_astPartTableList);
}

// Other tests of this process select other boards, which links their tables: the links are put
// aside for the time of a test that checks which links a selection makes, and back afterwards.
class SavedTableLinks {
public:
    // Clearing each link after saving it means that a link found later in the test was made by
    // that test.
    SavedTableLinks()
    {
        for (uint32_t ulKey = 0; ulKey < BOARD_KEY_NUM; ulKey++) {
            m_apstSaved[ulKey] = g_astBoardDescList[ulKey].pstDesc->pstPartTable;
            g_astBoardDescList[ulKey].pstDesc->pstPartTable = nullptr;
        }
    }
    // Runs on an early return from a failed ASSERT too, and overwrites whatever links the test
    // made.
    ~SavedTableLinks()
    {
        for (uint32_t ulKey = 0; ulKey < BOARD_KEY_NUM; ulKey++) {
            g_astBoardDescList[ulKey].pstDesc->pstPartTable = m_apstSaved[ulKey];
        }
    }
    // A copy would write the saved links back a second time, at the end of its own life.
    SavedTableLinks(const SavedTableLinks &) = delete;
    SavedTableLinks &operator=(const SavedTableLinks &) = delete;

private:
    // Indexed by board key; the tables are not owned and are never freed here.
    PartEntry *m_apstSaved[BOARD_KEY_NUM];
};

TEST(BoardSelection, BuildKeyLinksItsTableAndLeavesTheOthersAlone)
{
    SavedTableLinks stLinks;
    BoardDesc *pstBoard = nullptr;
    ASSERT_EQ(UPDATE_InitBoardDesc(&pstBoard), 0);
    ASSERT_EQ(pstBoard, g_astBoardDescList[UPDATE_BOARD_KEY].pstDesc);
    // The link is the address of the listed table itself, not of a copy.
    EXPECT_EQ(pstBoard->pstPartTable, g_astPartTableList[UPDATE_BOARD_KEY].pstTable);
    for (uint32_t ulKey = 0; ulKey < BOARD_KEY_NUM; ulKey++) {
        if (ulKey != UPDATE_BOARD_KEY) {
            EXPECT_EQ(g_astBoardDescList[ulKey].pstDesc->pstPartTable, nullptr) << ulKey;
        }
    }
    // UPDATE_BOARD_KEY is fixed by the build, so these literal values apply to key 0 only; a build
    // for another board still gets the checks above.
    if (UPDATE_BOARD_KEY == 0) {
        EXPECT_EQ(pstBoard->ulFlashKind, FLASH_KIND_NAND);
        EXPECT_EQ(pstBoard->ulUpdateMask, 0xffu);
        EXPECT_STREQ(pstBoard->astSlot[BOARD_SLOT_CONFIG].pszDev, "/dev/mtd3");
        EXPECT_STREQ(pstBoard->astSlot[BOARD_SLOT_ACTIVEX].pszDev, "/dev/mtd6");
        EXPECT_STREQ(pstBoard->pstPartTable[5].szName, "program");
        EXPECT_EQ(pstBoard->pstPartTable[5].ulOffset, 0x1200000u);
        EXPECT_EQ(pstBoard->pstPartTable[5].ulSize, 0x68a0000u);
    }
}

TEST(BoardSelection, FailuresStoreNothing)
{
    SavedTableLinks stLinks;
    BoardDesc *pstBoard = nullptr;
    EXPECT_EQ(UPDATE_FindBoardDesc(6), nullptr);
    EXPECT_EQ(UPDATE_FindPartTable(6), nullptr);
    EXPECT_EQ(UPDATE_InitBoardDescByKey(6, &pstBoard), -1);
    EXPECT_EQ(pstBoard, nullptr);

    // A key that only the descriptor list holds.
    g_astPartTableList[3].ulKey = 9;
    // The descriptor for key 3 is still there but its table no longer is, so the selection must
    // fail as a whole. EXPECT rather than ASSERT lets the test go on to restore the key.
    EXPECT_EQ(UPDATE_InitBoardDescByKey(3, &pstBoard), -1);
    g_astPartTableList[3].ulKey = 3;
    EXPECT_EQ(pstBoard, nullptr);
    // The guard cleared this link at the start, so a non-null value would mean the failed
    // selection had changed the descriptor.
    EXPECT_EQ(g_astBoardDescList[3].pstDesc->pstPartTable, nullptr);
}

}  // namespace
