#include "tests/support/runner_double.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <limits>
#include <mutex>
#include <utility>

#include "flash/flash_tools.h"
#include "platform/mtd.h"
#include "platform/paths.h"
#include "tests/support/flash_model.h"

namespace {

struct ScriptEntry {
    std::string strPrefix;
    std::vector<int> aiResults;
    size_t ulNext;
};

// The state behind the C entry points. The commands may come from the update worker's thread
// while the test reads the record, hence the lock; it is never held while a child runs.
std::mutex s_stMutex;
bool s_bActive = false;
std::vector<RecordedCall> s_astCalls;
std::vector<ScriptEntry> s_astScripts;
std::vector<std::string> s_astrAllowed;
std::vector<std::pair<std::string, std::string>> s_astRealCommands;

// A misuse of the double by a test: stop loudly, in every build type.
void Require(bool bCondition, const char *pszWhat)
{
    if (!bCondition) {
        fprintf(stderr, "runner double: %s\n", pszWhat);
        abort();
    }
}

void RequireActive()
{
    std::lock_guard<std::mutex> stLock(s_stMutex);
    Require(s_bActive, "a command arrived while no double lives");
}

std::vector<std::string> SplitBlanks(const std::string &strLine)
{
    std::vector<std::string> astrWords;
    size_t ulPos = 0;
    while ((ulPos = strLine.find_first_not_of(" \t", ulPos)) != std::string::npos) {
        size_t ulEnd = strLine.find_first_of(" \t", ulPos);
        astrWords.push_back(strLine.substr(ulPos, ulEnd - ulPos));
        ulPos = ulEnd;
    }
    return astrWords;
}

std::string Join(const std::vector<std::string> &astrWords)
{
    std::string strLine;
    for (const std::string &strWord : astrWords) {
        strLine += (strLine.empty() ? "" : " ") + strWord;
    }
    return strLine;
}

// The next scripted result for the line, if a script with results left matches it.
bool TakeScripted(const std::string &strLine, int *piResult)
{
    std::lock_guard<std::mutex> stLock(s_stMutex);
    for (ScriptEntry &stScript : s_astScripts) {
        bool bMatches = strLine.compare(0, stScript.strPrefix.size(), stScript.strPrefix) == 0;
        if (bMatches && stScript.ulNext < stScript.aiResults.size()) {
            *piResult = stScript.aiResults[stScript.ulNext++];
            return true;
        }
    }
    return false;
}

int Record(RecordedCall stCall)
{
    std::lock_guard<std::mutex> stLock(s_stMutex);
    s_astCalls.push_back(std::move(stCall));
    return s_astCalls.back().iResult;
}

// A path the shell takes literally: no quoting, expansion, separators or climbing out.
bool IsPlainAbsolutePath(const std::string &strPath)
{
    const char *pszPlain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-";
    if (strPath.size() < 2 || strPath[0] != '/' || strPath.find_first_not_of(pszPlain) != std::string::npos) {
        return false;
    }
    for (const std::string &strPart : {std::string("/./"), std::string("/../")}) {
        if ((strPath + "/").find(strPart) != std::string::npos) {
            return false;
        }
    }
    return true;
}

// "rm -rf PATH..." with every path strictly inside an allowed directory.
bool IsAllowedRemoval(const std::string &strLine)
{
    std::vector<std::string> astrWords = SplitBlanks(strLine);
    if (astrWords.size() < 3 || astrWords[0] != "rm" || astrWords[1] != "-rf") {
        return false;
    }
    std::lock_guard<std::mutex> stLock(s_stMutex);
    for (size_t i = 2; i < astrWords.size(); i++) {
        bool bInside = false;
        for (const std::string &strDir : s_astrAllowed) {
            const std::string strPrefix = strDir + "/";
            bInside = bInside || (IsPlainAbsolutePath(astrWords[i]) && astrWords[i].size() > strPrefix.size() &&
                                  astrWords[i].compare(0, strPrefix.size(), strPrefix) == 0);
        }
        if (!bInside) {
            return false;
        }
    }
    return true;
}

// In a child: any device node the flash model does not answer for is refused, whatever words
// the command had. Everything else goes to the table the child inherited.
MtdOps s_stChildOps;
const MtdOps *s_pstChildInner;

int GuardedOpen(const char *pszPath, int iFlags, mode_t uMode)
{
    struct stat stStat;
    if (!FlashModel::IsModelled(pszPath) && stat(pszPath, &stStat) == 0 &&
        (S_ISCHR(stStat.st_mode) || S_ISBLK(stStat.st_mode))) {
        errno = EACCES;
        return -1;
    }
    return s_pstChildInner->pfnOpen(pszPath, iFlags, uMode);
}

bool ParseDecimal(const char *pszText, uint32_t *pulValue)
{
    if (*pszText == '\0' || strspn(pszText, "0123456789") != strlen(pszText)) {
        return false;
    }
    errno = 0;
    unsigned long long ullValue = strtoull(pszText, nullptr, 10);
    if (errno != 0 || ullValue > UINT32_MAX) {
        return false;
    }
    *pulValue = (uint32_t)ullValue;
    return true;
}

// LENGTH bytes at OFFSET of a regular file, or a message and false.
bool ReadRegion(const char *pszFile, uint32_t ulOffset, uint32_t ulLength, std::string *pstrData)
{
    if ((uint64_t)ulOffset + ulLength > (uint64_t)std::numeric_limits<off_t>::max()) {
        fprintf(stderr, "nandwrite: %s: offset %u too large\n", pszFile, ulOffset);
        return false;
    }
    // Checked before the open: a device node is never opened, not even to read.
    struct stat stStat;
    int iFd = (stat(pszFile, &stStat) == 0 && S_ISREG(stStat.st_mode)) ? open(pszFile, O_RDONLY | O_CLOEXEC) : -1;
    if (iFd < 0) {
        fprintf(stderr, "nandwrite: %s: not a readable file\n", pszFile);
        return false;
    }
    pstrData->assign(ulLength, '\0');
    size_t ulGot = 0;
    while (ulGot < ulLength) {
        ssize_t lRead = pread(iFd, &(*pstrData)[ulGot], ulLength - ulGot, (off_t)(ulOffset + ulGot));
        if (lRead <= 0) {
            break;
        }
        ulGot += (size_t)lRead;
    }
    close(iFd);
    if (ulGot != ulLength) {
        fprintf(stderr, "nandwrite: %s: short read, %zu of %u bytes at %u\n", pszFile, ulGot, ulLength, ulOffset);
        return false;
    }
    return true;
}

// Writes the image page by page from the start of the device, skipping every erase block the
// device reports bad (asked when the write enters the block); the last page is padded with 0xFF.
// Nothing is erased first.
int WritePages(int iFd, const char *pszDev, const mtd_info_user &stInfo, const std::string &strImage)
{
    std::string strPage;
    uint32_t ulPos = 0;
    size_t ulDone = 0;
    while (ulDone < strImage.size()) {
        if (ulPos >= stInfo.size) {
            fprintf(stderr, "nandwrite: not enough good blocks on %s for %zu bytes\n", pszDev, strImage.size());
            return 1;
        }
        if (ulPos % stInfo.erasesize == 0) {
            loff_t llBlock = (loff_t)ulPos;
            int iBad = g_pstMtdOps->pfnIoctl(iFd, MEMGETBADBLOCK, &llBlock);
            if (iBad < 0) {
                fprintf(stderr, "nandwrite: MEMGETBADBLOCK at 0x%x on %s: %s\n", ulPos, pszDev, strerror(errno));
                return 1;
            }
            if (iBad > 0) {
                printf("Bad block at 0x%x, skipping\n", ulPos);
                ulPos += stInfo.erasesize;
                continue;
            }
        }
        size_t ulCount = strImage.size() - ulDone < stInfo.writesize ? strImage.size() - ulDone : stInfo.writesize;
        strPage.assign(stInfo.writesize, '\xFF');
        strPage.replace(0, ulCount, strImage, ulDone, ulCount);
        if (g_pstMtdOps->pfnLseek(iFd, (off_t)ulPos, SEEK_SET) != (off_t)ulPos ||
            g_pstMtdOps->pfnWrite(iFd, strPage.data(), strPage.size()) != (ssize_t)strPage.size()) {
            fprintf(stderr, "nandwrite: write error at 0x%x on %s: %s\n", ulPos, pszDev, strerror(errno));
            return 1;
        }
        ulPos += stInfo.writesize;
        ulDone += ulCount;
    }
    return 0;
}

// The stand-in nandwrite: nandwrite -o|-p DEVICE -g OFFSET -l LENGTH -m FILE (decimal numbers).
// 0 when every byte is written, else 1 with a message on standard error.
int StandInNandwrite(int argc, char *argv[])
{
    uint32_t ulOffset = 0;
    uint32_t ulLength = 0;
    if (argc != 9 || (strcmp(argv[1], "-o") != 0 && strcmp(argv[1], "-p") != 0) || strcmp(argv[3], "-g") != 0 ||
        strcmp(argv[5], "-l") != 0 || strcmp(argv[7], "-m") != 0 || !ParseDecimal(argv[4], &ulOffset) ||
        !ParseDecimal(argv[6], &ulLength)) {
        fprintf(stderr, "nandwrite: usage: nandwrite -o|-p DEVICE -g OFFSET -l LENGTH -m FILE\n");
        return 1;
    }
    const char *pszDev = argv[2];
    std::string strImage;
    if (!ReadRegion(argv[8], ulOffset, ulLength, &strImage)) {
        return 1;
    }
    int iFd = g_pstMtdOps->pfnOpen(pszDev, O_RDWR, 0);
    if (iFd < 0) {
        fprintf(stderr, "nandwrite: can't open %s: %s\n", pszDev, strerror(errno));
        return 1;
    }
    mtd_info_user stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    if (g_pstMtdOps->pfnIoctl(iFd, MEMGETINFO, &stInfo) != 0) {
        fprintf(stderr, "nandwrite: MEMGETINFO on %s: %s\n", pszDev, strerror(errno));
        return 1;
    }
    if (stInfo.writesize == 0 || stInfo.erasesize == 0 || stInfo.erasesize % stInfo.writesize != 0) {
        fprintf(stderr, "nandwrite: %s: page %u and erase block %u do not fit\n", pszDev, stInfo.writesize,
                stInfo.erasesize);
        return 1;
    }
    int iRet = WritePages(iFd, pszDev, stInfo, strImage);
    g_pstMtdOps->pfnClose(iFd);
    return iRet;
}

// Runs pfnMain on the words in a forked child whose standard output and error go to a scratch
// file, and returns its exit status (-1 when a signal ended it) with the captured text. The
// child never returns into the test framework: it leaves by _exit, or by the exit(1) of a
// failing applet, both after stdio is flushed.
int RunInChild(int (*pfnMain)(int, char *[]), std::vector<std::string> astrWords, std::string *pstrOutput)
{
    char szScratch[] = "/tmp/ut-run.XXXXXX";
    int iOut = mkstemp(szScratch);
    if (iOut < 0) {
        *pstrOutput = "runner double: no scratch file\n";
        return -1;
    }
    unlink(szScratch);
    std::vector<char *> apszArgv;
    for (std::string &strWord : astrWords) {
        apszArgv.push_back(&strWord[0]);
    }
    apszArgv.push_back(nullptr);

    fflush(nullptr);  // else the child would write the parent's buffered output again
    pid_t iPid = fork();
    if (iPid == 0) {
        dup2(iOut, STDOUT_FILENO);
        dup2(iOut, STDERR_FILENO);
        close(iOut);
        setvbuf(stdout, nullptr, _IONBF, 0);  // both streams in the order they were written
        s_pstChildInner = g_pstMtdOps;
        s_stChildOps = *g_pstMtdOps;
        s_stChildOps.pfnOpen = GuardedOpen;
        g_pstMtdOps = &s_stChildOps;
        int iRet = pfnMain((int)astrWords.size(), apszArgv.data());
        fflush(nullptr);
        _exit(iRet);
    }
    int iStatus = 0;
    pid_t iWaited = -1;
    if (iPid > 0) {
        do {
            iWaited = waitpid(iPid, &iStatus, 0);
        } while (iWaited < 0 && errno == EINTR);
    }
    std::string strOutput;
    char acBuf[4096];
    ssize_t lRead;
    lseek(iOut, 0, SEEK_SET);
    while ((lRead = read(iOut, acBuf, sizeof(acBuf))) > 0) {
        strOutput.append(acBuf, (size_t)lRead);
    }
    close(iOut);
    *pstrOutput = strOutput;
    if (iWaited != iPid || WIFSIGNALED(iStatus)) {
        return -1;
    }
    return WEXITSTATUS(iStatus);
}

// The device flashcp opens: its second operand, the options -g, -l and -o taking a value.
std::string FlashcpDevice(const std::vector<std::string> &astrWords)
{
    std::vector<std::string> astrOperands;
    for (size_t i = 2; i < astrWords.size(); i++) {
        const std::string &strWord = astrWords[i];
        if (strWord == "--") {
            astrOperands.insert(astrOperands.end(), astrWords.begin() + (std::ptrdiff_t)i + 1, astrWords.end());
            break;
        }
        if (strWord.size() >= 2 && strWord[0] == '-') {
            i += (strWord.size() == 2 && strchr("glo", strWord[1]) != nullptr) ? 1 : 0;
            continue;
        }
        astrOperands.push_back(strWord);
    }
    return astrOperands.size() >= 2 ? astrOperands[1] : "";
}

// A device operand that the flash model does not answer for: 1 and a note, nothing runs.
bool RefuseDevice(const std::string &strDev, std::string *pstrOutput)
{
    if (strDev.empty() || FlashModel::IsModelled(strDev)) {
        return false;
    }
    *pstrOutput = "runner double: " + strDev + " is not a modelled flash device, not run\n";
    return true;
}

int RunArgv(const std::vector<std::string> &astrWords, std::string *pstrOutput)
{
    if (astrWords.empty()) {
        return 1;  // nothing to execute, as the real runner answers
    }
    const std::string &strProgram = astrWords[0];
    if (strProgram == g_pstPaths->pszBusybox && astrWords.size() >= 2 &&
        (astrWords[1] == "flashcp" || astrWords[1] == "flash_eraseall")) {
        bool bFlashcp = astrWords[1] == "flashcp";
        std::string strDev = bFlashcp ? FlashcpDevice(astrWords) : (astrWords.size() > 2 ? astrWords[2] : "");
        if (RefuseDevice(strDev, pstrOutput)) {
            return 1;
        }
        return RunInChild(bFlashcp ? flashcp : flash_eraseall,
                          std::vector<std::string>(astrWords.begin() + 1, astrWords.end()), pstrOutput);
    }
    if (strProgram == g_pstPaths->pszNandwrite) {
        bool bForm = astrWords.size() > 2 && (astrWords[1] == "-o" || astrWords[1] == "-p");
        if (RefuseDevice(bForm ? astrWords[2] : "", pstrOutput)) {
            return 1;
        }
        return RunInChild(StandInNandwrite, astrWords, pstrOutput);
    }
    return 0;
}

int DoubleSystem(const char *pszCmd)
{
    RequireActive();
    RecordedCall stCall = {true, pszCmd != nullptr ? pszCmd : "", {}, 0, ""};
    if (!TakeScripted(stCall.strLine, &stCall.iResult) && IsAllowedRemoval(stCall.strLine)) {
        stCall.iResult = g_stRealProcOps.pfnSystem(pszCmd);
    }
    return Record(std::move(stCall));
}

bool IsRealCommand(const std::vector<std::string> &astrWords)
{
    if (astrWords.size() < 2) {
        return false;
    }
    std::lock_guard<std::mutex> stLock(s_stMutex);
    for (const auto &stReal : s_astRealCommands) {
        if (astrWords[0] == stReal.first && astrWords[1] == stReal.second) {
            return true;
        }
    }
    return false;
}

int DoubleExecArgv(char *const argv[], const ExecRedirect *pstRedirect)
{
    RequireActive();
    RecordedCall stCall = {false, "", {}, 0, ""};
    for (size_t i = 0; argv != nullptr && argv[i] != nullptr; i++) {
        stCall.astrArgv.push_back(argv[i]);
    }
    stCall.strLine = Join(stCall.astrArgv);
    if (!TakeScripted(stCall.strLine, &stCall.iResult)) {
        stCall.iResult = IsRealCommand(stCall.astrArgv) ? g_stRealProcOps.pfnExecArgv(argv, pstRedirect)
                                                         : RunArgv(stCall.astrArgv, &stCall.strOutput);
    }
    return Record(std::move(stCall));
}

const ProcOps s_stDoubleOps = {DoubleSystem, DoubleExecArgv};

}  // namespace

