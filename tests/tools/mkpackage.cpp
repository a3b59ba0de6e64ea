// mkpackage: writes a firmware package for scripts (the VM harness, end-to-end tests, fuzz seed
// corpora) through the same builder the unit tests use.
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/package_builder.h"

namespace {

// Printed to stdout for --help and to stderr for an unknown option. The text is kept by hand, so a
// change to the option table or the package layout has to be repeated here.
const char USAGE[] =
    "Usage: mkpackage [OPTION]... OUTPUT\n"
    "Writes a firmware package to OUTPUT: a 256-byte head \"INNER$FIELD1$PUB$CRC\", a 1792-byte\n"
    "compatible-board list, the sub-image count at 2048, the table at 2052 and the sub-images\n"
    "from 4096 on, back to back in index order. The head states the CRC-32/MPEG-2 of the file\n"
    "from offset 4096 to its end, as written (after --truncate), unless told otherwise.\n"
    "\n"
    "Head:\n"
    "  --inner TEXT           field 0, the inner version (default \"V1.0.0\")\n"
    "  --field1 TEXT          field 1 (default \"build\")\n"
    "  --pub TEXT             field 2, the public version (default \"R2118P01\")\n"
    "  --extra-field TEXT     one more field after the CRC (repeatable)\n"
    "  --head TEXT            the whole head text instead; \"%CRC%\" in it becomes the CRC\n"
    "  --crc N                state N (decimal, or hex with 0x) as the CRC\n"
    "  --crc-text TEXT        state TEXT as the CRC field, as it stands (e.g. -1)\n"
    "  --bad-crc              state the correct CRC with its lowest bit flipped\n"
    "  --no-crc               leave the CRC field out (a head of three fields)\n"
    "  --fill-head            pad the head with a field of 'H' to all 256 bytes (no NUL)\n"
    "Compatible boards:\n"
    "  --board NAME           a compatible board (repeatable; default one: \"BOARD-TEST\")\n"
    "  --board-list TEXT      the list text as it stands (names separated by '$')\n"
    "  --fill-list            pad the list with a name of 'L' to all 1792 bytes (no NUL)\n"
    "Sub-images (IDX is the table index, 0 to 13):\n"
    "  --image IDX:NAME:FILE  the contents of FILE as sub-image IDX named NAME\n"
    "  --image-fill IDX:NAME:LEN[:BYTE]\n"
    "                         LEN bytes of BYTE (0-255, default a counting pattern that\n"
    "                         starts apart for each index)\n"
    "  --flash-offset IDX:OFF the entry's FlashOffset (NOR boards)\n"
    "  --entry-length IDX:LEN state LEN as the entry's length\n"
    "  --entry-offset IDX:OFF state OFF as the entry's offset\n"
    "  --past-end IDX:EXTRA   the entry states EXTRA bytes more than its image has\n"
    "  --trailing FILE        bytes after the last image\n"
    "Table and file:\n"
    "  --count N              the count word (default: highest index + 1); 0 or 15 are broken\n"
    "  --truncate LEN         cut the file after LEN bytes (inside the count, table or data)\n"
    "  --print-crc            print the CRC of the data area as written, in decimal\n"
    "  --help                 this text\n"
    "\n"
    "Example: mkpackage --pub R2119P01 --board BOARD-A --image 3:uImage:k.bin \\\n"
    "           --image 4:program:p.bin --image-fill 8:update:4096 Program.bin\n"
    "Exit status: 0 written, 1 a file could not be read or written, 2 a bad option.\n";

// Callers rely on this not returning and carry on without an error path. Status 2 tells a script
// that the command line was wrong, while 1 stands for a file that could not be read or written.
[[noreturn]] void Usage(const char *pszWhy, const char *pszArg)
{
    fprintf(stderr, "mkpackage: %s %s\n(see mkpackage --help)\n", pszWhy, pszArg);
    exit(2);
}

// Base 0 lets the prefix choose the notation: 4096 and 0x1000 are the same number, and a leading 0
// means octal, so 010 is 8. A value above ullMax ends the program, so the callers' narrowing casts
// lose nothing.
unsigned long long Number(const std::string &str, unsigned long long ullMax)
{
    // strtoull reports overflow through errno and leaves it alone on success, so an old value has
    // to be cleared first.
    errno = 0;
    char *pszEnd = nullptr;
    unsigned long long ull = strtoull(str.c_str(), &pszEnd, 0);
    // Empty text would convert to 0 without an error, and "-1" would wrap to the largest value, so
    // both are refused by hand. The end pointer catches trailing text such as "12k".
    if (str.empty() || str[0] == '-' || *pszEnd != '\0' || errno != 0 || ull > ullMax) {
        Usage("bad number:", str.c_str());
    }
    return ull;
}

// Splits "A:B:C" into at most iParts fields; the last takes the rest (a path may hold ':').
std::vector<std::string> Split(const char *pszArg, size_t ulParts)
{
    std::vector<std::string> astr;
    std::string str = pszArg;
    // Stops one field short so that the rest stays whole: "3:uImage:a:b.bin" in 3 parts gives "3",
    // "uImage" and "a:b.bin". Too few colons give fewer fields, which the callers detect by the
    // size.
    while (astr.size() + 1 < ulParts) {
        size_t ulColon = str.find(':');
        if (ulColon == std::string::npos) {
            break;
        }
        astr.push_back(str.substr(0, ulColon));
        str.erase(0, ulColon + 1);
    }
    astr.push_back(str);
    return astr;
}

// Accepts 0 to 13, the 14 entries of the table; 14 ends the program with status 2.
uint32_t Index(const std::string &str)
{
    return (uint32_t)Number(str, 13);
}

// Runs while the options are still being parsed, so an input that cannot be opened ends the
// program before the output file is created or emptied. An empty file gives an empty string.
std::string ReadFileOrDie(const char *pszPath)
{
    std::ifstream stIn(pszPath, std::ios::binary);
    if (!stIn) {
        fprintf(stderr, "mkpackage: cannot read %s\n", pszPath);
        exit(1);
    }
    std::ostringstream stOut;
    stOut << stIn.rdbuf();
    return stOut.str();
}

// The values start above any character code, so none can be mistaken for the '?' that getopt_long
// returns for an unknown option or a missing argument.
enum {
    OPT_INNER = 256, OPT_FIELD1, OPT_PUB, OPT_EXTRA, OPT_HEAD, OPT_CRC, OPT_CRC_TEXT, OPT_BAD_CRC,
    OPT_NO_CRC, OPT_FILL_HEAD, OPT_BOARD, OPT_BOARD_LIST, OPT_FILL_LIST, OPT_IMAGE, OPT_IMAGE_FILL,
    OPT_FLASH_OFFSET, OPT_ENTRY_LENGTH, OPT_ENTRY_OFFSET, OPT_PAST_END, OPT_TRAILING, OPT_COUNT,
    OPT_TRUNCATE, OPT_PRINT_CRC, OPT_HELP,
};

// With a null flag pointer getopt_long returns the last column, so rows may stand in any order as
// long as each carries its own value. The all-zero row marks the end and must stay last.
const struct option LONG_OPTIONS[] = {
    {"inner", required_argument, nullptr, OPT_INNER},
    {"field1", required_argument, nullptr, OPT_FIELD1},
    {"pub", required_argument, nullptr, OPT_PUB},
    {"extra-field", required_argument, nullptr, OPT_EXTRA},
    {"head", required_argument, nullptr, OPT_HEAD},
    {"crc", required_argument, nullptr, OPT_CRC},
    {"crc-text", required_argument, nullptr, OPT_CRC_TEXT},
    {"bad-crc", no_argument, nullptr, OPT_BAD_CRC},
    {"no-crc", no_argument, nullptr, OPT_NO_CRC},
    {"fill-head", no_argument, nullptr, OPT_FILL_HEAD},
    {"board", required_argument, nullptr, OPT_BOARD},
    {"board-list", required_argument, nullptr, OPT_BOARD_LIST},
    {"fill-list", no_argument, nullptr, OPT_FILL_LIST},
    {"image", required_argument, nullptr, OPT_IMAGE},
    {"image-fill", required_argument, nullptr, OPT_IMAGE_FILL},
    {"flash-offset", required_argument, nullptr, OPT_FLASH_OFFSET},
    {"entry-length", required_argument, nullptr, OPT_ENTRY_LENGTH},
    {"entry-offset", required_argument, nullptr, OPT_ENTRY_OFFSET},
    {"past-end", required_argument, nullptr, OPT_PAST_END},
    {"trailing", required_argument, nullptr, OPT_TRAILING},
    {"count", required_argument, nullptr, OPT_COUNT},
    {"truncate", required_argument, nullptr, OPT_TRUNCATE},
    {"print-crc", no_argument, nullptr, OPT_PRINT_CRC},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

// An image waits here until all options are read, because its flash offset may come later on the
// command line than the image itself.
struct PendingImage {
    uint32_t ulIdx;
    std::string strName;
    std::string strData;
};

}  // namespace

int main(int argc, char **argv)
{
    PackageBuilder stBuilder;
    std::vector<std::string> astrBoards;
    std::vector<PendingImage> astImages;
    std::vector<std::pair<uint32_t, uint32_t>> astFlashOffsets;
    bool bPrintCrc = false;

    int iOpt;
    // The short option string is empty, so something like "-x" also ends in the default case with
    // status 2.
    while ((iOpt = getopt_long(argc, argv, "", LONG_OPTIONS, nullptr)) != -1) {
        switch (iOpt) {
        case OPT_INNER: stBuilder.InnerVersion(optarg); break;
        case OPT_FIELD1: stBuilder.Field1(optarg); break;
        case OPT_PUB: stBuilder.PubVersion(optarg); break;
        case OPT_EXTRA: stBuilder.ExtraHeadField(optarg); break;
        case OPT_HEAD: stBuilder.HeadRaw(optarg); break;
        case OPT_CRC: stBuilder.Crc((uint32_t)Number(optarg, 0xFFFFFFFFu)); break;
        case OPT_CRC_TEXT: stBuilder.CrcText(optarg); break;
        case OPT_BAD_CRC: stBuilder.BadCrc(); break;
        case OPT_NO_CRC: stBuilder.OmitCrc(); break;
        case OPT_FILL_HEAD: stBuilder.FillHead(); break;
        case OPT_BOARD: astrBoards.push_back(optarg); break;
        case OPT_BOARD_LIST: stBuilder.BoardListRaw(optarg); break;
        case OPT_FILL_LIST: stBuilder.FillList(); break;
        case OPT_IMAGE: {
            std::vector<std::string> astr = Split(optarg, 3);
            // Split never gives more than 3 parts here, so this only catches missing ones; further
            // colons belong to the file path.
            if (astr.size() != 3) {
                Usage("--image wants IDX:NAME:FILE, got", optarg);
            }
            astImages.push_back({Index(astr[0]), astr[1], ReadFileOrDie(astr[2].c_str())});
            break;
        }
        case OPT_IMAGE_FILL: {
            // The fourth part is the optional BYTE, and its presence alone decides between a
            // constant fill and the counting pattern below.
            std::vector<std::string> astr = Split(optarg, 4);
            if (astr.size() < 3) {
                Usage("--image-fill wants IDX:NAME:LEN[:BYTE], got", optarg);
            }
            size_t ulLen = (size_t)Number(astr[2], 0xFFFFFFFFu);
            // The counting pattern starts apart for each index, so that one image written in
            // place of another never reads back right.
            size_t ulSeed = (size_t)Index(astr[0]) * 37;
            std::string strData(ulLen, '\0');
            for (size_t i = 0; i < ulLen; ++i) {
                // For index 8 the seed is 296, so the pattern starts with 40, 47, 54. Steps of 7
                // alone would repeat every 256 bytes; the i / 251 term shifts each following
                // stretch, so data moved by 256 bytes still differs.
                strData[i] = (char)(astr.size() == 4 ? Number(astr[3], 255) : (i * 7 + i / 251 + ulSeed));
            }
            astImages.push_back({Index(astr[0]), astr[1], strData});
            break;
        }
        case OPT_FLASH_OFFSET:
        case OPT_ENTRY_LENGTH:
        case OPT_ENTRY_OFFSET:
        case OPT_PAST_END: {
            std::vector<std::string> astr = Split(optarg, 2);
            if (astr.size() != 2) {
                Usage("option wants IDX:NUMBER, got", optarg);
            }
            uint32_t ulIdx = Index(astr[0]);
            uint32_t ulNum = (uint32_t)Number(astr[1], 0xFFFFFFFFu);
            // Only the flash offset is held back, since it is an argument of the later Image call.
            // The other three go to the builder at once, keyed by index.
            if (iOpt == OPT_FLASH_OFFSET) {
                astFlashOffsets.emplace_back(ulIdx, ulNum);
            } else if (iOpt == OPT_ENTRY_LENGTH) {
                stBuilder.EntryLength(ulIdx, ulNum);
            } else if (iOpt == OPT_ENTRY_OFFSET) {
                stBuilder.EntryOffset(ulIdx, ulNum);
            } else {
                stBuilder.EntryPastEnd(ulIdx, ulNum);
            }
            break;
        }
        case OPT_TRAILING: stBuilder.TrailingData(ReadFileOrDie(optarg)); break;
        // The count is not compared with the 14 table entries, because packages with a broken
        // count are among those this tool has to make.
        case OPT_COUNT: stBuilder.Count((uint32_t)Number(optarg, 0xFFFFFFFFu)); break;
        case OPT_TRUNCATE: stBuilder.TruncateAt((size_t)Number(optarg, SIZE_MAX)); break;
        case OPT_PRINT_CRC: bPrintCrc = true; break;
        // Takes effect as soon as it is reached, so no OUTPUT is needed, but a bad option standing
        // before it still ends the program first.
        case OPT_HELP: fputs(USAGE, stdout); return 0;
        default: fputs(USAGE, stderr); return 2;
        }
    }
    // After the loop optind is the first argument that is no option, and it must also be the last.
    // With two files the message names the last one, with no file it says "none".
    if (optind + 1 != argc) {
        Usage("wants exactly one OUTPUT file, got", optind < argc ? argv[argc - 1] : "none");
    }

    // Without any --board the builder is not called, which leaves its default board in place; an
    // empty list would replace it.
    if (!astrBoards.empty()) {
        stBuilder.Boards(astrBoards);
    }
    for (const PendingImage &stImage : astImages) {
        uint32_t ulFlash = 0;
        // The scan runs to the end without a break, so the last offset given for an index counts:
        // 3:0x10000 followed by 3:0x20000 gives 0x20000. An image without one gets 0, and an
        // offset whose index has no image has no effect.
        for (const auto &stPair : astFlashOffsets) {
            if (stPair.first == stImage.ulIdx) {
                ulFlash = stPair.second;
            }
        }
        stBuilder.Image(stImage.ulIdx, stImage.strName, stImage.strData, ulFlash);
    }

    std::string strFile = stBuilder.Build();
    // Opened only once the package is complete in memory, so a bad option or unreadable input
    // leaves an existing output file as it was.
    FILE *pOut = fopen(argv[optind], "wb");
    if (pOut == nullptr) {
        fprintf(stderr, "mkpackage: cannot create %s: %s\n", argv[optind], strerror(errno));
        return 1;
    }
    bool bOk = fwrite(strFile.data(), 1, strFile.size(), pOut) == strFile.size();
    // fclose stands first in the condition so that the file is closed even after a short write. It
    // also reports data that could not be flushed, for example on a full disk, which fwrite may
    // not have noticed.
    if (fclose(pOut) != 0 || !bOk) {
        fprintf(stderr, "mkpackage: cannot write %s\n", argv[optind]);
        return 1;
    }
    // Comes last, so a script that reads the number from stdout gets one only when the package was
    // written.
    if (bPrintCrc) {
        printf("%u\n", stBuilder.DataCrc());
    }
    return 0;
}
