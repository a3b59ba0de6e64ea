/*
 * Turns the words of argv into an UpdateParam by table lookup, and writes option words back out
 * for a second-stage command line. UPDATE_ParseArgs sets defaults, checks the argument count, then
 * finds each word in one table and hands it to ApplyValue or ApplyFlag by the action's place in
 * the enum. Words act from left to right on the same fields, so a later one can override an
 * earlier one. The image bits depend on g_pstBoard, which has to be set before parsing. The words
 * the encoders append must stay in the table, or the second stage would refuse its own command
 * line.
 */
#include "update/cmdline.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "build_config.h"
#include "flash/board.h"
#include "update/log.h"

namespace {

// What a word of the command line does. Actions up to ARG_LAST_WITH_VALUE take the next word
// as their value.
enum ArgAction {
    ARG_TFTP,
    ARG_FTP,
    ARG_LOCAL,
    ARG_NETFILE,
    ARG_PATH,
    ARG_USER,
    ARG_PASSWORD,
    // Upper bound of the range test in UPDATE_ParseArgs. A new value action belongs above it and
    // must become its new value; placed below, its value would be looked up as a word of its own.
    ARG_LAST_WITH_VALUE = ARG_PASSWORD,
    ARG_QUERY,     // ulArg: the query kind
    ARG_CHECK,
    ARG_REBOOT,
    ARG_WAIT,
    ARG_FORCE,
    ARG_IMAGE,     // ulArg: the image type bits, masked by the board
    ARG_LOOP,
    ARG_FIX,
    ARG_FIX_VALUE, // ulArg: the fix value
};

struct ArgWord {
    const char *pszWord;
    ArgAction eAction;
    // Meaning depends on eAction; 0 where the action takes no argument.
    u32 ulArg;
};

// Compared in this order, exactly and case-sensitively; the first match acts.
const ArgWord s_astArgWords[] = {
    {"-version", ARG_QUERY, INFO_CMD_ALL_VERSION},
    {"-ver", ARG_QUERY, INFO_CMD_ALL_VERSION},
    {"-v", ARG_QUERY, INFO_CMD_ALL_VERSION},
    {"-i", ARG_QUERY, INFO_CMD_INNER_VERSION},
    {"-innerversion", ARG_QUERY, INFO_CMD_INNER_VERSION},
    {"-help", ARG_QUERY, INFO_CMD_USAGE},
    {"-h", ARG_QUERY, INFO_CMD_USAGE},
    {"-tftp", ARG_TFTP, 0},
    {"-ftp", ARG_FTP, 0},
    {"-local", ARG_LOCAL, 0},
    {"-netfile", ARG_NETFILE, 0},
    {"-check", ARG_CHECK, 0},
    {"-c", ARG_CHECK, 0},
    {"-reboot", ARG_REBOOT, 0},
    {"-r", ARG_REBOOT, 0},
    {"-wait", ARG_WAIT, 0},
    {"-w", ARG_WAIT, 0},
    {"-force", ARG_FORCE, 0},
    {"-f", ARG_FORCE, 0},
    {"-path", ARG_PATH, 0},
    {"-P", ARG_PATH, 0},
    {"program", ARG_IMAGE, UPDATE_TYPE_PROGRAM},
    {"program.img", ARG_IMAGE, UPDATE_TYPE_PROGRAM},
    {"u-boot", ARG_IMAGE, UPDATE_TYPE_UBOOT},
    {"u-boot.bin", ARG_IMAGE, UPDATE_TYPE_UBOOT},
    {"uboot", ARG_IMAGE, UPDATE_TYPE_UBOOT},
    {"uImage", ARG_IMAGE, UPDATE_TYPE_UIMAGE},
    {"config", ARG_IMAGE, UPDATE_TYPE_CONFIG},
    {"config.img", ARG_IMAGE, UPDATE_TYPE_CONFIG},
    {"activex", ARG_IMAGE, UPDATE_TYPE_ACTIVEX},
    {"activex.img", ARG_IMAGE, UPDATE_TYPE_ACTIVEX},
    {"slvaeuboot", ARG_IMAGE, UPDATE_TYPE_SLAVE_UBOOT},
    {"slavekernel", ARG_IMAGE, UPDATE_TYPE_SLAVE_KERNEL},
    {"slaveprogram", ARG_IMAGE, UPDATE_TYPE_SLAVE_PROGRAM},
    {"all", ARG_IMAGE, UPDATE_TYPE_ALL},
    {"-loop", ARG_LOOP, 0},
    {"-username", ARG_USER, 0},
    {"-u", ARG_USER, 0},
    {"-password", ARG_PASSWORD, 0},
    {"-p", ARG_PASSWORD, 0},
    {"-fix", ARG_FIX, 0},
    {"0", ARG_FIX_VALUE, 0},
    {"1", ARG_FIX_VALUE, 1},
};

// Argument counts (the program name included) allowed for a given first word.
struct ArgCountRule {
    // Compared with argv[1] only; the same option later on the line brings no count limit.
    const char *pszFirst;
    int iMin;
    int iMax;
};

// The counts include the program name: "update -tftp HOST all" has 4 and just passes, while
// "update -fix 1" has exactly the 3 required.
const ArgCountRule s_astArgCountRules[] = {
    {"-tftp", 4, 10},
    {"-ftp", 4, 14},
    {"-local", 3, INT_MAX},
    {"-netfile", 4, 10},
    {"-fix", 3, 3},
};

// The result points into the static table, so it stays valid and must not be freed; null means an
// unknown word.
const ArgWord *FindArgWord(const char *pszWord)
{
    for (const ArgWord &stWord : s_astArgWords) {
        if (strcmp(stWord.pszWord, pszWord) == 0) {
            return &stWord;
        }
    }
    return nullptr;
}

bool ArgCountAllowed(int argc, const char *pszFirst)
{
    for (const ArgCountRule &stRule : s_astArgCountRules) {
        if (strcmp(stRule.pszFirst, pszFirst) == 0) {
            return argc >= stRule.iMin && argc <= stRule.iMax;
        }
    }
    // A first word without a rule passes with any count, even an unknown one; the word lookup in
    // UPDATE_ParseArgs refuses that later.
    return true;
}

// Copies a value into a text field: cut to one short of the field and zero-filled.
void CopyCut(char *pszField, size_t ulSize, const char *pszValue)
{
    // Clearing the whole field first supplies the terminator and removes the tail of a longer
    // earlier value, such as a default or a repeated option. ulSize must be at least 1, since
    // ulSize - 1 would wrap at 0. A 20-character value in a 16-byte field keeps its first 15
    // characters.
    memset(pszField, 0, ulSize);
    size_t ulLen = strnlen(pszValue, ulSize - 1);
    memcpy(pszField, pszValue, ulLen);
}

// Copies a path or a URL, which must fit whole: a cut one would name another directory or
// another resource. -1 when it does not fit.
int CopyWhole(char *pszField, size_t ulSize, const char *pszValue)
{
    // Equal length is refused too, because the terminator needs a byte: a 64-byte field takes 63
    // characters. On refusal the field keeps its old content.
    if (strlen(pszValue) >= ulSize) {
        return -1;
    }
    CopyCut(pszField, ulSize, pszValue);
    return 0;
}

// Limits an image word to what the board's mask permits. Only the low 16 bits count, as the result
// goes into a u16: a board mask of 0x10003 leaves 0x3. Without a board the mask is 0 and image
// words add nothing.
u16 BoardMaskedBits(u32 ulBits)
{
    u32 ulMask = (g_pstBoard != nullptr) ? (g_pstBoard->ulUpdateMask & 0xffffu) : 0;
    return (u16)(ulBits & ulMask);
}

// Carries out a value option. -1 when the value does not fit whole.
int ApplyValue(ArgAction eAction, const char *pszValue, UpdateParam *pstParam)
{
    switch (eAction) {
    case ARG_TFTP:
        pstParam->usTransType = TRANS_TYPE_TFTP;
        CopyCut(pstParam->szRemote, sizeof(pstParam->szRemote), pszValue);
        return 0;
    case ARG_FTP:
        pstParam->usTransType = TRANS_TYPE_FTP;
        CopyCut(pstParam->szRemote, sizeof(pstParam->szRemote), pszValue);
        return 0;
    case ARG_LOCAL:
        pstParam->usTransType = TRANS_TYPE_LOCAL;
        // Overrides an earlier "-wait"; a "-wait" after "-local" still turns the reboot off.
        pstParam->usRebootFlag = 1;
        pstParam->usPathFlag = 1;
        // Shares szPath with "-path", so whichever of the two comes last on the line sets the
        // directory.
        return CopyWhole(pstParam->szPath, sizeof(pstParam->szPath), pszValue);
    case ARG_NETFILE:
        pstParam->usTransType = TRANS_TYPE_URL;
        return CopyWhole(pstParam->szUrl, sizeof(pstParam->szUrl), pszValue);
    case ARG_PATH:
        pstParam->usPathFlag = 1;
        return CopyWhole(pstParam->szPath, sizeof(pstParam->szPath), pszValue);
    case ARG_USER:
        CopyCut(pstParam->szUserName, sizeof(pstParam->szUserName), pszValue);
        return 0;
    case ARG_PASSWORD:
        CopyCut(pstParam->szPassword, sizeof(pstParam->szPassword), pszValue);
        return 0;
    default:
        // Fails the parse if an action inside the value range has no case here.
        return -1;
    }
}

// Carries out an option without a value; returns whether it was a query option.
bool ApplyFlag(const ArgWord &stWord, UpdateParam *pstParam)
{
    switch (stWord.eAction) {
    case ARG_QUERY:
        // Drops the image bits gathered so far, because the front end treats a type of 0 as a
        // query. With several query words the last one sets the kind.
        pstParam->usUpdateType = 0;
        pstParam->usInfoCmd = (u16)stWord.ulArg;
        return true;
    case ARG_LOOP:
        // Reported like a query only to keep UPDATE_TYPE_REPLACE out; unlike a query, it leaves
        // the image bits as they are.
        return true;
    case ARG_CHECK:
        pstParam->usCheckFlag = 1;
        break;
    case ARG_REBOOT:
        pstParam->usRebootFlag = 1;
        break;
    case ARG_WAIT:
        pstParam->usRebootFlag = 0;
        break;
    case ARG_FORCE:
        pstParam->usForceFlag = 1;
        break;
    case ARG_IMAGE:
        // Bits accumulate, so several image words select several images and a repeated word
        // changes nothing.
        pstParam->usUpdateType |= BoardMaskedBits(stWord.ulArg);
        break;
    case ARG_FIX:
        pstParam->usFixFlag = 1;
        break;
    case ARG_FIX_VALUE:
        // The digit after "-fix" arrives here as a table word of its own, not as an option value,
        // so only "0" and "1" are accepted.
        pstParam->usFixValue = (u16)stWord.ulArg;
        break;
    default:
        break;
    }
    return false;
}

}  // namespace

