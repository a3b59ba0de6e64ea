/*
 * Sets up a simulated device for one test and runs update code against it. The constructor selects
 * the board, builds flash models, lists them in /proc/mtd and last puts a tracing table in front
 * of the runner's; the destructor takes that table out again. A test first loads a package with
 * UsePackage, then starts a whole update or a single pass, and both go through Run. Each command
 * passes the trace functions, which sample the progress file before forwarding. The samples and
 * the forwarding pointer are shared by the whole process, so two rigs must not live at once.
 */
#include "tests/support/update_rig.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "flash/update_comm.h"
#include "tests/support/test_pattern.h"
#include "update/worker.h"

namespace {

// The progress file's value when each command started, recorded by a table that sits in front
// of the runner double.
const ProcOps *s_pstInner = nullptr;
// One entry per command, in starting order. Only the constructor clears it, so several runs on one
// rig add up.
std::vector<std::string> s_astrProgress;

// The path is looked up at each call; a progress file not yet written gives an empty entry, which
// keeps entries and commands paired.
void NoteProgress() { s_astrProgress.push_back(ReadWholeFile(g_pstPaths->pszUpdateRate)); }

int TraceSystem(const char *pszCmd)
{
    NoteProgress();
    return s_pstInner->pfnSystem(pszCmd);
}

int TraceExecArgv(char *const argv[], const ExecRedirect *pstRedirect)
{
    NoteProgress();
    return s_pstInner->pfnExecArgv(argv, pstRedirect);
}

const ProcOps s_stTraceOps = {TraceSystem, TraceExecArgv};

}  // namespace

// The members are built before this body runs, so the paths already point into the temporary root,
// and the board pointer is saved before it is replaced.
UpdateRig::UpdateRig(uint32_t ulKey, const std::vector<std::pair<std::string, std::string>> &astBlocks)
    : m_pstSavedBoard(g_pstBoard)
{
    // A constructor has no result to return and the rest of the rig reads the board's table, so an
    // unknown key ends the test program.
    if (UPDATE_InitBoardDescByKey(ulKey, &g_pstBoard) != 0) {
        ADD_FAILURE() << "no board of key " << ulKey;
        abort();
    }
    m_pstBoard = g_pstBoard;
    m_stRunner.AllowRealRemovalUnder(m_stRoot.Dir());
    // The program's own executable, which a pass copies to /tmp/busybox.
    m_stSysCtl.strSelfPath = m_stRoot.WriteFile("/bin/update", "#!/bin/sh\nexit 0\n", 0755);
    m_stRoot.WriteFile("/proc/board_type", "BOARD-TEST");

    if (m_pstBoard->ulFlashKind == FLASH_KIND_NOR) {
        const PartEntry *pstChip = &m_pstBoard->pstPartTable[0];
        // One letter per erase block: a 32 MiB chip in 64 KiB blocks takes 512 of them.
        m_apstModels.push_back(std::make_unique<FlashModel>(
            FlashKind::Nor, g_pstPaths->pszMtd0, std::string(pstChip->ulSize / RIG_NOR_BLOCK, 'D'), RIG_NOR_BLOCK));
        // Row 0 is the chip itself. The other rows are windows on the same model, so a write
        // through one also shows in the chip's contents.
        for (uint32_t ulRow = 1; ulRow <= 11; ulRow++) {
            const PartEntry *pstRow = &m_pstBoard->pstPartTable[ulRow];
            std::string strDev = "/dev/mtd" + std::to_string(ulRow);
            m_apstModels[0]->AddWindow(strDev, pstRow->ulOffset, pstRow->ulSize);
            m_astrDevs.push_back(strDev);
        }
    } else {
        for (uint32_t ulDev = 1; ulDev <= 7; ulDev++) {
            std::string strDev = "/dev/mtd" + std::to_string(ulDev);
            std::string strBlocks(RIG_NAND_BLOCKS, 'D');
            // The last matching entry wins. It needs one letter for each of the 8 blocks, because
            // /proc/mtd states that size whatever the override says.
            for (const auto &stOverride : astBlocks) {
                if (stOverride.first == strDev) {
                    strBlocks = stOverride.second;
                }
            }
            m_apstModels.push_back(
                std::make_unique<FlashModel>(FlashKind::Nand, strDev, strBlocks, RIG_NAND_BLOCK, RIG_NAND_PAGE));
            m_astrDevs.push_back(strDev);
        }
    }

    WriteProcMtd();
    // The runner double answers killall without running it, so the rig keeps the device's word
    // and its commands read as the device's own.
    m_stRoot.Paths().pszKillall = g_stDefaultPaths.pszKillall;

    memset(&g_stUpdateStatus, 0, sizeof(g_stUpdateStatus));
    s_astrProgress.clear();
    // The current table must be saved before the trace table replaces it, or the trace functions
    // would forward to themselves.
    s_pstInner = g_pstProcOps;
    g_pstProcOps = &s_stTraceOps;
}

