#include "tests/support/flash_model.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The model's own path and up to this many windows.
enum { MAX_VIEWS = 16 };

// The faults that belong to one path rather than to the cells.
struct ViewFaults {
    int iOpenErrno;    // 0: opens succeed
    int iInfoErrno;    // 0: MEMGETINFO answers
    int iUnlockErrno;  // 0: MEMUNLOCK unlocks
};

// Everything a forked death-test child may change, laid out in one shared mapping: this header,
// then the contents, one byte per NAND page (programmed since the last erase), and per erase
// block a bad flag, a lock flag and an erase counter.
struct FlashModelShared {
    uint32_t ulRuleBreaks;
    uint32_t ulBadQueries;
    uint32_t ulUnlockCalls;
    uint32_t ulUnlockStart;
    uint32_t ulUnlockLength;
    uint32_t ulRecoverCalls;
    uint64_t ullRecoverArg;
    // Faults.
    uint32_t ulRefuseBlock;  // UINT32_MAX: none
    int iRefuseErrno;
    uint32_t ulFlipOffset;
    uint8_t ucFlipMask;      // 0: no flip
    int iBadQueryErrno;      // 0: answer normally
    int iRecoverErrno;
    bool bReportGeometry;
    uint32_t ulReportSize;
    uint32_t ulReportEraseSize;
    uint32_t ulWriteFailOffset;
    uint32_t ulWriteFailTimes;   // writes still to fail there
    int iWriteFailErrno;
    uint32_t ulWriteFailures;    // writes failed so far
    ViewFaults astViews[MAX_VIEWS];
    // Offsets of the arrays from the start of the mapping.
    size_t ulDataOff;
    // NOR has no page array, so there this offset equals ulBadOff.
    size_t ulPagesOff;
    size_t ulBadOff;
    size_t ulLockOff;
    size_t ulEraseCountOff;
};

