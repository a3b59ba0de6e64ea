// Replacement passes with the package on real file systems: tmpfs, ramfs and a file system that
// is not in RAM (an overlay stands for a disk or a USB stick), mounted in a private mount
// namespace. A package in RAM is handed to the second stage where it lies; any other is copied
// to "/tmp/Program.bin" first. The second stage is a script that records what it was given.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/stage_rig.h"

namespace {

// tmpfs at <root>/ram, ramfs at <root>/rfs, and at <root>/disk an overlay (its own file-system
// type, neither tmpfs nor ramfs) whose layers live in a tmpfs at <root>/layers. The calling
// thread moves into a mount namespace of its own for the object's life, so nothing of this is
// seen outside the test, and it comes back when the object ends.
class MountedDirs {
public:
    explicit MountedDirs(const TempRoot &stRoot)
    {
        m_iHomeNs = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (m_iHomeNs < 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_strError = std::string("no private mount namespace: ") + strerror(errno);
            return;
        }
        const std::string strLayers = stRoot.Path("/layers");
        const std::string strOverlay = "lowerdir=" + strLayers + "/lower,upperdir=" + strLayers +
                                       "/upper,workdir=" + strLayers + "/work";
        if (!Mount("tmpfs", stRoot.Path("/ram"), nullptr) || !Mount("ramfs", stRoot.Path("/rfs"), nullptr) ||
            !Mount("tmpfs", strLayers, nullptr)) {
            return;
        }
        for (const char *pszLayer : {"/lower", "/upper", "/work"}) {
            mkdir((strLayers + pszLayer).c_str(), 0755);
        }
        Mount("overlay", stRoot.Path("/disk"), strOverlay.c_str());
    }
    ~MountedDirs()
    {
        for (auto it = m_astrMounted.rbegin(); it != m_astrMounted.rend(); ++it) {
            umount2(it->c_str(), MNT_DETACH);
        }
        if (m_iHomeNs >= 0) {
            (void)setns(m_iHomeNs, CLONE_NEWNS);
            close(m_iHomeNs);
        }
    }
    MountedDirs(const MountedDirs &) = delete;
    MountedDirs &operator=(const MountedDirs &) = delete;

    // Empty when every file system is mounted.
    const std::string &Error() const { return m_strError; }

private:
    bool Mount(const char *pszType, const std::string &strDir, const char *pszOptions)
    {
        mkdir(strDir.c_str(), 0755);
        if (mount(pszType, strDir.c_str(), pszType, 0, pszOptions) != 0) {
            m_strError = std::string("mount ") + pszType + " on " + strDir + ": " + strerror(errno);
            return false;
        }
        m_astrMounted.push_back(strDir);
        return true;
    }

