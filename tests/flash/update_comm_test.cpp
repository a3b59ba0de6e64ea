// The update passes: which passes a selection makes, in which order and with which type bits, and
// the package's second name around a pass.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "flash/board.h"
#include "flash/update_comm.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

namespace {

// One pass as the fake sequence saw it.
using Pass = std::pair<std::string, u32>;

// The fake per-pass sequence: records each pass, answers from a script by pass name, and can act
// like a replacement pass on the package's names.
struct FakePass {
    std::vector<Pass> astPasses;
    std::string strFailName;   // the pass that fails
    int iFailResult = 0;
    // Replacement-pass behaviour: fill the pair from this directory, link, then (like a second
    // stage's clean-up) remove the package's own name when bRemovePackage.
    std::string strLinkDir;
    bool bRemovePackage = false;
    int iLinkResult = 0;
};

FakePass *s_pstFake;

int FakeUpdateImage(UpdateCtx *pstCtx, LinkPair *pstLink)
{
    s_pstFake->astPasses.emplace_back(pstCtx->pszImageName, pstCtx->ulUpdateType);
    if (!s_pstFake->strLinkDir.empty()) {
        snprintf(pstLink->szLinkPath, sizeof(pstLink->szLinkPath), "%s/ln%s", s_pstFake->strLinkDir.c_str(),
                 pstCtx->pszImageName);
        snprintf(pstLink->szBinPath, sizeof(pstLink->szBinPath), "%s/Program.bin", s_pstFake->strLinkDir.c_str());
        s_pstFake->iLinkResult = UPDATE_CreateHardLink(pstLink);
        if (s_pstFake->iLinkResult != 0) {
            return -1;
        }
        pstLink->ulLinked = 1;
        if (s_pstFake->bRemovePackage) {
            unlink(pstLink->szBinPath);
        }
    }
    return pstCtx->pszImageName == s_pstFake->strFailName ? s_pstFake->iFailResult : 0;
}

const PassSteps s_stFakeSteps = {FakeUpdateImage};

class UpdateCommTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pstSavedBoard = g_pstBoard;
        m_pstSavedSteps = g_pstPassSteps;
        g_pstPassSteps = &s_stFakeSteps;
        s_pstFake = &m_stFake;
        UseBoard(0);
    }
    void TearDown() override
    {
        g_pstPassSteps = m_pstSavedSteps;
        g_pstBoard = m_pstSavedBoard;
        s_pstFake = nullptr;
    }
    void UseBoard(u32 ulKey) { ASSERT_EQ(0, UPDATE_InitBoardDescByKey(ulKey, &g_pstBoard)); }

    int Run(u16 usType)
    {
        m_stParam = UpdateParam();
        m_stParam.usUpdateType = usType;
        m_stCtx = UpdateCtx();
        m_stCtx.pstParam = &m_stParam;
        m_stCtx.pszBinFile = "/tmp/Program.bin";
        return UPDATE_UpdateAll(&m_stCtx);
    }

    FakePass m_stFake;
    UpdateParam m_stParam;
    UpdateCtx m_stCtx;
    BoardDesc *m_pstSavedBoard = nullptr;
    const PassSteps *m_pstSavedSteps = nullptr;
};

struct SelectionCase {
    const char *pszName;
    u32 ulKey;
    u16 usType;  // as the command-line parser leaves it (within the board's mask, 0x40 unless -loop)
    std::vector<Pass> astPasses;
};

const SelectionCase s_astSelections[] = {
    {"all", 0, 0xe3, {{"All.bin", 0xe3}}},
    {"all_with_loop", 0, 0xa3, {{"All.bin", 0xa3}}},
    {"all_and_config", 0, 0xeb, {{"All.bin", 0xe3}, {"Config.bin", 0x48}}},
    {"uimage_alone", 0, 0x41, {{"uImage.bin", 0x41}}},
    {"three_images_without_oem", 0, 0x63, {{"uImage.bin", 0x41}, {"Program.bin", 0x42}, {"Activex.bin", 0x60}}},
    {"uboot_and_config", 0, 0x4c, {{"Uboot.bin", 0x44}, {"Config.bin", 0x48}}},
    {"only_replace_bit", 0, 0x40, {}},
    {"all_on_mask_1f", 1, 0x43, {{"All.bin", 0x43}}},
    {"all_on_mask_7f", 5, 0x63, {{"All.bin", 0x63}}},
    // No built-in mask holds the slave bits; a selection with them still names its passes.
    {"slave_bits", 0, 0x740, {{"SlaveUboot.bin", 0x140}, {"SlaveKernel.bin", 0x240}, {"SlaveProgram.bin", 0x440}}},
};