int UPDATE_ParseArgs(int argc, char *argv[], UpdateParam *pstParam)
{
    pstParam->usUpdateType = 0;
    // Stays in force when no query word appears: a line of just "-loop" leaves the type at 0, and
    // the front end then prints the usage.
    pstParam->usInfoCmd = INFO_CMD_USAGE;
    pstParam->usTransType = TRANS_TYPE_TFTP;
    pstParam->usPathFlag = 0;
    pstParam->usCheckFlag = 0;
    // Reboot is the default, which is why a run that must not reboot has to say "-wait".
    pstParam->usRebootFlag = 1;
    CopyCut(pstParam->szUserName, sizeof(pstParam->szUserName), UPDATE_DEFAULT_FTP_USER);
    CopyCut(pstParam->szPassword, sizeof(pstParam->szPassword), UPDATE_DEFAULT_FTP_PASSWORD);
    memset(pstParam->szRemote, 0, sizeof(pstParam->szRemote));
    memset(pstParam->szPath, 0, sizeof(pstParam->szPath));

    // The order matters: argv[1] is read only once argc shows that it exists.
    if (argc < 2 || !ArgCountAllowed(argc, argv[1])) {
        return -1;
    }

    // Once set it stays set, whatever words follow.
    bool bQuerySeen = false;
    for (int i = 1; i < argc; i++) {
        const ArgWord *pstWord = FindArgWord(argv[i]);
        if (pstWord == nullptr) {
            return -1;
        }
        if (pstWord->eAction <= ARG_LAST_WITH_VALUE) {
            // The bound is tested before argv[i + 1] is read. The value skips the table, so "-path
            // -f" takes "-f" as the path and not as the force option.
            if (i + 1 >= argc || ApplyValue(pstWord->eAction, argv[i + 1], pstParam) != 0) {
                return -1;
            }
            i++;
            continue;
        }
        if (ApplyFlag(*pstWord, pstParam)) {
            bQuerySeen = true;
        }
    }

    // An ordinary run replaces the updater first when the package carries one; a second stage,
    // started with "-loop", must not.
    if (!bQuerySeen) {
        // Added after the loop and without the board mask, so neither a word of the line nor the
        // board can remove it.
        pstParam->usUpdateType |= UPDATE_TYPE_REPLACE;
    }
    return 0;
}

