// A simulated recorder for the update passes: the board of a key with its MTD devices as flash
// models pre-filled with old data and listed in /proc/mtd, a package made with the package
// builder, the runner double (the flash tools really run against the models), the
// system-control double and the log.
#ifndef UPDATE_TESTS_UPDATE_RIG_H
#define UPDATE_TESTS_UPDATE_RIG_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flash/board.h"
#include "flash/update_comm.h"
#include "package/package.h"
#include "tests/support/flash_model.h"
#include "tests/support/log_capture.h"
#include "tests/support/package_builder.h"
#include "tests/support/runner_double.h"
#include "tests/support/sysctl_double.h"
#include "tests/support/temp_root.h"

// The NAND board's partitions in the rig: 8 blocks of 16 KiB, 512-byte pages.
constexpr uint32_t RIG_NAND_BLOCK = 16 * 1024;
constexpr uint32_t RIG_NAND_PAGE = 512;
constexpr uint32_t RIG_NAND_BLOCKS = 8;
// The NOR board's chip: the partition table's whole chip of 32 MiB in 64 KiB blocks.
constexpr uint32_t RIG_NOR_BLOCK = 64 * 1024;

class UpdateRig {
public:
    // Key 0 (NAND): /dev/mtd1../dev/mtd7 as separate models; key 3 (NOR): the whole chip at the
    // paths table's mtd0 with windows /dev/mtd1../dev/mtd11 at the table rows. astBlocks
    // overrides the block letters of a NAND partition ("/dev/mtd5" -> "DDBDDDDD").
    explicit UpdateRig(uint32_t ulKey, const std::vector<std::pair<std::string, std::string>> &astBlocks = {});
    ~UpdateRig();

    // A package with the board's usual images (u-boot, config, kernel, program, web; on key 3 also
    // the slave images), flash offsets from the partition table on NOR.
    PackageBuilder StandardPackage() const;
    // Writes the package to pszPath (default the root's /tmp/Program.bin) and loads its table.
    void UsePackage(const PackageBuilder &stBuilder, const std::string &strPath = "");

    // Runs the whole update with the parser's type bits; the console output is kept.
    int RunAll(u16 usType, u16 usForce = 0);
    // Runs one pass of exactly these type bits.
    int RunPass(u32 ulType, u16 usForce = 0);

    // The partition's contents (a window on NOR).
    std::string Part(const std::string &strDev) const;
    // Every device's contents, to compare before and after.
    std::vector<std::string> Snapshot() const;
    // The commands run, in device form, and the progress file's value when each one started.
    std::vector<std::string> Commands() const;
    std::vector<std::string> ProgressAtCommands() const;
    std::string Console() const { return m_strConsole; }
    std::string Log() const { return m_stLog.Text(); }
    std::string Progress() const { return m_stRoot.ReadFile("/tmp/update_rate.log"); }

    TempRoot m_stRoot;
    SysCtlDouble m_stSysCtl;
    RunnerDouble m_stRunner;
    LogCapture m_stLog;
    std::vector<std::unique_ptr<FlashModel>> m_apstModels;
    std::vector<std::string> m_astrDevs;  // the device paths, in model order (NOR: the windows)
    const BoardDesc *m_pstBoard = nullptr;
    std::string m_strPackage;
    PackageBuilder m_stBuilder;
    FileTable m_stTable = {};
    UpdateParam m_stParam = {};
    UpdateCtx m_stCtx = {};
    LinkPair m_stLink = {};
    u32 m_ulCrcXor = 0;  // non-zero: the CRC the head announced differs from the data's

private:
    int Run(bool bAll, u32 ulType, u16 usForce);
    void WriteProcMtd();
    BoardDesc *m_pstSavedBoard;
    std::string m_strConsole;
};

// The bytes a partition should hold after a write of strImage: on NAND the image in the good
// blocks (bad ones keep their old data) and 0xFF after it to the end; on NOR the image and 0xFF
// to the end of its last erase block, then the old data.
std::string ExpectedPartition(const std::string &strBefore, const std::string &strBlockMap, const std::string &strImage,
                              bool bNand, uint32_t ulBlock);

#endif
