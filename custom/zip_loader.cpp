// libzip is loaded when a customisation archive is first checked, not when the program starts,
// for the same reason as libcurl (package/curl_loader.cpp): the executable starts for every
// flash tool run, and libzip brings a cryptography library and two compressors with it. The
// functions below stand in for the libzip calls the archive check makes. When libzip cannot be
// loaded, no archive opens ("libzip cannot be loaded"), so every archive is refused and nothing
// is unpacked.
#include <dlfcn.h>
#include <pthread.h>
#include <string.h>
#include <zip.h>

namespace {

#define ZIP_LIBRARY_NAME "libzip.so.4"

// The library's own prototypes give the types, so that they never drift from its header.
struct ZipApi {
    decltype(&zip_fdopen) pfnFdopen;
    decltype(&zip_discard) pfnDiscard;
    decltype(&zip_get_num_entries) pfnGetNumEntries;
    decltype(&zip_get_name) pfnGetName;
    decltype(&zip_file_get_external_attributes) pfnGetExternalAttributes;
    decltype(&zip_error_init_with_code) pfnErrorInitWithCode;
    decltype(&zip_error_strerror) pfnErrorStrerror;
    decltype(&zip_error_fini) pfnErrorFini;
};

pthread_once_t s_stOnce = PTHREAD_ONCE_INIT;
ZipApi s_stApi;
bool s_bLoaded = false;

template <typename Fn>
bool Resolve(void *pLib, const char *pszName, Fn *ppfn)
{
    *ppfn = reinterpret_cast<Fn>(dlsym(pLib, pszName));
    return *ppfn != nullptr;
}

void Load(void)
{
    void *pLib = dlopen(ZIP_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    if (pLib == nullptr) {
        return;
    }
    ZipApi stApi;
    bool bAll = Resolve(pLib, "zip_fdopen", &stApi.pfnFdopen) && Resolve(pLib, "zip_discard", &stApi.pfnDiscard) &&
                Resolve(pLib, "zip_get_num_entries", &stApi.pfnGetNumEntries) &&
                Resolve(pLib, "zip_get_name", &stApi.pfnGetName) &&
                Resolve(pLib, "zip_file_get_external_attributes", &stApi.pfnGetExternalAttributes) &&
                Resolve(pLib, "zip_error_init_with_code", &stApi.pfnErrorInitWithCode) &&
                Resolve(pLib, "zip_error_strerror", &stApi.pfnErrorStrerror) &&
                Resolve(pLib, "zip_error_fini", &stApi.pfnErrorFini);
    if (!bAll) {
        dlclose(pLib);
        return;
    }
    s_stApi = stApi;
    s_bLoaded = true;  // the library stays loaded for the life of the process
}

const ZipApi *Api(void)
{
    pthread_once(&s_stOnce, Load);
    return s_bLoaded ? &s_stApi : nullptr;
}

char s_szNotLoaded[] = "libzip cannot be loaded";

}  // namespace

extern "C" {

zip_t *zip_fdopen(int iFd, int iFlags, int *piError)
{
    const ZipApi *pstApi = Api();
    if (pstApi == nullptr) {
        if (piError != nullptr) {
            *piError = ZIP_ER_INTERNAL;
        }
        return nullptr;
    }
    return pstApi->pfnFdopen(iFd, iFlags, piError);
}

void zip_discard(zip_t *pstZip)
{
    const ZipApi *pstApi = Api();
    if (pstApi != nullptr) {
        pstApi->pfnDiscard(pstZip);
    }
}

zip_int64_t zip_get_num_entries(zip_t *pstZip, zip_flags_t uFlags)
{
    const ZipApi *pstApi = Api();
    return pstApi != nullptr ? pstApi->pfnGetNumEntries(pstZip, uFlags) : -1;
}

const char *zip_get_name(zip_t *pstZip, zip_uint64_t ullIndex, zip_flags_t uFlags)
{
    const ZipApi *pstApi = Api();
    return pstApi != nullptr ? pstApi->pfnGetName(pstZip, ullIndex, uFlags) : nullptr;
}

int zip_file_get_external_attributes(zip_t *pstZip, zip_uint64_t ullIndex, zip_flags_t uFlags,
                                     zip_uint8_t *pucOpsys, zip_uint32_t *pulAttributes)
{
    const ZipApi *pstApi = Api();
    return pstApi != nullptr ? pstApi->pfnGetExternalAttributes(pstZip, ullIndex, uFlags, pucOpsys, pulAttributes)
                             : -1;
}

void zip_error_init_with_code(zip_error_t *pstError, int iCode)
{
    const ZipApi *pstApi = Api();
    if (pstApi != nullptr) {
        pstApi->pfnErrorInitWithCode(pstError, iCode);
    } else {
        memset(pstError, 0, sizeof(*pstError));
        pstError->zip_err = iCode;
    }
}

const char *zip_error_strerror(zip_error_t *pstError)
{
    const ZipApi *pstApi = Api();
    return pstApi != nullptr ? pstApi->pfnErrorStrerror(pstError) : s_szNotLoaded;
}

void zip_error_fini(zip_error_t *pstError)
{
    const ZipApi *pstApi = Api();
    if (pstApi != nullptr) {
        pstApi->pfnErrorFini(pstError);
    }
}

}  // extern "C"
