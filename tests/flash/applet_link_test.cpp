// The built program runs the flash tools when started under another name with the tool's word
// first, as the flash writer starts them ("/tmp/busybox flashcp ..."). Only regular files are
// given: the tools refuse them before any device request, so nothing of the machine is touched.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "flash/flash_tools.h"
#include "tests/support/temp_root.h"
#include "update/frontend.h"
#include "update/runner.h"

namespace {

struct LinkCase {
    const char *pszName;
    std::vector<std::string> astrWords;  // after the link; "$IMG" and "$TARGET" stand for the files
    std::string strStderr;               // "$TARGET" stands for the target file
};

std::string Expand(std::string strText, const std::string &strImg, const std::string &strTarget)
{
    for (const char *pszKey : {"$IMG", "$TARGET"}) {
        size_t ulPos = strText.find(pszKey);
        if (ulPos != std::string::npos) {
            strText.replace(ulPos, strlen(pszKey), pszKey[1] == 'I' ? strImg : strTarget);
        }
    }
    return strText;
}

TEST(AppletLink, ToolsRunThroughALinkedCopy)
{
#if defined(__arm__)
    if (access("/proc/sys/fs/binfmt_misc/qemu-arm", F_OK) != 0) {
        GTEST_SKIP() << "under user-mode emulation without a registered handler no other ARM program starts";
    }
#endif
    // The words below reach the program only as applet words; make sure they dispatch so.
    ASSERT_EQ(&flashcp, FUNC_FindApplet("flashcp"));
    ASSERT_EQ(&flash_eraseall, FUNC_FindApplet("flash_eraseall"));

    TempRoot stRoot;
    std::string strLink = stRoot.Path("/tmp/busybox");
    ASSERT_EQ(0, symlink(UPDATE_BINARY_PATH, strLink.c_str()));
    std::string strImg = stRoot.WriteFile("/tmp/img.bin", "image data");
    std::string strTarget = stRoot.WriteFile("/tmp/target.bin", "target data");
    std::string strErr = stRoot.Path("/tmp/stderr.txt");

    const LinkCase astCases[] = {
        {"flashcp", {"flashcp", "-l", "4", "$IMG", "$TARGET"}, "update: $TARGET is not a MTD flash device\n"},
        {"flash_eraseall", {"flash_eraseall", "$TARGET"}, "update: $TARGET: not a char device\n"},
    };
    for (const LinkCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        std::vector<std::string> astrArgs = {strLink};
        for (const std::string &strWord : stCase.astrWords) {
            astrArgs.push_back(Expand(strWord, strImg, strTarget));
        }
        std::vector<char *> apszArgv;
        for (std::string &strArg : astrArgs) {
            apszArgv.push_back(&strArg[0]);
        }
        apszArgv.push_back(nullptr);
        ExecRedirect stRedirect = {strErr.c_str(), EXEC_STREAM_STDERR, 0};

        EXPECT_EQ(1, FUNC_ExecArgv(apszArgv.data(), &stRedirect));
        EXPECT_EQ(Expand(stCase.strStderr, strImg, strTarget), ReadWholeFile(strErr));
        EXPECT_EQ("target data", ReadWholeFile(strTarget));
    }
}

}  // namespace