namespace {

// The arrays are found by offset from the start of the mapping, so their sizes can vary with the
// geometry.
uint8_t *Bytes(FlashModelShared *pstShared, size_t ulOff)
{
    return reinterpret_cast<uint8_t *>(pstShared) + ulOff;
}

uint8_t *Data(const FlashModel *pstModel) { return Bytes(pstModel->Shared(), pstModel->Shared()->ulDataOff); }
uint8_t *Pages(const FlashModel *pstModel) { return Bytes(pstModel->Shared(), pstModel->Shared()->ulPagesOff); }
uint8_t *Bad(const FlashModel *pstModel) { return Bytes(pstModel->Shared(), pstModel->Shared()->ulBadOff); }
uint8_t *Locked(const FlashModel *pstModel) { return Bytes(pstModel->Shared(), pstModel->Shared()->ulLockOff); }
// The cast needs a 4-byte aligned address, which AlignUp provides when the constructor lays out
// the mapping.
uint32_t *EraseCounts(const FlashModel *pstModel)
{
    return reinterpret_cast<uint32_t *>(Bytes(pstModel->Shared(), pstModel->Shared()->ulEraseCountOff));
}

// A misuse of the model by a test: stop loudly, in every build type.
void Require(bool bCondition, const char *pszWhat)
{
    if (!bCondition) {
        fprintf(stderr, "flash model: %s\n", pszWhat);
        abort();
    }
}

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
size_t AlignUp(size_t ulValue) { return (ulValue + 7) & ~(size_t)7; }

// Old data repeats every 128 KiB (OldByte mixes the offset's low 8 bits with its bits 9 to 16),
// so a 32 MiB chip is filled and recognised from one copy of the period.
enum : uint32_t { OLD_PERIOD = 1u << 17 };

const uint8_t *OldPeriod()
{
    static const uint8_t *s_pucPeriod = [] {
        static uint8_t s_aucPeriod[OLD_PERIOD];
        for (uint32_t i = 0; i < OLD_PERIOD; i++) {
            s_aucPeriod[i] = FlashModel::OldByte(i);
            Require(FlashModel::OldByte(i + OLD_PERIOD) == s_aucPeriod[i], "old data does not repeat");
        }
        return s_aucPeriod;
    }();
    return s_pucPeriod;
}

void FillOld(uint8_t *pucCells, uint32_t ulOffset, uint32_t ulLength)
{
    while (ulLength > 0) {
        uint32_t ulAt = ulOffset % OLD_PERIOD;
        uint32_t ulRun = ulLength < OLD_PERIOD - ulAt ? ulLength : OLD_PERIOD - ulAt;
        memcpy(pucCells, OldPeriod() + ulAt, ulRun);
        pucCells += ulRun;
        ulOffset += ulRun;
        ulLength -= ulRun;
    }
}

bool IsOld(const uint8_t *pucCells, uint32_t ulOffset, uint32_t ulLength)
{
    while (ulLength > 0) {
        uint32_t ulAt = ulOffset % OLD_PERIOD;
        uint32_t ulRun = ulLength < OLD_PERIOD - ulAt ? ulLength : OLD_PERIOD - ulAt;
        if (memcmp(pucCells, OldPeriod() + ulAt, ulRun) != 0) {
            return false;
        }
        pucCells += ulRun;
        ulOffset += ulRun;
        ulLength -= ulRun;
    }
    return true;
}

// Every byte 0xFF: the first one is, and each equals the next.
bool IsErased(const uint8_t *pucCells, uint32_t ulLength)
{
    return ulLength == 0 || (pucCells[0] == 0xFF && memcmp(pucCells, pucCells + 1, ulLength - 1) == 0);
}

// The models alive and the descriptors open on them. Plain arrays: no destructor runs at exit.
enum { MAX_MODELS = 16, MAX_FDS = 64 };

// A descriptor sees the cells [ulBase, ulBase + ulSpan) of its model: the whole model, or a
// window of it. Its position is relative to ulBase.
struct ModelFd {
    int iFd;                // a real descriptor of /dev/null that reserves the number
    FlashModel *pstModel;
    int iView;
    uint32_t ulBase;
    uint32_t ulSpan;
    off_t lPos;
    bool bWritable;
};

// Static storage starts zeroed, so the slots are free before any constructor runs.
FlashModel *s_apstModels[MAX_MODELS];
ModelFd s_astFds[MAX_FDS];
// Holds the table that was in force before the first model, and is meaningful just while a model
// is alive.
const MtdOps *s_pstSavedOps;

// Tests pstModel first because a closed slot keeps its old number, which the system may since have
// given to an ordinary file.
ModelFd *FindFd(int iFd)
{
    for (ModelFd &stFd : s_astFds) {
        if (stFd.pstModel != nullptr && stFd.iFd == iFd) {
            return &stFd;
        }
    }
    return nullptr;
}

// The live model that answers for the path, and which of its views the path is.
FlashModel *FindModel(const std::string &strPath, int *piView)
{
    for (FlashModel *pstModel : s_apstModels) {
        int iView = pstModel != nullptr ? pstModel->ViewOf(strPath) : -1;
        if (iView >= 0) {
            *piView = iView;
            return pstModel;
        }
    }
    return nullptr;
}

// Sets errno and gives -1 in one step, the way system calls report failure.
int Fail(int iErrno)
{
    errno = iErrno;
    return -1;
}

int ModelOpen(const char *pszPath, int iFlags, mode_t uMode)
{
    int iView = 0;
    FlashModel *pstModel = FindModel(pszPath, &iView);
    if (pstModel == nullptr) {
        return g_stRealMtdOps.pfnOpen(pszPath, iFlags, uMode);
    }
    if (pstModel->Shared()->astViews[iView].iOpenErrno != 0) {
        return Fail(pstModel->Shared()->astViews[iView].iOpenErrno);
    }
    for (ModelFd &stFd : s_astFds) {
        if (stFd.pstModel == nullptr) {
            stFd.iFd = open("/dev/null", O_RDWR | O_CLOEXEC);
            if (stFd.iFd < 0) {
                return -1;
            }
            stFd.pstModel = pstModel;
            stFd.iView = iView;
            stFd.ulBase = pstModel->ViewBase(iView);
            stFd.ulSpan = pstModel->ViewSize(iView);
            stFd.lPos = 0;
            stFd.bWritable = (iFlags & O_ACCMODE) != O_RDONLY;
            return stFd.iFd;
        }
    }
    return Fail(EMFILE);
}

int ModelClose(int iFd)
{
    ModelFd *pstFd = FindFd(iFd);
    if (pstFd == nullptr) {
        return g_stRealMtdOps.pfnClose(iFd);
    }
    // Frees the slot before the number goes back to the system; the flash contents outlive the
    // descriptor.
    pstFd->pstModel = nullptr;
    return close(iFd);
}

int ModelErase(ModelFd *pstFd, const erase_info_user *pstErase)
{
    FlashModel *pstModel = pstFd->pstModel;
    FlashModelShared *pstShared = pstModel->Shared();
    uint32_t ulEraseSize = pstModel->EraseSize();
    if (!pstFd->bWritable) {
        return Fail(EPERM);
    }
    if (pstErase->start >= pstFd->ulSpan || pstErase->length > pstFd->ulSpan - pstErase->start) {
        return Fail(EINVAL);
    }
    if (pstErase->start % ulEraseSize != 0 || pstErase->length % ulEraseSize != 0) {
        return Fail(EINVAL);
    }
    uint32_t ulStart = pstFd->ulBase + pstErase->start;
    for (uint32_t ulBlock = ulStart / ulEraseSize; ulBlock < (ulStart + pstErase->length) / ulEraseSize; ulBlock++) {
        if (ulBlock == pstShared->ulRefuseBlock) {
            return Fail(pstShared->iRefuseErrno);
        }
        if (Bad(pstModel)[ulBlock]) {
            return Fail(EIO);
        }
        if (Locked(pstModel)[ulBlock]) {
            return Fail(EROFS);
        }
        memset(Data(pstModel) + (size_t)ulBlock * ulEraseSize, 0xFF, ulEraseSize);
        if (pstModel->Kind() == FlashKind::Nand) {
            uint32_t ulPagesPerBlock = ulEraseSize / pstModel->PageSize();
            memset(Pages(pstModel) + (size_t)ulBlock * ulPagesPerBlock, 0, ulPagesPerBlock);
        }
        EraseCounts(pstModel)[ulBlock]++;
    }
    return 0;
}

int ModelIsBad(const ModelFd *pstFd, const loff_t *pllOffset)
{
    const FlashModel *pstModel = pstFd->pstModel;
    FlashModelShared *pstShared = pstModel->Shared();
    pstShared->ulBadQueries++;
    if (pstShared->iBadQueryErrno != 0) {
        return Fail(pstShared->iBadQueryErrno);
    }
    if (pstModel->Kind() == FlashKind::Nor) {
        return Fail(EOPNOTSUPP);
    }
    if (*pllOffset < 0 || *pllOffset >= (loff_t)pstFd->ulSpan) {
        return Fail(EINVAL);
    }
    return Bad(pstModel)[(pstFd->ulBase + (uint32_t)*pllOffset) / pstModel->EraseSize()] ? 1 : 0;
}

int ModelUnlock(ModelFd *pstFd, const erase_info_user *pstRange)
{
    FlashModel *pstModel = pstFd->pstModel;
    FlashModelShared *pstShared = pstModel->Shared();
    if (!pstFd->bWritable) {
        return Fail(EPERM);
    }
    if (pstRange->start >= pstFd->ulSpan || pstRange->length > pstFd->ulSpan - pstRange->start) {
        return Fail(EINVAL);
    }
    if (pstModel->Kind() == FlashKind::Nand) {
        return Fail(EOPNOTSUPP);
    }
    uint32_t ulStart = pstFd->ulBase + pstRange->start;
    pstShared->ulUnlockCalls++;
    pstShared->ulUnlockStart = ulStart;
    pstShared->ulUnlockLength = pstRange->length;
    if (pstShared->astViews[pstFd->iView].iUnlockErrno != 0) {
        return Fail(pstShared->astViews[pstFd->iView].iUnlockErrno);
    }
    uint32_t ulEraseSize = pstModel->EraseSize();
    if (pstRange->length != 0) {
        uint32_t ulLast = (ulStart + pstRange->length - 1) / ulEraseSize;
        for (uint32_t ulBlock = ulStart / ulEraseSize; ulBlock <= ulLast; ulBlock++) {
            Locked(pstModel)[ulBlock] = 0;
        }
    }
    return 0;
}

int ModelIoctl(int iFd, unsigned long ulRequest, void *pArg)
{
    ModelFd *pstFd = FindFd(iFd);
    if (pstFd == nullptr) {
        return g_stRealMtdOps.pfnIoctl(iFd, ulRequest, pArg);
    }
    FlashModel *pstModel = pstFd->pstModel;
    FlashModelShared *pstShared = pstModel->Shared();
    switch (ulRequest) {
    case MEMGETINFO: {
        if (pstShared->astViews[pstFd->iView].iInfoErrno != 0) {
            return Fail(pstShared->astViews[pstFd->iView].iInfoErrno);
        }
        mtd_info_user *pstInfo = static_cast<mtd_info_user *>(pArg);
        memset(pstInfo, 0, sizeof(*pstInfo));
        bool bNand = pstModel->Kind() == FlashKind::Nand;
        bool bReport = pstShared->bReportGeometry && pstFd->iView == 0;
        pstInfo->type = bNand ? MTD_NANDFLASH : MTD_NORFLASH;
        pstInfo->flags = bNand ? MTD_CAP_NANDFLASH : MTD_CAP_NORFLASH;
        pstInfo->size = bReport ? pstShared->ulReportSize : pstFd->ulSpan;
        pstInfo->erasesize = bReport ? pstShared->ulReportEraseSize : pstModel->EraseSize();
        pstInfo->writesize = bNand ? pstModel->PageSize() : 1;
        pstInfo->oobsize = bNand ? pstModel->PageSize() / 32 : 0;
        return 0;
    }
    case MEMERASE:
        return ModelErase(pstFd, static_cast<const erase_info_user *>(pArg));
    case MEMGETBADBLOCK:
        return ModelIsBad(pstFd, static_cast<const loff_t *>(pArg));
    case MEMUNLOCK:
        return ModelUnlock(pstFd, static_cast<const erase_info_user *>(pArg));
    case MTD_REQ_RECOVER: {
        const MtdRecoverArg *pstArg = static_cast<const MtdRecoverArg *>(pArg);
        pstShared->ulRecoverCalls++;
        pstShared->ullRecoverArg = pstArg->ulWord0 | ((uint64_t)pstArg->ulWord1 << 32);
        return pstShared->iRecoverErrno == 0 ? 0 : Fail(pstShared->iRecoverErrno);
    }
    default:
        return Fail(ENOTTY);
    }
}

ssize_t ModelRead(int iFd, void *pBuf, size_t ulCount)
{
    ModelFd *pstFd = FindFd(iFd);
    if (pstFd == nullptr) {
        return g_stRealMtdOps.pfnRead(iFd, pBuf, ulCount);
    }
    FlashModel *pstModel = pstFd->pstModel;
    FlashModelShared *pstShared = pstModel->Shared();
    size_t ulRel = (size_t)pstFd->lPos;
    if (ulRel >= pstFd->ulSpan) {
        return 0;
    }
    if (ulCount > pstFd->ulSpan - ulRel) {
        ulCount = pstFd->ulSpan - ulRel;
    }
    size_t ulPos = pstFd->ulBase + ulRel;
    memcpy(pBuf, Data(pstModel) + ulPos, ulCount);
    if (pstShared->ucFlipMask != 0 && pstShared->ulFlipOffset >= ulPos && pstShared->ulFlipOffset - ulPos < ulCount) {
        static_cast<uint8_t *>(pBuf)[pstShared->ulFlipOffset - ulPos] ^= pstShared->ucFlipMask;
    }
    pstFd->lPos += (off_t)ulCount;
    return (ssize_t)ulCount;
}

// NOR: the cells keep every 0 they had; a 1 that would need an erase stays 0.
void NorProgram(FlashModel *pstModel, size_t ulPos, const uint8_t *pucNew, size_t ulCount)
{
    uint8_t *pucCells = Data(pstModel) + ulPos;
    for (size_t i = 0; i < ulCount; i++) {
        // A cell of 0x0F written with 0x1F counts as one break and stays 0x0F. The write still
        // reports success, so the damage shows in a read back or in RuleBreaks.
        if ((pucCells[i] & pucNew[i]) != pucNew[i]) {
            pstModel->Shared()->ulRuleBreaks++;
        }
        pucCells[i] &= pucNew[i];
    }
}

// NAND: whole pages (the caller checked the alignment), each at most once between erases of
// its block.
int NandProgram(FlashModel *pstModel, size_t ulPos, const uint8_t *pucNew, size_t ulCount)
{
    uint32_t ulPage = pstModel->PageSize();
    for (size_t ulDone = 0; ulDone < ulCount; ulDone += ulPage) {
        size_t ulAt = ulPos + ulDone;
        uint8_t *pucProgrammed = Pages(pstModel) + ulAt / ulPage;
        if (Bad(pstModel)[ulAt / pstModel->EraseSize()] || *pucProgrammed) {
            return Fail(EIO);
        }
        memcpy(Data(pstModel) + ulAt, pucNew + ulDone, ulPage);
        *pucProgrammed = 1;
    }
    return 0;
}

ssize_t ModelWrite(int iFd, const void *pBuf, size_t ulCount)
{
    ModelFd *pstFd = FindFd(iFd);
    if (pstFd == nullptr) {
        return g_stRealMtdOps.pfnWrite(iFd, pBuf, ulCount);
    }
    FlashModel *pstModel = pstFd->pstModel;
    FlashModelShared *pstShared = pstModel->Shared();
    size_t ulRel = (size_t)pstFd->lPos;
    if (!pstFd->bWritable) {
        return Fail(EBADF);
    }
    if (ulRel >= pstFd->ulSpan) {
        return Fail(ENOSPC);
    }
    if (ulCount > pstFd->ulSpan - ulRel) {
        ulCount = pstFd->ulSpan - ulRel;
    }
    if (ulCount == 0) {
        return 0;
    }
    size_t ulPos = pstFd->ulBase + ulRel;
    uint32_t ulEraseSize = pstModel->EraseSize();
    for (size_t ulBlock = ulPos / ulEraseSize; ulBlock <= (ulPos + ulCount - 1) / ulEraseSize; ulBlock++) {
        if (Locked(pstModel)[ulBlock]) {
            return Fail(EROFS);
        }
    }
    uint32_t ulPage = pstModel->PageSize();
    if (pstModel->Kind() == FlashKind::Nand && (ulPos % ulPage != 0 || ulCount % ulPage != 0)) {
        return Fail(EINVAL);
    }
    // An injected failure programs what lies before the failing page (NAND) or byte (NOR).
    size_t ulProgram = ulCount;
    size_t ulFailAt = pstShared->ulWriteFailOffset;
    bool bInject = pstShared->ulWriteFailTimes > 0 && ulFailAt >= ulPos && ulFailAt - ulPos < ulCount;
    if (bInject) {
        ulProgram = ulFailAt / ulPage * ulPage - ulPos;
    }
    const uint8_t *pucNew = static_cast<const uint8_t *>(pBuf);
    if (pstModel->Kind() == FlashKind::Nor) {
        NorProgram(pstModel, ulPos, pucNew, ulProgram);
    } else if (NandProgram(pstModel, ulPos, pucNew, ulProgram) != 0) {
        return -1;
    }
    if (bInject) {
        pstShared->ulWriteFailTimes--;
        pstShared->ulWriteFailures++;
        return Fail(pstShared->iWriteFailErrno);
    }
    pstFd->lPos += (off_t)ulCount;
    return (ssize_t)ulCount;
}

off_t ModelLseek(int iFd, off_t lOffset, int iWhence)
{
    ModelFd *pstFd = FindFd(iFd);
    if (pstFd == nullptr) {
        return g_stRealMtdOps.pfnLseek(iFd, lOffset, iWhence);
    }
    off_t lBase;
    switch (iWhence) {
    case SEEK_SET:
        lBase = 0;
        break;
    case SEEK_CUR:
        lBase = pstFd->lPos;
        break;
    case SEEK_END:
        lBase = (off_t)pstFd->ulSpan;
        break;
    default:
        return Fail(EINVAL);
    }
    off_t lNew = lBase + lOffset;
    if (lNew < 0 || lNew > (off_t)pstFd->ulSpan) {
        return Fail(EINVAL);
    }
    pstFd->lPos = lNew;
    return lNew;
}

int ModelFstat(int iFd, struct stat *pstStat)
{
    ModelFd *pstFd = FindFd(iFd);
    if (pstFd == nullptr) {
        return g_stRealMtdOps.pfnFstat(iFd, pstStat);
    }
    // Looks like a character device with a size of 0, so the capacity has to come from MEMGETINFO
    // or a seek to the end.
    memset(pstStat, 0, sizeof(*pstStat));
    pstStat->st_mode = S_IFCHR | 0660;
    pstStat->st_rdev = makedev(90, 0);  // the MTD character major
    pstStat->st_blksize = 4096;
    return 0;
}

// Filled by position, so the order must match the members of MtdOps.
const MtdOps s_stModelOps = {
    ModelOpen, ModelClose, ModelIoctl, ModelRead, ModelWrite, ModelLseek, ModelFstat,
};

}  // namespace