void UPDATE_PrintUsage(void)
{
    // puts adds a newline to each line, so the entries that already end in one are followed by a
    // blank line.
    static const char *const s_apszLines[] = {
        "update software of device.\n",
        "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n",
        "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n",
        "PROTOCOL:",
        "        -tftp           load remote file with tftp protocol",
        "        -ftp            load remote file with  ftp protocol",
        "        -local          load file from local path",
        "        -netfile        load file from cloud",
        "FILE:",
        "        all             update uImage, program and webctrl of device",
        "        uImage          update uImage  of device",
        "        program         update program of device",
        "        config          update config of device",
        "        u-boot          update u-boot  of device",
        "        activex         update activex and logo of device",
        "        slvaeuboot      update slave uboot of device",
        "        slavekernel     update slave kernel of device",
        "        slaveprogram    update slave program of device",
        "OPTION:",
        "        -username ftp username to be used",
        "        -password ftp password to be used",
        "        -reboot   reboot  device after update",
        "        -wait     not reboot device after update",
        "        -force    force update and ignore version",
        "        -path     path of files in tftp or ftp server",
        "        -help     print help",
    };
    printf("Update %s\n", UPDATE_VERSION_TEXT);
    for (const char *pszLine : s_apszLines) {
        puts(pszLine);
    }
    fflush(stdout);
}