TEST_F(UpdateCommTest, SelectionBecomesPassesInOrder)
{
    for (const SelectionCase &stCase : s_astSelections) {
        SCOPED_TRACE(stCase.pszName);
        UseBoard(stCase.ulKey);
        m_stFake.astPasses.clear();
        EXPECT_EQ(0, Run(stCase.usType));
        EXPECT_EQ(m_stFake.astPasses, stCase.astPasses);
    }
}

TEST_F(UpdateCommTest, FailedPassEndsTheRunWithItsResult)
{
    LogCapture stLog;
    m_stFake.strFailName = "All.bin";
    m_stFake.iFailResult = -4;
    testing::internal::CaptureStdout();
    EXPECT_EQ(-4, Run(0xeb));
    std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m_stFake.astPasses, (std::vector<Pass>{{"All.bin", 0xe3}}));
    EXPECT_EQ(strOut, "update All.bin failed! ulRet=-4\n");
    EXPECT_NE(stLog.Text().find("[update_comm "), std::string::npos);
    EXPECT_NE(stLog.Text().find("]update All.bin failed! ulRet=-4\n"), std::string::npos);

    m_stFake.astPasses.clear();
    m_stFake.strFailName = "Program.bin";
    m_stFake.iFailResult = 255;
    testing::internal::CaptureStdout();
    EXPECT_EQ(255, Run(0x63));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m_stFake.astPasses, (std::vector<Pass>{{"uImage.bin", 0x41}, {"Program.bin", 0x42}}));
}

class HardLinkTest : public UpdateCommTest {
protected:
    TempRoot m_stRoot;
    std::string Pkg() const { return m_stRoot.Path("/tmp/Program.bin"); }
    std::string Link() const { return m_stRoot.Path("/tmp/lnAll.bin"); }
};

struct LinkCase {
    const char *pszName;
    bool bStaleLink;      // a file of the link's name exists before the pass
    bool bRemovePackage;  // the pass removes the package's own name (a second stage's clean-up)
    int iPassResult;
};

const LinkCase s_astLinks[] = {
    {"moved_back_after_success", false, true, 0},
    {"moved_back_after_failure", false, true, 255},
    {"stale_name_replaced", true, true, 0},
    {"same_file_link_removed", false, false, 0},
    {"stale_name_same_file", true, false, -1},
};

TEST_F(HardLinkTest, PackageKeepsItsNameAfterThePass)
{
    for (const LinkCase &stCase : s_astLinks) {
        SCOPED_TRACE(stCase.pszName);
        m_stRoot.WriteFile("/tmp/Program.bin", "the package");
        unlink(Link().c_str());
        if (stCase.bStaleLink) {
            m_stRoot.WriteFile("/tmp/lnAll.bin", "an old package");
        }
        m_stFake.strLinkDir = m_stRoot.Path("/tmp");
        m_stFake.bRemovePackage = stCase.bRemovePackage;
        m_stFake.strFailName = "All.bin";
        m_stFake.iFailResult = stCase.iPassResult;
        LogCapture stLog;
        testing::internal::CaptureStdout();
        EXPECT_EQ(stCase.iPassResult, Run(0xe3));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(0, m_stFake.iLinkResult);
        EXPECT_EQ(m_stRoot.ReadFile("/tmp/Program.bin"), "the package");
        EXPECT_FALSE(m_stRoot.Exists("/tmp/lnAll.bin"));
        EXPECT_NE(stLog.Text().find("create hard link " + Link() + " success\n"), std::string::npos);
    }
}

TEST_F(HardLinkTest, LinkThatCannotBeMadeIsReported)
{
    m_stFake.strLinkDir = m_stRoot.Path("/tmp");  // no package there
    LogCapture stLog;
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, Run(0xe3));
    std::string strOut = testing::internal::GetCapturedStdout();
    std::string strMessage = "failed to create hard link " + Link() + " for " + Pkg() + ", error No such file or directory\n";
    EXPECT_EQ(strOut, strMessage + "update All.bin failed! ulRet=-1\n");
    EXPECT_NE(stLog.Text().find(strMessage), std::string::npos);
    EXPECT_FALSE(m_stRoot.Exists("/tmp/lnAll.bin"));
}

}  // namespace