RunnerDouble::RunnerDouble() : m_pstSaved(g_pstProcOps)
{
    std::lock_guard<std::mutex> stLock(s_stMutex);
    Require(!s_bActive, "a second double while one lives");
    s_bActive = true;
    s_astCalls.clear();
    s_astScripts.clear();
    s_astrAllowed.clear();
    s_astRealCommands.clear();
    g_pstProcOps = &s_stDoubleOps;
}

RunnerDouble::~RunnerDouble()
{
    g_pstProcOps = m_pstSaved;
    std::lock_guard<std::mutex> stLock(s_stMutex);
    s_bActive = false;
}

std::vector<RecordedCall> RunnerDouble::Calls() const
{
    std::lock_guard<std::mutex> stLock(s_stMutex);
    return s_astCalls;
}

std::vector<std::string> RunnerDouble::Lines() const
{
    std::vector<std::string> astrLines;
    for (const RecordedCall &stCall : Calls()) {
        astrLines.push_back(stCall.strLine);
    }
    return astrLines;
}

std::vector<std::string> RunnerDouble::LinesWithout(const std::string &strPrefix) const
{
    std::vector<std::string> astrLines = Lines();
    for (std::string &strLine : astrLines) {
        for (size_t ulPos; !strPrefix.empty() && (ulPos = strLine.find(strPrefix)) != std::string::npos;) {
            strLine.erase(ulPos, strPrefix.size());
        }
    }
    return astrLines;
}

void RunnerDouble::Clear()
{
    std::lock_guard<std::mutex> stLock(s_stMutex);
    s_astCalls.clear();
}

void RunnerDouble::Script(const std::string &strLinePrefix, std::vector<int> aiResults)
{
    std::lock_guard<std::mutex> stLock(s_stMutex);
    s_astScripts.push_back({strLinePrefix, std::move(aiResults), 0});
}

void RunnerDouble::AllowRealRemovalUnder(const std::string &strDir)
{
    std::string strPlain = strDir;
    while (strPlain.size() > 1 && strPlain.back() == '/') {
        strPlain.pop_back();
    }
    Require(IsPlainAbsolutePath(strPlain), "removal allowed only under a plain absolute directory below /");
    std::lock_guard<std::mutex> stLock(s_stMutex);
    s_astrAllowed.push_back(strPlain);
}

void RunnerDouble::RunForReal(const std::string &strProgram, const std::string &strApplet)
{
    Require(strApplet != "flashcp" && strApplet != "flash_eraseall", "the flash tools always run against the model");
    std::lock_guard<std::mutex> stLock(s_stMutex);
    s_astRealCommands.emplace_back(strProgram, strApplet);
}