int UPDATE_CheckIpAddr(const char *pszAddr)
{
    if (pszAddr == nullptr) {
        return -1;
    }
    int iDots = 0;
    // Digits since the last dot. Runs are judged by length, not by value, so 999 counts as well
    // formed.
    int iRunLen = 0;
    for (const char *pc = pszAddr; *pc != '\0'; pc++) {
        if (*pc >= '0' && *pc <= '9') {
            iRunLen++;
        } else if (*pc == '.') {
            // Checks the run this dot closes: in "1..2" the second dot finds a length of 0 and
            // fails, as does a leading dot.
            if (iRunLen == 0 || iRunLen > 3) {
                LOG_BOTH("ip address  error(j)");
                return -1;
            }
            iDots++;
            iRunLen = 0;
        } else {
            return -1;
        }
    }
    // No dot follows the last run, so it is checked here, together with the dot count. "1.2.3"
    // fails with 2 dots, and an empty string with none.
    if (iDots != 3 || iRunLen == 0 || iRunLen > 3) {
        LOG_BOTH("ip address  error(i)");
        return -1;
    }
    return 0;
}

void UPDATE_AppendTypePara(u32 ulType, char *pszUpdatePara)
{
    const char *pszWord;
    // Compares the whole value, not single bits, so a combination of types falls to the default
    // and becomes "all ". The trailing blank separates this word from what is appended next.
    switch (ulType) {
    case UPDATE_TYPE_UIMAGE:
        pszWord = "uImage ";
        break;
    case UPDATE_TYPE_PROGRAM:
        pszWord = "program ";
        break;
    case UPDATE_TYPE_UBOOT:
        pszWord = "uboot ";
        break;
    case UPDATE_TYPE_CONFIG:
        pszWord = "config ";
        break;
    case UPDATE_TYPE_ACTIVEX:
        pszWord = "activex ";
        break;
    case UPDATE_TYPE_SLAVE_UBOOT:
        pszWord = "slvaeuboot ";
        break;
    case UPDATE_TYPE_SLAVE_KERNEL:
        pszWord = "slavekernel ";
        break;
    case UPDATE_TYPE_SLAVE_PROGRAM:
        pszWord = "slaveprogram ";
        break;
    default:
        pszWord = "all ";
        break;
    }
    // strcat looks for the existing terminator, so the buffer must already hold a terminated
    // string, even if empty. The longest word takes 13 characters, and " -f" and " -r" add 3 each,
    // which makes 19 plus the terminator.
    strcat(pszUpdatePara, pszWord);
}

void UPDATE_AppendOptionPara(int iForce, int iReboot, char *pszUpdatePara)
{
    if (iForce == 1) {
        strcat(pszUpdatePara, " -f");
    }
    // " -w" is written out because the parser starts with the reboot on; leaving it off would make
    // the second stage reboot. Any iReboot other than 1 counts as no reboot.
    strcat(pszUpdatePara, (iReboot == 1) ? " -r" : " -w");
}
