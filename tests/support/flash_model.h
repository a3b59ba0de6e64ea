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
#ifndef UPDATE_TESTS_FLASH_MODEL_H
#define UPDATE_TESTS_FLASH_MODEL_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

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

    // Faults.
    void RefuseEraseAt(uint32_t ulBlock, int iErrno = EIO);  // that block never erases
    void FlipBitOnRead(uint32_t ulOffset, uint8_t ucMask = 0x01);   // read-back differs there
    void FailBadBlockQuery(int iErrno);                             // every MEMGETBADBLOCK fails
    void ReportGeometry(uint32_t ulSize, uint32_t ulEraseSize);     // what MEMGETINFO says
    void LockAll();                                                 // NOR: every block locked
    void SetRecoverErrno(int iErrno);                               // 0: recovery succeeds

    // State.
    // One letter per block: 'B' bad, 'E' all 0xFF, 'D' untouched old data, 'W' anything else.
    std::string BlockMap() const;
    std::string Contents(uint32_t ulOffset, uint32_t ulLength) const;  // no fault applied
    static uint8_t OldByte(uint32_t ulOffset);                        // old data at an offset
    uint32_t EraseCount(uint32_t ulBlock) const;
    uint32_t TotalErases() const;
    uint32_t RuleBreaks() const;        // NOR bytes whose write needed a bit set
    uint32_t BadBlockQueries() const;
    uint32_t UnlockCalls() const;
    uint32_t LastUnlockStart() const;
    uint32_t LastUnlockLength() const;
    uint32_t RecoverCalls() const;
    uint64_t LastRecoverArg() const;    // the two words, first word low
    bool IsLocked(uint32_t ulBlock) const;

    // Used by the model's call table.
    FlashModelShared *Shared() const { return m_pstShared; }
    FlashKind Kind() const { return m_eKind; }
    uint32_t PageSize() const { return m_ulPageSize; }

private:
    FlashKind m_eKind;
    std::string m_strPath;
    uint32_t m_ulEraseSize;
    uint32_t m_ulPageSize;
    uint32_t m_ulBlocks;
    uint32_t m_ulSize;
    FlashModelShared *m_pstShared;
    size_t m_ulMapLen;
};

#endif
