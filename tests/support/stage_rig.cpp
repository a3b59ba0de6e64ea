#include "tests/support/stage_rig.h"

#include <sstream>

#include "flash/board.h"
#include "platform/paths.h"

StageRig::StageRig(uint32_t ulKey) : UpdateRig(ulKey)
{
    m_stRunner.RunForReal(g_pstPaths->pszBusybox, "update");
}

std::string StageRig::Script(const std::string &strEnd) const
{
    const std::string strLog = m_stRoot.Path("/stage.log");
    return "#!/bin/sh\n"
           "(IFS='|'; printf 'argv=%s\\n' \"$0|$*\") >> '" + strLog + "'\n"
           "printf 'rate=%s\\n' \"$(cat '" + std::string(g_pstPaths->pszUpdateRate) + "' 2>/dev/null)\" >> '" +
           strLog + "'\n"
           "if cmp -s \"$3/Program.bin\" '" + m_stRoot.Path("/expected.bin") + "'; then r=same; else r=differs; fi\n"
           "echo \"package=$r\" >> '" + strLog + "'\n"
           "rm -f '" + std::string(g_pstPaths->pszProgramBin) + "'\n" + strEnd + "\n";
}

uint32_t StageRig::UpdaterIdx() const { return m_pstBoard->astSlot[BOARD_SLOT_ACTIVEX].ulFileIdx + 3; }

PackageBuilder StageRig::PackageWith(const std::string &strUpdater) const
{
    PackageBuilder stBuilder = StandardPackage();
    stBuilder.Image(UpdaterIdx(), "update", strUpdater);
    return stBuilder;
}

void StageRig::UseStagePackage(const PackageBuilder &stBuilder, const std::string &strPath)
{
    UsePackage(stBuilder, strPath);
    m_stRoot.WriteFile("/expected.bin", stBuilder.Build());
}

std::vector<StageRig::Launch> StageRig::Launches() const
{
    std::vector<Launch> astLaunches;
    std::istringstream stIn(m_stRoot.ReadFile("/stage.log"));
    std::string strLine;
    while (std::getline(stIn, strLine)) {
        if (strLine.compare(0, 5, "argv=") == 0) {
            astLaunches.push_back({strLine.substr(5), "", ""});
        } else if (!astLaunches.empty() && strLine.compare(0, 5, "rate=") == 0) {
            astLaunches.back().strRate = strLine.substr(5);
        } else if (!astLaunches.empty() && strLine.compare(0, 8, "package=") == 0) {
            astLaunches.back().strPackage = strLine.substr(8);
        }
    }
    return astLaunches;
}

std::string StageRig::Argv(const std::string &strDir, const std::string &strWords) const
{
    return std::string(g_pstPaths->pszBusybox) + "|update|-local|" + strDir + "|" + strWords + "|-loop";
}

size_t StageRig::LaunchCalls() const
{
    size_t ulCount = 0;
    for (const RecordedCall &stCall : m_stRunner.Calls()) {
        ulCount += (!stCall.bShell && stCall.astrArgv.size() >= 2 && stCall.astrArgv[0] == g_pstPaths->pszBusybox &&
                    stCall.astrArgv[1] == "update")
                       ? 1
                       : 0;
    }
    return ulCount;
}