FlashModel::FlashModel(FlashKind eKind, const std::string &strPath, const std::string &strBlocks,
                       uint32_t ulEraseSize, uint32_t ulPageSize)
    : m_eKind(eKind), m_strPath(strPath), m_ulEraseSize(ulEraseSize),
      m_ulPageSize(eKind == FlashKind::Nand ? ulPageSize : 1), m_ulBlocks((uint32_t)strBlocks.size()),
      m_ulSize(m_ulBlocks * ulEraseSize), m_pstShared(nullptr), m_ulMapLen(0)
{
    Require(m_ulBlocks > 0 && ulEraseSize > 0 && ulEraseSize % m_ulPageSize == 0, "bad geometry");
    Require(!IsModelled(strPath), "path already modelled");
    uint32_t ulPages = m_ulSize / m_ulPageSize;
    size_t ulDataOff = AlignUp(sizeof(FlashModelShared));
    size_t ulPagesOff = AlignUp(ulDataOff + m_ulSize);
    size_t ulBadOff = AlignUp(ulPagesOff + (eKind == FlashKind::Nand ? ulPages : 0));
    size_t ulLockOff = AlignUp(ulBadOff + m_ulBlocks);
    size_t ulEraseCountOff = AlignUp(ulLockOff + m_ulBlocks);
    m_ulMapLen = ulEraseCountOff + m_ulBlocks * sizeof(uint32_t);
    void *pMap = mmap(nullptr, m_ulMapLen, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    Require(pMap != MAP_FAILED, "no shared memory");
    m_pstShared = static_cast<FlashModelShared *>(pMap);  // zero-filled by the kernel
    m_pstShared->ulRefuseBlock = UINT32_MAX;
    m_pstShared->ulDataOff = ulDataOff;
    m_pstShared->ulPagesOff = ulPagesOff;
    m_pstShared->ulBadOff = ulBadOff;
    m_pstShared->ulLockOff = ulLockOff;
    m_pstShared->ulEraseCountOff = ulEraseCountOff;

    for (uint32_t ulBlock = 0; ulBlock < m_ulBlocks; ulBlock++) {
        char cKind = strBlocks[ulBlock];
        Require(cKind == 'E' || cKind == 'D' || (cKind == 'B' && eKind == FlashKind::Nand), "bad block letter");
        uint8_t *pucBlock = Data(this) + (size_t)ulBlock * ulEraseSize;
        if (cKind == 'E') {
            memset(pucBlock, 0xFF, ulEraseSize);
        } else {
            FillOld(pucBlock, ulBlock * ulEraseSize, ulEraseSize);
        }
        // A block that holds data has its pages programmed.
        if (eKind == FlashKind::Nand && cKind != 'E') {
            uint32_t ulPerBlock = ulEraseSize / m_ulPageSize;
            memset(Pages(this) + (size_t)ulBlock * ulPerBlock, 1, ulPerBlock);
        }
        Bad(this)[ulBlock] = cKind == 'B';
    }

    bool bFirst = true;
    for (FlashModel *pstModel : s_apstModels) {
        bFirst = bFirst && pstModel == nullptr;
    }
    bool bRegistered = false;
    for (FlashModel *&pstSlot : s_apstModels) {
        if (pstSlot == nullptr && !bRegistered) {
            pstSlot = this;
            bRegistered = true;
        }
    }
    Require(bRegistered, "too many models");
    if (bFirst) {
        s_pstSavedOps = g_pstMtdOps;
        g_pstMtdOps = &s_stModelOps;
    }
}

FlashModel::~FlashModel()
{
    // Closes descriptors still open on this model, so no slot is left pointing at a destroyed
    // object.
    for (ModelFd &stFd : s_astFds) {
        if (stFd.pstModel == this) {
            close(stFd.iFd);
            stFd.pstModel = nullptr;
        }
    }
    bool bLast = true;
    for (FlashModel *&pstSlot : s_apstModels) {
        if (pstSlot == this) {
            pstSlot = nullptr;
        }
        // Tested after this model's own slot is cleared, so bLast stays true when no other model
        // remains.
        bLast = bLast && pstSlot == nullptr;
    }
    if (bLast) {
        g_pstMtdOps = s_pstSavedOps;
    }
    // Comes last, since the accessors reach the cells and counters through this mapping.
    munmap(m_pstShared, m_ulMapLen);
}

void FlashModel::AddWindow(const std::string &strPath, uint32_t ulOffset, uint32_t ulSize)
{
    Require(!IsModelled(strPath), "path already modelled");
    Require(m_astWindows.size() + 1 < MAX_VIEWS, "too many windows");
    Require(ulSize > 0 && ulOffset <= m_ulSize && ulSize <= m_ulSize - ulOffset, "window past the end");
    Require(ulOffset % m_ulEraseSize == 0 && ulSize % m_ulEraseSize == 0, "window not on erase blocks");
    m_astWindows.push_back({strPath, ulOffset, ulSize});
}

bool FlashModel::IsModelled(const std::string &strPath)
{
    int iView = 0;
    return FindModel(strPath, &iView) != nullptr;
}

int FlashModel::ViewOf(const std::string &strPath) const
{
    if (strPath == m_strPath) {
        return 0;
    }
    for (size_t i = 0; i < m_astWindows.size(); i++) {
        if (m_astWindows[i].strPath == strPath) {
            return (int)i + 1;
        }
    }
    return -1;
}

int FlashModel::ViewForFault(const std::string &strPath) const
{
    int iView = strPath.empty() ? 0 : ViewOf(strPath);
    Require(iView >= 0, "not a path of this model");
    return iView;
}

void FlashModel::FailOpen(int iErrno, const std::string &strPath)
{
    m_pstShared->astViews[ViewForFault(strPath)].iOpenErrno = iErrno;
}

void FlashModel::FailGetInfo(int iErrno, const std::string &strPath)
{
    m_pstShared->astViews[ViewForFault(strPath)].iInfoErrno = iErrno;
}

void FlashModel::FailUnlock(int iErrno, const std::string &strPath)
{
    m_pstShared->astViews[ViewForFault(strPath)].iUnlockErrno = iErrno;
}

void FlashModel::FailWriteAt(uint32_t ulOffset, uint32_t ulTimes, int iErrno)
{
    Require(ulOffset < m_ulSize, "fault past the end");
    m_pstShared->ulWriteFailOffset = ulOffset;
    m_pstShared->ulWriteFailTimes = ulTimes;
    m_pstShared->iWriteFailErrno = iErrno;
}

// ulBlock is a block number, not an offset. UINT32_MAX turns the refusal off again.
void FlashModel::RefuseEraseAt(uint32_t ulBlock, int iErrno)
{
    m_pstShared->ulRefuseBlock = ulBlock;
    m_pstShared->iRefuseErrno = iErrno;
}

// The mask is XORed into the byte read, so 0x01 flips its lowest bit and 0 ends the fault.
void FlashModel::FlipBitOnRead(uint32_t ulOffset, uint8_t ucMask)
{
    m_pstShared->ulFlipOffset = ulOffset;
    m_pstShared->ucFlipMask = ucMask;
}

void FlashModel::FailBadBlockQuery(int iErrno) { m_pstShared->iBadQueryErrno = iErrno; }

// Stays in force for the life of the model. It lets a test show the code a size or erase size that
// differs from the real one.
void FlashModel::ReportGeometry(uint32_t ulSize, uint32_t ulEraseSize)
{
    m_pstShared->bReportGeometry = true;
    m_pstShared->ulReportSize = ulSize;
    m_pstShared->ulReportEraseSize = ulEraseSize;
}

// Locked blocks refuse both erase and write with EROFS. On NOR a MEMUNLOCK clears the locks; on
// NAND that request is not supported, so they stay.
void FlashModel::LockAll() { memset(Locked(this), 1, m_ulBlocks); }

void FlashModel::SetRecoverErrno(int iErrno) { m_pstShared->iRecoverErrno = iErrno; }

std::string FlashModel::BlockMap() const
{
    std::string strMap;
    for (uint32_t ulBlock = 0; ulBlock < m_ulBlocks; ulBlock++) {
        const uint8_t *pucBlock = Data(this) + (size_t)ulBlock * m_ulEraseSize;
        bool bErased = IsErased(pucBlock, m_ulEraseSize);
        bool bOld = !bErased && IsOld(pucBlock, ulBlock * m_ulEraseSize, m_ulEraseSize);
        strMap += Bad(this)[ulBlock] ? 'B' : bErased ? 'E' : bOld ? 'D' : 'W';
    }
    return strMap;
}

// Copies straight from the cells, without an open descriptor and unaffected by FlipBitOnRead.
std::string FlashModel::Contents(uint32_t ulOffset, uint32_t ulLength) const
{
    Require(ulOffset <= m_ulSize && ulLength <= m_ulSize - ulOffset, "range past the end");
    return std::string(reinterpret_cast<const char *>(Data(this)) + ulOffset, ulLength);
}

// Old data has 0 bits all over, so a write that skipped the erase cannot read back right. It
// repeats every OLD_PERIOD bytes, which the fill relies on (checked when the period is built).
uint8_t FlashModel::OldByte(uint32_t ulOffset) { return (uint8_t)(0x5A ^ (ulOffset * 13) ^ (ulOffset >> 9)); }

// ulBlock must be below the number of blocks. Refused erases are not counted.
uint32_t FlashModel::EraseCount(uint32_t ulBlock) const { return EraseCounts(this)[ulBlock]; }

// Adds up the blocks erased, not the erase calls: one call over three blocks adds 3.
uint32_t FlashModel::TotalErases() const
{
    uint32_t ulTotal = 0;
    for (uint32_t ulBlock = 0; ulBlock < m_ulBlocks; ulBlock++) {
        ulTotal += EraseCounts(this)[ulBlock];
    }
    return ulTotal;
}

uint32_t FlashModel::RuleBreaks() const { return m_pstShared->ulRuleBreaks; }
uint32_t FlashModel::BadBlockQueries() const { return m_pstShared->ulBadQueries; }
uint32_t FlashModel::UnlockCalls() const { return m_pstShared->ulUnlockCalls; }
uint32_t FlashModel::LastUnlockStart() const { return m_pstShared->ulUnlockStart; }
uint32_t FlashModel::LastUnlockLength() const { return m_pstShared->ulUnlockLength; }
uint32_t FlashModel::InjectedWriteFailures() const { return m_pstShared->ulWriteFailures; }
uint32_t FlashModel::RecoverCalls() const { return m_pstShared->ulRecoverCalls; }
uint64_t FlashModel::LastRecoverArg() const { return m_pstShared->ullRecoverArg; }
bool FlashModel::IsLocked(uint32_t ulBlock) const { return Locked(this)[ulBlock] != 0; }