    int m_iHomeNs = -1;
    std::vector<std::string> m_astrMounted;
    std::string m_strError;
};

bool Contains(const std::string &strHay, const std::string &strNeedle)
{
    return strHay.find(strNeedle) != std::string::npos;
}

struct PlaceCase {
    const char *pszName;
    const char *pszPath;   // the package, inside the root
    u16 usType;            // as the parser leaves it (0x40 set)
    int iResult;
    const char *pszDir;    // the directory handed to the second stage, inside the root; null: none
    bool bRelocated;
    const char *pszFsMessage;  // "" for none; "%s" is the package path
};

const PlaceCase s_astPlaces[] = {
    {"temporary_package", "/tmp/Program.bin", 0xe3, 0, "/tmp/", false, ""},
    {"tmpfs_directory", "/ram/pkg/Program.bin", 0xe3, 0, "/ram/pkg/", false, ""},
    {"ramfs_directory", "/rfs/pkg/Program.bin", 0xe3, 0, "/rfs/pkg/", false, ""},
    {"disk_directory", "/disk/Program.bin", 0xe3, 0, "/tmp", true,
     "update file %s in fs 0x794c7630 (neither 0x1021994 nor 0x858458f6).\n"},
    // Each pass starts from the package's first location and copies it again.
    {"disk_directory_two_passes", "/disk/Program.bin", 0x43, 0, "/tmp", true,
     "update file %s in fs 0x794c7630 (neither 0x1021994 nor 0x858458f6).\n"},
    {"name_inside_a_directory_name", "/ram/Program.bin.d/Program.bin", 0xe3, 0, "/ram/Program.bin.d/", false, ""},
    {"in_ram_with_a_blank", "/ram/a b/Program.bin", 0xe3, 0, "/tmp", true, ""},
    {"no_program_bin", "/ram/pkg.bin", 0xe3, -1, nullptr, false, "update invalid bin file %s (no Program.bin).\n"},
};

// The names starting with "ln" in the directory, joined by blanks.
std::string SecondNames(const std::string &strDir)
{
    std::string strNames;
    DIR *pDir = opendir(strDir.c_str());
    for (struct dirent *pstEntry = (pDir != nullptr) ? readdir(pDir) : nullptr; pstEntry != nullptr;
         pstEntry = readdir(pDir)) {
        if (strncmp(pstEntry->d_name, "ln", 2) == 0) {
            strNames += std::string(strNames.empty() ? "" : " ") + pstEntry->d_name;
        }
    }
    if (pDir != nullptr) {
        closedir(pDir);
    }
    return strNames;
}

std::string Fill(const char *pszFormat, const std::string &strPath)
{
    std::string strText = pszFormat;
    size_t ulPos = strText.find("%s");
    return (ulPos == std::string::npos) ? strText : strText.replace(ulPos, 2, strPath);
}

TEST(SecondStageFsTest, PackageInRamStaysOthersAreCopied)
{
    for (const PlaceCase &stCase : s_astPlaces) {
        SCOPED_TRACE(stCase.pszName);
        StageRig stRig;
        MountedDirs stMounts(stRig.m_stRoot);
        ASSERT_EQ(stMounts.Error(), "");
        std::string strPath = stRig.m_stRoot.Path(stCase.pszPath);
        mkdir(strPath.substr(0, strPath.rfind('/')).c_str(), 0755);
        PackageBuilder stBuilder = stRig.PackageWith(stRig.Script("exit 0"));
        stRig.UseStagePackage(stBuilder, strPath);

        EXPECT_EQ(stCase.iResult, stRig.RunAll(stCase.usType)) << stRig.Console();

        std::vector<const char *> apszWords = {"all|-w"};
        if (stCase.usType == 0x43) {
            apszWords = {"uImage|-w", "program|-w"};
        }
        std::vector<StageRig::Launch> astLaunches = stRig.Launches();
        if (stCase.pszDir == nullptr) {
            EXPECT_EQ(stRig.LaunchCalls(), 0u);
            EXPECT_EQ(stRig.Progress(), "");
        } else {
            ASSERT_EQ(astLaunches.size(), apszWords.size()) << stRig.Console();
            for (size_t i = 0; i < astLaunches.size(); i++) {
                EXPECT_EQ(astLaunches[i].strArgv, stRig.Argv(stRig.m_stRoot.Path(stCase.pszDir), apszWords[i]));
                EXPECT_EQ(astLaunches[i].strRate, "20");
                EXPECT_EQ(astLaunches[i].strPackage, "same");
            }
        }

        std::string strConsole = stRig.Console();
        std::string strRelocate = "update relocate " + strPath + " -> " + g_pstPaths->pszProgramBin + "\n";
        size_t ulRelocations = 0;
        for (size_t ulPos = 0; (ulPos = strConsole.find(strRelocate, ulPos)) != std::string::npos; ulPos++) {
            ulRelocations++;
        }
        EXPECT_EQ(ulRelocations, stCase.bRelocated ? apszWords.size() : 0u) << strConsole;
        EXPECT_TRUE(Contains(strConsole, Fill(stCase.pszFsMessage, strPath))) << strConsole;
        if (stCase.pszFsMessage[0] == '\0') {
            EXPECT_FALSE(Contains(strConsole, "update file ")) << strConsole;
        }

        // The package keeps its first location, and no second name is left beside it or in /tmp.
        EXPECT_EQ(ReadWholeFile(strPath), stBuilder.Build());
        if (stCase.pszDir != nullptr) {
            std::string strDir = stRig.m_stRoot.Path(stCase.pszDir);
            EXPECT_TRUE(Contains(stRig.Log(), "]create hard link " + strDir + "/ln")) << stRig.Log();
            EXPECT_EQ(SecondNames(strDir), "");
            EXPECT_EQ(ReadWholeFile(strDir + "/Program.bin"), stBuilder.Build());
        }
        bool bInTmp = stCase.bRelocated || (stCase.pszDir != nullptr && strcmp(stCase.pszDir, "/tmp/") == 0);
        EXPECT_EQ(stRig.m_stRoot.Exists("/tmp/Program.bin"), bInTmp);
    }
}

}  // namespace
