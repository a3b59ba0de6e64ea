// Zip archives for tests, written by tests/support/make_zip.py with Python's zipfile: any
// member name, any Unix mode (links and special files included) and a Unicode name field.
#ifndef UPDATE_TESTS_ZIP_WRITER_H
#define UPDATE_TESTS_ZIP_WRITER_H

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

// One member of a test archive: its Unix mode (file type included), its stored name, its data
// and, when not empty, a Unicode path field that names it otherwise.
struct ZipMember {
    unsigned uMode;
    std::string strName;
    std::string strData;
    std::string strUnicodeName;
};

inline ZipMember ZipFile(const std::string &strName, const std::string &strData)
{
    return {0100644, strName, strData, ""};
}
inline ZipMember ZipDir(const std::string &strName) { return {040755, strName, "", ""}; }
inline ZipMember ZipLink(const std::string &strName, const std::string &strTarget)
{
    return {0120777, strName, strTarget, ""};
}

inline std::string Hex(const std::string &strBytes)
{
    static const char s_acDigits[] = "0123456789abcdef";
    std::string strHex;
    for (unsigned char uc : strBytes) {
        strHex += s_acDigits[uc >> 4];
        strHex += s_acDigits[uc & 0xf];
    }
    return strHex;
}

// Writes the archive; false when Python failed.
inline bool MakeZip(const std::string &strPath, const std::vector<ZipMember> &astMembers)
{
    std::string strCmd = "python3 " UPDATE_TEST_DATA_DIR "/support/make_zip.py '" + strPath + "'";
    for (const ZipMember &stMember : astMembers) {
        char szMode[16];
        snprintf(szMode, sizeof(szMode), "%o", stMember.uMode);
        strCmd += std::string(" ") + szMode + ":" + Hex(stMember.strName) + ":" + Hex(stMember.strData);
        if (!stMember.strUnicodeName.empty()) {
            strCmd += ":" + Hex(stMember.strUnicodeName);
        }
    }
    return system(strCmd.c_str()) == 0;
}

#endif