// This body runs before the members are destroyed, so the trace table is gone while the runner
// double still exists. With no package loaded the table pointer is null, which free accepts.
UpdateRig::~UpdateRig()
{
    g_pstProcOps = s_pstInner;
    s_pstInner = nullptr;
    free(m_stTable.pstEntries);
    g_pstBoard = m_pstSavedBoard;
}

// /proc/mtd as the board's kernel lists it: the whole chip (NOR) or the reserved area (NAND)
// as mtd0, then one line per partition device.
void UpdateRig::WriteProcMtd()
{
    bool bNor = m_pstBoard->ulFlashKind == FLASH_KIND_NOR;
    std::string strText = "dev:    size   erasesize  name\n";
    uint32_t ulCount = bNor ? 12 : 8;
    for (uint32_t ulDev = 0; ulDev < ulCount; ulDev++) {
        const PartEntry *pstRow = &m_pstBoard->pstPartTable[ulDev];
        // NAND sizes come from the rig's constants, not the board's table: 8 * 16384 is listed as
        // 00020000 with erase size 00004000.
        uint32_t ulSize = bNor ? pstRow->ulSize : RIG_NAND_BLOCKS * RIG_NAND_BLOCK;
        char szLine[96];
        snprintf(szLine, sizeof(szLine), "mtd%u: %08x %08x \"%s\"\n", ulDev, ulSize,
                 bNor ? RIG_NOR_BLOCK : RIG_NAND_BLOCK, pstRow->szName);
        strText += szLine;
    }
    m_stRoot.WriteFile("/proc/mtd", strText);
}

// Image indexes are not table rows: 0 to 5 go to the row one higher, the slave images 11 to 13 to
// rows 9 to 11. A NAND partition is a device of its own, so its offset stays 0. The 70000-byte
// program fills 5 of the 8 NAND blocks, which leaves room to skip bad ones.
PackageBuilder UpdateRig::StandardPackage() const
{
    const PartEntry *pstRows = m_pstBoard->pstPartTable;
    bool bNor = m_pstBoard->ulFlashKind == FLASH_KIND_NOR;
    auto FlashAt = [&](uint32_t ulRow) { return bNor ? pstRows[ulRow].ulOffset : 0u; };
    PackageBuilder stBuilder;
    stBuilder.Image(0, "u-boot.bin", TestPattern(20000, 0), FlashAt(1))
        .Image(2, "config.bin", TestPattern(100, 2), FlashAt(3))
        .Image(3, "uImage", TestPattern(40000, 3), FlashAt(4))
        .Image(4, "program.bin", TestPattern(70000, 4), FlashAt(5))
        .Image(5, "web.bin", TestPattern(10000, 5), FlashAt(6));
    if (bNor) {
        stBuilder.Image(11, "slave-u-boot.bin", TestPattern(9000, 11), FlashAt(9))
            .Image(12, "slave-uImage", TestPattern(30000, 12), FlashAt(10))
            .Image(13, "slave-program.bin", TestPattern(50000, 13), FlashAt(11));
    }
    return stBuilder;
}

