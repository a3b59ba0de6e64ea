#include "custom/archive_check.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <string>
#include <vector>

#include "update/log.h"

namespace {

// Zip record signatures and sizes.
const u32 ZIP_SIG_EOCD = 0x06054b50;
const u32 ZIP_SIG_CENTRAL = 0x02014b50;
const u32 ZIP_SIG_LOCAL = 0x04034b50;
const size_t ZIP_EOCD_LEN = 22;
const size_t ZIP_CENTRAL_LEN = 46;
const size_t ZIP_LOCAL_LEN = 30;
const size_t ZIP_COMMENT_MAX = 0xffff;

u32 Le16(const unsigned char *puc) { return (u32)puc[0] | (u32)puc[1] << 8; }
u32 Le32(const unsigned char *puc) { return Le16(puc) | Le16(puc + 2) << 16; }

bool ReadAt(int iFd, off_t lOffset, void *pBuf, size_t ulLen)
{
    unsigned char *puc = static_cast<unsigned char *>(pBuf);
    while (ulLen > 0) {
        ssize_t lRead = pread(iFd, puc, ulLen, lOffset);
        if (lRead < 0 && errno == EINTR) {
            continue;
        }
        if (lRead <= 0) {
            return false;
        }
        puc += lRead;
        ulLen -= (size_t)lRead;
        lOffset += lRead;
    }
    return true;
}

// The names as the archive stores them, one per member in central-directory order: the central
// directory's and the local header's. Unpack tools differ in which one they use (and some use
// a Unicode name field instead, which the zip library reports), so all must agree.
struct StoredName {
    std::string strCentral;
    std::string strLocal;
};

// Reads the stored names from the end-of-directory record on. false when the records cannot be
// found or are of the zip64 form (counts and offsets saturated).
bool ReadStoredNames(int iFd, std::vector<StoredName> *pastNames)
{
    struct stat stStat;
    if (fstat(iFd, &stStat) != 0 || stStat.st_size < (off_t)ZIP_EOCD_LEN) {
        return false;
    }
    size_t ulSize = (size_t)stStat.st_size;
    size_t ulTail = (ulSize < ZIP_EOCD_LEN + ZIP_COMMENT_MAX) ? ulSize : ZIP_EOCD_LEN + ZIP_COMMENT_MAX;
    std::vector<unsigned char> aucTail(ulTail);
    if (!ReadAt(iFd, (off_t)(ulSize - ulTail), aucTail.data(), ulTail)) {
        return false;
    }
    // The last record whose comment reaches exactly to the end of the file.
    const unsigned char *pucEocd = nullptr;
    for (size_t ulPos = ulTail - ZIP_EOCD_LEN + 1; ulPos-- > 0;) {
        const unsigned char *puc = aucTail.data() + ulPos;
        if (Le32(puc) == ZIP_SIG_EOCD && ulPos + ZIP_EOCD_LEN + Le16(puc + 20) == ulTail) {
            pucEocd = puc;
            break;
        }
    }
    if (pucEocd == nullptr || Le16(pucEocd + 4) != 0 || Le16(pucEocd + 6) != 0) {
        return false;
    }
    u32 ulCount = Le16(pucEocd + 10);
    u32 ulDirSize = Le32(pucEocd + 12);
    u32 ulDirOffset = Le32(pucEocd + 16);
    if (ulCount == 0xffff || ulDirSize == 0xffffffff || ulDirOffset == 0xffffffff ||
        (uint64_t)ulDirOffset + ulDirSize > ulSize) {
        return false;
    }
    std::vector<unsigned char> aucDir(ulDirSize);
    if (ulDirSize > 0 && !ReadAt(iFd, ulDirOffset, aucDir.data(), ulDirSize)) {
        return false;
    }

    size_t ulPos = 0;
    for (u32 i = 0; i < ulCount; i++) {
        if (ulDirSize - ulPos < ZIP_CENTRAL_LEN || Le32(&aucDir[ulPos]) != ZIP_SIG_CENTRAL) {
            return false;
        }
        const unsigned char *puc = &aucDir[ulPos];
        size_t ulNameLen = Le16(puc + 28);
        size_t ulRecord = ZIP_CENTRAL_LEN + ulNameLen + Le16(puc + 30) + Le16(puc + 32);
        u32 ulLocal = Le32(puc + 42);
        if (ulDirSize - ulPos < ulRecord || ulLocal == 0xffffffff) {
            return false;
        }
        StoredName stName;
        stName.strCentral.assign(reinterpret_cast<const char *>(puc + ZIP_CENTRAL_LEN), ulNameLen);

        unsigned char aucLocal[ZIP_LOCAL_LEN];
        if (!ReadAt(iFd, ulLocal, aucLocal, sizeof(aucLocal)) || Le32(aucLocal) != ZIP_SIG_LOCAL) {
            return false;
        }
        stName.strLocal.resize(Le16(aucLocal + 26));
        if (!stName.strLocal.empty() && !ReadAt(iFd, (off_t)ulLocal + ZIP_LOCAL_LEN, &stName.strLocal[0],
                                                stName.strLocal.size())) {
            return false;
        }
        pastNames->push_back(std::move(stName));
        ulPos += ulRecord;
    }
    return true;
}

// Why a member name is refused, or nullptr when it is acceptable.
const char *NameFault(const std::string &strName)
{
    if (!strName.empty() && strName[0] == '/') {
        return "absolute name";
    }
    if (strName.find('\\') != std::string::npos) {
        return "backslash in its name";
    }
    for (size_t ulStart = 0; ulStart <= strName.size();) {
        size_t ulEnd = strName.find('/', ulStart);
        if (ulEnd == std::string::npos) {
            ulEnd = strName.size();
        }
        if (strName.compare(ulStart, ulEnd - ulStart, "..") == 0) {
            return "\"..\" in its name";
        }
        ulStart = ulEnd + 1;
    }
    return nullptr;
}

// Why a member's type is refused, or nullptr. The upper half of the external attributes holds
// a Unix mode whatever system the archive claims to come from: unpack tools differ in which
// systems they believe, so a link or special type is refused from any of them.
const char *TypeFault(zip_uint32_t ulAttributes)
{
    mode_t uType = (mode_t)(ulAttributes >> 16) & S_IFMT;
    if (uType == 0 || uType == S_IFREG || uType == S_IFDIR) {
        return nullptr;
    }
    return (uType == S_IFLNK) ? "symbolic link" : "special file";
}

// Checks every member of the open archive. 0, or -1 after logging the first refusal.
int CheckMembers(zip_t *pstZip, const std::vector<StoredName> &astNames, const char *pszName, u32 *pulOemMembers)
{
    zip_int64_t llCount = zip_get_num_entries(pstZip, 0);
    if (llCount < 0 || (uint64_t)llCount != astNames.size()) {
        LOG_FILE("custom archive %s refused: its directory does not read alike", pszName);
        return -1;
    }
    u32 ulOem = 0;
    for (zip_uint64_t i = 0; i < (zip_uint64_t)llCount; i++) {
        const char *pszMember = zip_get_name(pstZip, i, ZIP_FL_ENC_RAW);
        zip_uint8_t ucSystem = 0;
        zip_uint32_t ulAttributes = 0;
        const char *pszFault = nullptr;
        if (pszMember == nullptr || zip_file_get_external_attributes(pstZip, i, 0, &ucSystem, &ulAttributes) != 0) {
            pszFault = "unreadable entry";
        } else if (astNames[i].strCentral != pszMember || astNames[i].strLocal != pszMember) {
            pszFault = "names that differ";
        } else {
            pszFault = NameFault(astNames[i].strCentral);
        }
        if (pszFault == nullptr) {
            pszFault = TypeFault(ulAttributes);
        }
        if (pszFault != nullptr) {
            // The index, not the name: the name is the archive's and may hold anything.
            LOG_FILE("custom archive %s refused: member %u has %s", pszName, (unsigned)i, pszFault);
            return -1;
        }
        if (strncmp(pszMember, CUSTOM_MEMBER_DIR, strlen(CUSTOM_MEMBER_DIR)) == 0) {
            ulOem++;
        }
    }
    *pulOemMembers = ulOem;
    return 0;
}

}  // namespace

