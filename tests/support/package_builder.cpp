/*
 * Assembles a package image in memory from settings collected by chained setters. The setters only
 * store values, so most can be called in any order, and nothing is laid out until Build() runs.
 * Build() appends the image data behind a fixed header area, patches list, count and table into
 * it, truncates, and writes the head last because the head carries the CRC of what remains.
 * Write() and DataCrc() each run Build() afresh, so settings changed between calls show up in the
 * next result. Misuse and I/O errors end the program through Die().
 */
#include "tests/support/package_builder.h"

#include <stdio.h>
#include <stdlib.h>

#include "tests/support/crc_reference.h"

namespace {

// The table starts at 2052 and an entry takes 144 bytes: 14 entries end at 4068, while a fifteenth
// would end at 4212 and overwrite image data from 4096 on.
constexpr uint32_t MAX_TABLE_ENTRIES = 14;
constexpr size_t NAME_LEN = 128;

// Overwrites four existing bytes, lowest first whatever the host's byte order; the string is not
// grown, so ulPos + 3 must lie inside it.
void PutLe32(std::string &str, size_t ulPos, uint32_t ul)
{
    str[ulPos] = (char)(ul & 0xFF);
    str[ulPos + 1] = (char)((ul >> 8) & 0xFF);
    str[ulPos + 2] = (char)((ul >> 16) & 0xFF);
    str[ulPos + 3] = (char)((ul >> 24) & 0xFF);
}

[[noreturn]] void Die(const char *pszWhat, const std::string &strArg)
{
    fprintf(stderr, "package builder: %s %s\n", pszWhat, strArg.c_str());
    abort();
}

// Returns exactly ulArea characters. "BOARD-TEST" (10 characters) in a 1792-byte area gets '$' and
// 1781 fill characters; a text of 255 in a 256-byte area gets only the '$', and a longer text is
// cut.
std::string Fill(std::string str, size_t ulArea, char cFill)
{
    if (str.size() < ulArea) {
        str += '$';
        str.append(ulArea - str.size(), cFill);
    }
    return str.substr(0, ulArea);
}

}  // namespace

PackageBuilder &PackageBuilder::InnerVersion(const std::string &str)
{
    m_strInner = str;
    return *this;
}

PackageBuilder &PackageBuilder::Field1(const std::string &str)
{
    m_strField1 = str;
    return *this;
}

PackageBuilder &PackageBuilder::PubVersion(const std::string &str)
{
    m_strPub = str;
    return *this;
}

PackageBuilder &PackageBuilder::ExtraHeadField(const std::string &str)
{
    m_astrExtra.push_back(str);
    return *this;
}

PackageBuilder &PackageBuilder::HeadRaw(const std::string &str)
{
    m_oHeadRaw = str;
    return *this;
}

PackageBuilder &PackageBuilder::Crc(uint32_t uCrc)
{
    m_oCrcText = std::to_string(uCrc);
    return *this;
}

PackageBuilder &PackageBuilder::CrcText(const std::string &str)
{
    m_oCrcText = str;
    return *this;
}

PackageBuilder &PackageBuilder::BadCrc()
{
    m_bBadCrc = true;
    return *this;
}

PackageBuilder &PackageBuilder::OmitCrc()
{
    m_bOmitCrc = true;
    return *this;
}

PackageBuilder &PackageBuilder::FillHead()
{
    m_bFillHead = true;
    return *this;
}

PackageBuilder &PackageBuilder::Boards(const std::vector<std::string> &astrBoards)
{
    m_strList.clear();
    for (size_t i = 0; i < astrBoards.size(); ++i) {
        if (i > 0) {
            m_strList += '$';
        }
        m_strList += astrBoards[i];
    }
    return *this;
}

PackageBuilder &PackageBuilder::BoardListRaw(const std::string &str)
{
    m_strList = str;
    return *this;
}

PackageBuilder &PackageBuilder::FillList()
{
    m_bFillList = true;
    return *this;
}