void UpdateRig::UsePackage(const PackageBuilder &stBuilder, const std::string &strPath)
{
    m_stBuilder = stBuilder;
    m_strPackage = strPath.empty() ? m_stRoot.Path("/tmp/Program.bin") : strPath;
    stBuilder.Write(m_strPackage);
    free(m_stTable.pstEntries);
    // Clearing the freed pointer keeps the destructor or a later call from freeing it twice if
    // loading fails.
    m_stTable = {};
    if (UPDATE_LoadFileStruct(m_strPackage.c_str(), &m_stTable) != 0) {
        ADD_FAILURE() << "the package's table does not load";
    }
}

int UpdateRig::Run(bool bAll, u32 ulType, u16 usForce)
{
    m_stParam = UpdateParam();
    m_stParam.usUpdateType = (u16)ulType;
    m_stParam.usForceFlag = usForce;
    m_stCtx = UpdateCtx();
    m_stCtx.pstParam = &m_stParam;
    m_stCtx.pszBinFile = m_strPackage.c_str();
    // This copies the structure with its entries pointer; m_stTable stays the owner.
    m_stCtx.stFileTable = m_stTable;
    // With the default 0 the announced CRC is the right one; a value of 1 flips its lowest bit.
    m_stCtx.uCrcNum = m_stBuilder.DataCrc() ^ m_ulCrcXor;
    m_stCtx.pszImageName = "All.bin";
    m_stCtx.ulUpdateType = ulType;
    testing::internal::CaptureStdout();
    int iRet = bAll ? UPDATE_UpdateAll(&m_stCtx) : g_stRealPassSteps.pfnUpdateImage(&m_stCtx, &m_stLink);
    m_strConsole = testing::internal::GetCapturedStdout();
    return iRet;
}

int UpdateRig::RunAll(u16 usType, u16 usForce) { return Run(true, usType, usForce); }

int UpdateRig::RunPass(u32 ulType, u16 usForce) { return Run(false, ulType, usForce); }

std::string UpdateRig::Part(const std::string &strDev) const
{
    for (const auto &pstModel : m_apstModels) {
        int iView = pstModel->ViewOf(strDev);
        if (iView >= 0) {
            return pstModel->Contents(pstModel->ViewBase(iView), pstModel->ViewSize(iView));
        }
    }
    ADD_FAILURE() << strDev << " is not modelled";
    return "";
}

// NOR gives one string for the whole chip, NAND seven, one per partition.
std::vector<std::string> UpdateRig::Snapshot() const
{
    std::vector<std::string> astrParts;
    for (const auto &pstModel : m_apstModels) {
        astrParts.push_back(pstModel->Contents(0, pstModel->Size()));
    }
    return astrParts;
}

std::vector<std::string> UpdateRig::Commands() const { return m_stRunner.LinesWithout(m_stRoot.Dir()); }

std::vector<std::string> UpdateRig::ProgressAtCommands() const { return s_astrProgress; }

// The old contents must be a whole number of blocks, as full blocks are written. With 4-byte
// blocks, map "DBD" and a 6-byte image on NAND, block 0 takes 4 bytes, block 1 is left alone and
// block 2 takes 2 bytes and two 0xFF.
std::string ExpectedPartition(const std::string &strBefore, const std::string &strBlockMap, const std::string &strImage,
                              bool bNand, uint32_t ulBlock)
{
    std::string strAfter = strBefore;
    size_t ulDone = 0;
    for (size_t ulIdx = 0; ulIdx * ulBlock < strAfter.size(); ulIdx++) {
        if (bNand && ulIdx < strBlockMap.size() && strBlockMap[ulIdx] == 'B') {
            continue;  // a bad block keeps what it held
        }
        if (!bNand && ulDone >= strImage.size()) {
            break;  // NOR: only the blocks the image covers were erased
        }
        for (size_t i = 0; i < ulBlock; i++) {
            strAfter[ulIdx * ulBlock + i] = (ulDone < strImage.size()) ? strImage[ulDone++] : (char)0xFF;
        }
    }
    return strAfter;
}
