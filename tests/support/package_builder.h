// Builds firmware packages for tests: a valid package by default (head fields, compatible-board
// list, sub-image table, image data and the matching CRC in the head), and on request the broken
// forms a reader must refuse or survive.
//
//   std::string strPkg = PackageBuilder()
//                            .PubVersion("R2118P02")
//                            .Boards({"BOARD-A", "BOARD-B"})
//                            .Image(3, "uImage", strKernel)
//                            .Image(4, "program", strProgram)
//                            .Write(root.Path("/tmp/Program.bin"));
//
// Sub-images are laid out from offset 4096 in index order, back to back; indexes without an
// image get a zero entry (absent). The count is the highest index plus one unless Count() says
// otherwise. The CRC in the head is computed (with the reference CRC) over the data area of the
// file exactly as written, after any truncation, unless Crc()/CrcText()/BadCrc() override it.
#ifndef UPDATE_TESTS_PACKAGE_BUILDER_H
#define UPDATE_TESTS_PACKAGE_BUILDER_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

class PackageBuilder {
public:
    static constexpr size_t HEAD_LEN = 256;
    static constexpr size_t LIST_LEN = 1792;
    static constexpr size_t COUNT_OFFSET = 2048;
    static constexpr size_t TABLE_OFFSET = 2052;
    static constexpr size_t ENTRY_LEN = 144;
    static constexpr size_t DATA_OFFSET = 4096;

    // Head fields 0 to 2; field 3 is the CRC. Extra fields stand after the CRC.
    PackageBuilder &InnerVersion(const std::string &str);
    PackageBuilder &Field1(const std::string &str);
    PackageBuilder &PubVersion(const std::string &str);
    PackageBuilder &ExtraHeadField(const std::string &str);
    // Replaces the whole head text (cut at 256 bytes); "%CRC%" in it becomes the CRC text.
    PackageBuilder &HeadRaw(const std::string &str);
    // Stated CRC: a value, a raw crcSum text (e.g. "-1" or a 40-bit number), or the correct
    // value with its lowest bit flipped. OmitCrc() leaves field 3 out (a head of three fields).
    PackageBuilder &Crc(uint32_t uCrc);
    PackageBuilder &CrcText(const std::string &str);
    PackageBuilder &BadCrc();
    PackageBuilder &OmitCrc();
    // Pads the head with one more field of 'H' so that its text fills all 256 bytes (no NUL).
    PackageBuilder &FillHead();

    // Compatible-board names joined by '$', or a raw list text (cut at 1792 bytes).
    PackageBuilder &Boards(const std::vector<std::string> &astrBoards);
    PackageBuilder &BoardListRaw(const std::string &str);
    // Pads the list with one more name of 'L' so that it fills all 1792 bytes (no NUL).
    PackageBuilder &FillList();

    // A sub-image at table index ulIdx (0 to 13: the table area holds no more). A name of 128
    // characters or more is written without terminator (cut at 128).
    PackageBuilder &Image(uint32_t ulIdx, const std::string &strName, const std::string &strData,
                          uint32_t ulFlashOffset = 0);
    // Overrides the stated length or offset of the entry at ulIdx (creating a zero entry).
    PackageBuilder &EntryLength(uint32_t ulIdx, uint32_t ulLength);
    PackageBuilder &EntryOffset(uint32_t ulIdx, uint32_t ulOffset);
    // The entry states ulExtra more bytes than its image has: with the image last in the file,
    // the entry runs past the end of the package.
    PackageBuilder &EntryPastEnd(uint32_t ulIdx, uint32_t ulExtra);
    // Bytes after the last image (inside the CRC's area).
    PackageBuilder &TrailingData(const std::string &str);

    // The count word written at 2048 (e.g. 0 or 15); the table still holds the entries built.
    PackageBuilder &Count(uint32_t ulCount);
    // The file ends after ulLen bytes (e.g. inside the count, the table or an image).
    PackageBuilder &TruncateAt(size_t ulLen);

    // The package's bytes.
    std::string Build() const;
    // Writes the package to strPath (directories must exist); returns strPath. Aborts the test
    // program with a message when the file cannot be written.
    std::string Write(const std::string &strPath) const;

    // The CRC of the data area of the built file, the value a correct head states.
    uint32_t DataCrc() const;
    // Where the image at ulIdx starts in the file, and the bytes it holds.
    uint32_t ImageOffset(uint32_t ulIdx) const;
    const std::string &ImageData(uint32_t ulIdx) const;

private:
    struct Entry {
        std::string strName;
        std::string strData;
        uint32_t ulFlashOffset = 0;
        std::optional<uint32_t> oLength;
        std::optional<uint32_t> oOffset;
        uint32_t ulExtra = 0;
    };

    std::string DataArea() const;
    std::string HeadText(uint32_t uCrc) const;
    std::string ListText() const;
    uint32_t TableCount() const;

    std::string m_strInner = "V1.0.0";
    std::string m_strField1 = "build";
    std::string m_strPub = "R2118P01";
    std::vector<std::string> m_astrExtra;
    std::optional<std::string> m_oHeadRaw;
    std::optional<std::string> m_oCrcText;
    bool m_bBadCrc = false;
    bool m_bOmitCrc = false;
    bool m_bFillHead = false;
    std::string m_strList = "BOARD-TEST";
    bool m_bFillList = false;
    std::map<uint32_t, Entry> m_mapEntries;
    std::string m_strTrailing;
    std::optional<uint32_t> m_oCount;
    std::optional<size_t> m_oTruncate;
};

#endif
