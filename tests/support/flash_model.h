// A flash model standing in for MTD character devices. While a FlashModel lives, the MTD table
// (platform/mtd.h) answers for its device path as flash would; every other path and descriptor
// goes to the kernel, so the image files next to the device are real files.
//
// What it does, and where it follows the kernel's MTD character device:
// - erase (MEMERASE) sets whole erase blocks to 0xFF; a range that is not block-aligned or
//   reaches past the end fails with EINVAL, a bad block with EIO, a locked block with EROFS;
//   the blocks before a failing block stay erased.
// - NOR write only clears bits, as the chip does: a bit that would have to go from 0 to 1 stays
//   0, the write still reports success and only the read-back shows it (RuleBreaks() counts
//   such bytes). Writing without an erase therefore fails the verify of any real image.
// - NAND write is page-aligned (else EINVAL), programs each page once between two erases (a
//   second program fails with EIO) and fails with EIO on a bad block.
// - a write at the end of the device fails with ENOSPC, one that reaches past it is cut short;
//   a read at the end returns 0; a seek past the end fails with EINVAL.
// - MEMGETBADBLOCK reports the bad blocks of a NAND device; a NOR device has no bad-block query
//   and answers EOPNOTSUPP, as the device's kernel does.
// - MEMUNLOCK clears the lock of the NOR blocks it covers (NAND: EOPNOTSUPP).
// - the recovery request (MTD_REQ_RECOVER) is counted and answers as the test chose.
// - any other request fails with ENOTTY; erase and unlock on a read-only descriptor with EPERM,
//   writes on it with EBADF.
// The contents and the counters live in shared memory, so a death test (a forked child that
// ends with exit status 1) leaves them for the test to inspect.
//
// Partition windows: a NOR board's whole chip and its partitions are one set of cells. After
// AddWindow, the window's path opens a descriptor on the same cells restricted to its range;
// every request through it (read, write, seek, erase, MEMGETINFO, unlock, bad-block query) is
// relative to the window and meets the window's end as it would a device's end.
// Offsets and block numbers given to the fault and state methods below are always those of the
// whole model.
#ifndef UPDATE_TESTS_FLASH_MODEL_H
#define UPDATE_TESTS_FLASH_MODEL_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/mtd.h"

enum class FlashKind { Nor, Nand };

struct FlashModelShared;

class FlashModel {
public:
    // strBlocks has one letter per erase block: 'E' erased, 'D' old data (OldByte), 'B' a
    // factory-bad NAND block holding old data. ulPageSize is the NAND page (NOR writes bytes).
    FlashModel(FlashKind eKind, const std::string &strPath, const std::string &strBlocks, uint32_t ulEraseSize,
               uint32_t ulPageSize = 2048);
    ~FlashModel();
    FlashModel(const FlashModel &) = delete;
    FlashModel &operator=(const FlashModel &) = delete;

    const std::string &Path() const { return m_strPath; }
    const char *PathC() const { return m_strPath.c_str(); }
    uint32_t Size() const { return m_ulSize; }
    uint32_t EraseSize() const { return m_ulEraseSize; }

    // A partition window [ulOffset, ulOffset + ulSize) of this model, opened through strPath.
    // Both ends on erase-block boundaries; the path must not be modelled yet.
    void AddWindow(const std::string &strPath, uint32_t ulOffset, uint32_t ulSize);
    // Whether a live model answers for the path (its own path or one of its windows).
    static bool IsModelled(const std::string &strPath);

    // Faults.
    void RefuseEraseAt(uint32_t ulBlock, int iErrno = EIO);  // that block never erases
    void FlipBitOnRead(uint32_t ulOffset, uint8_t ucMask = 0x01);   // read-back differs there
    void FailBadBlockQuery(int iErrno);                             // every MEMGETBADBLOCK fails
    void ReportGeometry(uint32_t ulSize, uint32_t ulEraseSize);     // MEMGETINFO of the model's path
    void LockAll();                                                 // NOR: every block locked
    void SetRecoverErrno(int iErrno);                               // 0: recovery succeeds
    // Faults of one path: the model's own when strPath is empty, else one of its windows only.
    // An errno of 0 lifts the fault.
    void FailOpen(int iErrno, const std::string &strPath = "");     // every open fails
    void FailGetInfo(int iErrno, const std::string &strPath = "");  // MEMGETINFO fails
    void FailUnlock(int iErrno, const std::string &strPath = "");   // MEMUNLOCK fails, still counted
    // The next ulTimes writes whose range covers ulOffset program what lies before that offset's
    // page (NAND) or byte (NOR), then fail with iErrno; the position does not move. Writes
    // succeed again afterwards.
    void FailWriteAt(uint32_t ulOffset, uint32_t ulTimes = 1, int iErrno = EIO);

    // State.
    // One letter per block: 'B' bad, 'E' all 0xFF, 'D' untouched old data, 'W' anything else.
    std::string BlockMap() const;
    std::string Contents(uint32_t ulOffset, uint32_t ulLength) const;  // no fault applied
    static uint8_t OldByte(uint32_t ulOffset);                        // old data at an offset
    uint32_t EraseCount(uint32_t ulBlock) const;
    uint32_t TotalErases() const;
    uint32_t RuleBreaks() const;        // NOR bytes whose write needed a bit set
    uint32_t BadBlockQueries() const;
    uint32_t UnlockCalls() const;       // including the failed ones
    uint32_t LastUnlockStart() const;   // on the whole model, whichever path it came through
    uint32_t LastUnlockLength() const;
    uint32_t InjectedWriteFailures() const;  // writes failed by FailWriteAt
    uint32_t RecoverCalls() const;
    uint64_t LastRecoverArg() const;    // the two words, first word low
    bool IsLocked(uint32_t ulBlock) const;

    // Used by the model's call table.
    FlashModelShared *Shared() const { return m_pstShared; }
    FlashKind Kind() const { return m_eKind; }
    uint32_t PageSize() const { return m_ulPageSize; }
    // The views of the cells: 0 is the model's own path, 1.. its windows in the order added.
    int ViewOf(const std::string &strPath) const;  // -1: not a path of this model
    uint32_t ViewBase(int iView) const { return iView == 0 ? 0 : m_astWindows[(size_t)iView - 1].ulOffset; }
    uint32_t ViewSize(int iView) const { return iView == 0 ? m_ulSize : m_astWindows[(size_t)iView - 1].ulSize; }

private:
    struct Window {
        std::string strPath;
        uint32_t ulOffset;
        uint32_t ulSize;
    };
    int ViewForFault(const std::string &strPath) const;

    FlashKind m_eKind;
    std::string m_strPath;
    uint32_t m_ulEraseSize;
    uint32_t m_ulPageSize;
    uint32_t m_ulBlocks;
    uint32_t m_ulSize;
    FlashModelShared *m_pstShared;
    size_t m_ulMapLen;
    std::vector<Window> m_astWindows;
};

#endif