PackageBuilder &PackageBuilder::Image(uint32_t ulIdx, const std::string &strName,
                                      const std::string &strData, uint32_t ulFlashOffset)
{
    if (ulIdx >= MAX_TABLE_ENTRIES) {
        Die("image index out of the table:", std::to_string(ulIdx));
    }
    // Only these three fields are set, so length, offset or extra overrides made earlier for the
    // same index survive; a second Image() call replaces the first.
    Entry &stEntry = m_mapEntries[ulIdx];
    stEntry.strName = strName;
    stEntry.strData = strData;
    stEntry.ulFlashOffset = ulFlashOffset;
    return *this;
}

PackageBuilder &PackageBuilder::EntryLength(uint32_t ulIdx, uint32_t ulLength)
{
    if (ulIdx >= MAX_TABLE_ENTRIES) {
        Die("entry index out of the table:", std::to_string(ulIdx));
    }
    // operator[] creates the entry when it is new, and such an entry without data still raises the
    // default count.
    m_mapEntries[ulIdx].oLength = ulLength;
    return *this;
}

PackageBuilder &PackageBuilder::EntryOffset(uint32_t ulIdx, uint32_t ulOffset)
{
    if (ulIdx >= MAX_TABLE_ENTRIES) {
        Die("entry index out of the table:", std::to_string(ulIdx));
    }
    m_mapEntries[ulIdx].oOffset = ulOffset;
    return *this;
}

PackageBuilder &PackageBuilder::EntryPastEnd(uint32_t ulIdx, uint32_t ulExtra)
{
    if (ulIdx >= MAX_TABLE_ENTRIES) {
        Die("entry index out of the table:", std::to_string(ulIdx));
    }
    m_mapEntries[ulIdx].ulExtra = ulExtra;
    return *this;
}

PackageBuilder &PackageBuilder::TrailingData(const std::string &str)
{
    m_strTrailing = str;
    return *this;
}

PackageBuilder &PackageBuilder::Count(uint32_t ulCount)
{
    m_oCount = ulCount;
    return *this;
}

PackageBuilder &PackageBuilder::TruncateAt(size_t ulLen)
{
    m_oTruncate = ulLen;
    return *this;
}

uint32_t PackageBuilder::TableCount() const
{
    if (m_oCount) {
        return *m_oCount;
    }
    // Entries at 3 and 4 give a count of 5; with no entries at all the count is 1.
    return m_mapEntries.empty() ? 1 : m_mapEntries.rbegin()->first + 1;
}

// Adds up the data sizes of the lower indexes: with 100 bytes at index 3 as the first image, index
// 4 starts at 4196. Stated lengths and offsets are ignored, since they do not move the data.
uint32_t PackageBuilder::ImageOffset(uint32_t ulIdx) const
{
    size_t ulPos = DATA_OFFSET;
    for (const auto &stPair : m_mapEntries) {
        if (stPair.first == ulIdx) {
            return (uint32_t)ulPos;
        }
        ulPos += stPair.second.strData.size();
    }
    Die("no image at index", std::to_string(ulIdx));
}

const std::string &PackageBuilder::ImageData(uint32_t ulIdx) const
{
    auto it = m_mapEntries.find(ulIdx);
    if (it == m_mapEntries.end()) {
        Die("no image at index", std::to_string(ulIdx));
    }
    return it->second.strData;
}

std::string PackageBuilder::ListText() const
{
    return m_bFillList ? Fill(m_strList, LIST_LEN, 'L') : m_strList.substr(0, LIST_LEN);
}

std::string PackageBuilder::HeadText(uint32_t uCrc) const
{
    // A text from Crc() or CrcText() wins over BadCrc(), and the later of those two calls wins
    // over the earlier.
    std::string strCrc = m_oCrcText ? *m_oCrcText : std::to_string(m_bBadCrc ? uCrc ^ 1u : uCrc);
    std::string strHead;
    if (m_oHeadRaw) {
        strHead = *m_oHeadRaw;
        // Only the first marker is replaced; a raw head without one carries no computed CRC, and
        // the separate head fields and OmitCrc() have no effect here.
        size_t ulAt = strHead.find("%CRC%");
        if (ulAt != std::string::npos) {
            strHead.replace(ulAt, 5, strCrc);
        }
    } else {
        strHead = m_strInner + "$" + m_strField1 + "$" + m_strPub;
        if (!m_bOmitCrc) {
            strHead += "$" + strCrc;
        }
        // After OmitCrc() the first extra field moves up into position 3, where the CRC would
        // stand.
        for (const std::string &strExtra : m_astrExtra) {
            strHead += "$" + strExtra;
        }
    }
    return m_bFillHead ? Fill(strHead, HEAD_LEN, 'H') : strHead.substr(0, HEAD_LEN);
}

