// The update passes of a run: the selection is split into one combined "All.bin" pass and one
// pass per remaining image bit, each run through the per-pass sequence; a pass that replaced the
// updater leaves a second name of the package, which is moved back after the pass.
#ifndef UPDATE_FLASH_UPDATE_COMM_H
#define UPDATE_FLASH_UPDATE_COMM_H

#include "update/update.h"

#define LINK_PATH_LEN 513

// The package's second name of one pass, made by a replacement pass so that the package
// survives the second stage's clean-up.
struct LinkPair {
    char szLinkPath[LINK_PATH_LEN];  // "<dir>/ln<pass name>"
    char szBinPath[LINK_PATH_LEN];   // "<dir>/Program.bin"
    u32 ulLinked;                    // 1 when this pass created szLinkPath
};

#define IMAGE_NAME_NUM 8
#define ALL_IMAGE_NAME "All.bin"

// Pass names by the bit number of the image type bit (bits 0 to 7).
extern const char *const g_apszImageName[IMAGE_NAME_NUM];

// Runs the passes of the request (pstParam, pszBinFile, stFileTable and uCrcNum set). 0 when
// every pass succeeded, also when none ran; else the first failing pass's result, after
// "update %s failed! ulRet=%d".
int UPDATE_UpdateAll(UpdateCtx *pstCtx);
// Settles the pass's type bits, runs the pass and moves a second name back. The pass's result.
int UPDATE_UpdateByType(UpdateCtx *pstCtx);
// Makes szLinkPath a hard link of szBinPath; an existing szLinkPath is removed first, so that a
// stale name left by an earlier run never stands in for the package. 0 or -1 (reported).
int UPDATE_CreateHardLink(LinkPair *pstLink);
// After a pass that linked: the second name goes back onto the package's name, or is removed
// when both names already are the same file.
void UPDATE_RestoreHardLink(const LinkPair *pstLink);

// The per-pass sequence the loop runs. The default table holds UPDATE_UpdateImage; tests install
// their own and restore the default.
struct PassSteps {
    int (*pfnUpdateImage)(UpdateCtx *pstCtx, LinkPair *pstLink);
};

extern const PassSteps *g_pstPassSteps;
extern const PassSteps g_stRealPassSteps;

#endif