int UPDATE_CheckCustomArchiveFd(int iFd, const char *pszName, u32 *pulOemMembers)
{
    *pulOemMembers = 0;
    std::vector<StoredName> astNames;
    int iZipFd = fcntl(iFd, F_DUPFD_CLOEXEC, 0);  // the library closes the descriptor it is given
    if (iZipFd < 0) {
        LOG_FILE("custom archive %s refused: %s", pszName, strerror(errno));
        return -1;
    }
    int iZipErr = 0;
    zip_t *pstZip = zip_fdopen(iZipFd, ZIP_RDONLY | ZIP_CHECKCONS, &iZipErr);
    if (pstZip == nullptr) {
        close(iZipFd);
        zip_error_t stErr;
        zip_error_init_with_code(&stErr, iZipErr);
        LOG_FILE("custom archive %s refused: %s", pszName, zip_error_strerror(&stErr));
        zip_error_fini(&stErr);
        return -1;
    }
    int iRet;
    if (!ReadStoredNames(iFd, &astNames)) {
        LOG_FILE("custom archive %s refused: its directory does not read alike", pszName);
        iRet = -1;
    } else {
        iRet = CheckMembers(pstZip, astNames, pszName, pulOemMembers);
    }
    zip_discard(pstZip);
    return iRet;
}

int UPDATE_CheckCustomArchive(const char *pszZip, u32 *pulOemMembers)
{
    *pulOemMembers = 0;
    int iFd = open(pszZip, O_RDONLY | O_CLOEXEC);
    if (iFd < 0) {
        int iErr = errno;
        LOG_FILE("custom archive %s refused: %s", pszZip, strerror(iErr));
        return -1;
    }
    int iRet = UPDATE_CheckCustomArchiveFd(iFd, pszZip, pulOemMembers);
    close(iFd);
    return iRet;
}