std::string PackageBuilder::Build() const
{
    // The zero fill supplies the terminators of shorter texts and the content of absent table
    // entries.
    std::string strFile(DATA_OFFSET, '\0');
    for (const auto &stPair : m_mapEntries) {
        strFile += stPair.second.strData;
    }
    strFile += m_strTrailing;

    std::string strList = ListText();
    // The replaced range is as long as the new text, so nothing behind it shifts; the same holds
    // for the names and the head below.
    strFile.replace(HEAD_LEN, strList.size(), strList);
    PutLe32(strFile, COUNT_OFFSET, TableCount());
    for (const auto &stPair : m_mapEntries) {
        const Entry &stEntry = stPair.second;
        size_t ulRec = TABLE_OFFSET + stPair.first * ENTRY_LEN;
        std::string strName = stEntry.strName.substr(0, NAME_LEN);
        strFile.replace(ulRec, strName.size(), strName);
        // An explicit length hides ulExtra; otherwise 100 data bytes with an extra of 8 state 108.
        uint32_t ulLength = stEntry.oLength ? *stEntry.oLength
                                            : (uint32_t)stEntry.strData.size() + stEntry.ulExtra;
        uint32_t ulOffset = stEntry.oOffset ? *stEntry.oOffset : ImageOffset(stPair.first);
        PutLe32(strFile, ulRec + 128, ulLength);
        PutLe32(strFile, ulRec + 132, ulOffset);
        PutLe32(strFile, ulRec + 136, stEntry.ulFlashOffset);
    }

    // Cutting must come after the table is patched, because PutLe32 needs those bytes to exist,
    // and before the CRC, which covers only what is left. A limit beyond the end changes nothing.
    if (m_oTruncate && *m_oTruncate < strFile.size()) {
        strFile.resize(*m_oTruncate);
    }
    // This start value is also the stated CRC when no data area remains.
    uint32_t uCrc = 0xFFFFFFFFu;
    if (strFile.size() > DATA_OFFSET) {
        uCrc = RefCrc32((const unsigned char *)strFile.data() + DATA_OFFSET,
                        strFile.size() - DATA_OFFSET, uCrc);
    }
    std::string strHead = HeadText(uCrc);
    // A file cut inside the head, say at 10 bytes, takes only the first 10 head characters and
    // does not grow again.
    size_t ulHeadBytes = strHead.size() < strFile.size() ? strHead.size() : strFile.size();
    strFile.replace(0, ulHeadBytes, strHead, 0, ulHeadBytes);
    return strFile;
}

uint32_t PackageBuilder::DataCrc() const
{
    std::string strFile = Build();
    if (strFile.size() <= DATA_OFFSET) {
        return 0xFFFFFFFFu;
    }
    return RefCrc32((const unsigned char *)strFile.data() + DATA_OFFSET,
                    strFile.size() - DATA_OFFSET, 0xFFFFFFFFu);
}

std::string PackageBuilder::Write(const std::string &strPath) const
{
    std::string strFile = Build();
    FILE *pFile = fopen(strPath.c_str(), "wb");
    if (pFile == nullptr) {
        Die("cannot create", strPath);
    }
    bool bOk = fwrite(strFile.data(), 1, strFile.size(), pFile) == strFile.size();
    // fclose() stands first so that the file is closed even after a short write, and its result
    // counts because buffered data may fail only then.
    bOk = (fclose(pFile) == 0) && bOk;
    if (!bOk) {
        Die("cannot write", strPath);
    }
    return strPath;
}
