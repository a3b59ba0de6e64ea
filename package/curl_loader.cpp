// libcurl is loaded when the first web download needs it, not when the program starts. The same
// executable runs as the flash tools for every write, and libcurl brings some thirty shared
// libraries with it: loading them at each start of a tool cost more than the tool's work on a
// small image. The functions below stand in for the libcurl calls the program makes and reach
// the real ones through dlopen. When libcurl cannot be loaded, curl_easy_init gives no handle and
// every other call fails, so a download fails plainly and nothing else is touched.
#define CURL_DISABLE_TYPECHECK  // the variadic calls are defined here, not type-checked macros
#include <curl/curl.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdarg.h>

namespace {

#define CURL_LIBRARY_NAME "libcurl.so.4"

// The library's own prototypes give the types, so that they never drift from its headers.
struct CurlApi {
    decltype(&curl_global_init) pfnGlobalInit;
    decltype(&curl_global_cleanup) pfnGlobalCleanup;
    decltype(&curl_easy_init) pfnEasyInit;
    decltype(&curl_easy_setopt) pfnEasySetopt;
    decltype(&curl_easy_perform) pfnEasyPerform;
    decltype(&curl_easy_getinfo) pfnEasyGetinfo;
    decltype(&curl_easy_cleanup) pfnEasyCleanup;
    decltype(&curl_easy_header) pfnEasyHeader;
    decltype(&curl_url) pfnUrl;
    decltype(&curl_url_set) pfnUrlSet;
    decltype(&curl_url_get) pfnUrlGet;
    decltype(&curl_url_cleanup) pfnUrlCleanup;
    decltype(&curl_free) pfnFree;
};

pthread_once_t s_stOnce = PTHREAD_ONCE_INIT;
CurlApi s_stApi;
bool s_bLoaded = false;

template <typename Fn>
bool Resolve(void *pLib, const char *pszName, Fn *ppfn)
{
    *ppfn = reinterpret_cast<Fn>(dlsym(pLib, pszName));
    return *ppfn != nullptr;
}

void Load(void)
{
    void *pLib = dlopen(CURL_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    if (pLib == nullptr) {
        return;
    }
    CurlApi stApi;
    bool bAll = Resolve(pLib, "curl_global_init", &stApi.pfnGlobalInit) &&
                Resolve(pLib, "curl_global_cleanup", &stApi.pfnGlobalCleanup) &&
                Resolve(pLib, "curl_easy_init", &stApi.pfnEasyInit) &&
                Resolve(pLib, "curl_easy_setopt", &stApi.pfnEasySetopt) &&
                Resolve(pLib, "curl_easy_perform", &stApi.pfnEasyPerform) &&
                Resolve(pLib, "curl_easy_getinfo", &stApi.pfnEasyGetinfo) &&
                Resolve(pLib, "curl_easy_cleanup", &stApi.pfnEasyCleanup) &&
                Resolve(pLib, "curl_easy_header", &stApi.pfnEasyHeader) &&
                Resolve(pLib, "curl_url", &stApi.pfnUrl) && Resolve(pLib, "curl_url_set", &stApi.pfnUrlSet) &&
                Resolve(pLib, "curl_url_get", &stApi.pfnUrlGet) &&
                Resolve(pLib, "curl_url_cleanup", &stApi.pfnUrlCleanup) && Resolve(pLib, "curl_free", &stApi.pfnFree);
    // The library's global state is set up once, with the library, on the thread that first
    // downloads; nothing else in the process uses it.
    if (!bAll || stApi.pfnGlobalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        dlclose(pLib);
        return;
    }
    s_stApi = stApi;
    s_bLoaded = true;  // the library stays loaded for the life of the process
}

const CurlApi *Api(void)
{
    pthread_once(&s_stOnce, Load);
    return s_bLoaded ? &s_stApi : nullptr;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long lFlags)
{
    const CurlApi *pstApi = Api();
    return pstApi != nullptr ? pstApi->pfnGlobalInit(lFlags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup(void)
{
    const CurlApi *pstApi = Api();
    if (pstApi != nullptr) {
        pstApi->pfnGlobalCleanup();
    }
}

CURL *curl_easy_init(void)
{
    const CurlApi *pstApi = Api();
    return pstApi != nullptr ? pstApi->pfnEasyInit() : nullptr;
}

// Every option takes one argument, whose type the option's number range gives.
CURLcode curl_easy_setopt(CURL *pCurl, CURLoption eOption, ...)
{
    const CurlApi *pstApi = Api();
    if (pstApi == nullptr) {
        return CURLE_FAILED_INIT;
    }
    va_list stArgs;
    va_start(stArgs, eOption);
    CURLcode eRet;
    if (eOption < CURLOPTTYPE_OBJECTPOINT) {
        eRet = pstApi->pfnEasySetopt(pCurl, eOption, va_arg(stArgs, long));
    } else if (eOption >= CURLOPTTYPE_OFF_T && eOption < CURLOPTTYPE_BLOB) {
        eRet = pstApi->pfnEasySetopt(pCurl, eOption, va_arg(stArgs, curl_off_t));
    } else {
        // data, function and blob pointers travel alike
        eRet = pstApi->pfnEasySetopt(pCurl, eOption, va_arg(stArgs, void *));
    }
    va_end(stArgs);
    return eRet;
}

CURLcode curl_easy_perform(CURL *pCurl)
{
    const CurlApi *pstApi = Api();
    return pstApi != nullptr ? pstApi->pfnEasyPerform(pCurl) : CURLE_FAILED_INIT;
}

// Every query takes one pointer to its result.
CURLcode curl_easy_getinfo(CURL *pCurl, CURLINFO eInfo, ...)
{
    const CurlApi *pstApi = Api();
    if (pstApi == nullptr) {
        return CURLE_FAILED_INIT;
    }
    va_list stArgs;
    va_start(stArgs, eInfo);
    CURLcode eRet = pstApi->pfnEasyGetinfo(pCurl, eInfo, va_arg(stArgs, void *));
    va_end(stArgs);
    return eRet;
}

void curl_easy_cleanup(CURL *pCurl)
{
    const CurlApi *pstApi = Api();
    if (pstApi != nullptr) {
        pstApi->pfnEasyCleanup(pCurl);
    }
}

CURLHcode curl_easy_header(CURL *pCurl, const char *pszName, size_t ulIndex, unsigned int uOrigin, int iRequest,
                           struct curl_header **ppstHeader)
{
    const CurlApi *pstApi = Api();
    return pstApi != nullptr ? pstApi->pfnEasyHeader(pCurl, pszName, ulIndex, uOrigin, iRequest, ppstHeader)
                             : CURLHE_NOT_BUILT_IN;
}

CURLU *curl_url(void)
{
    const CurlApi *pstApi = Api();
    return pstApi != nullptr ? pstApi->pfnUrl() : nullptr;
}

CURLUcode curl_url_set(CURLU *pstUrl, CURLUPart ePart, const char *pszPart, unsigned int uFlags)
{
    const CurlApi *pstApi = Api();
    return pstApi != nullptr ? pstApi->pfnUrlSet(pstUrl, ePart, pszPart, uFlags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU *pstUrl, CURLUPart ePart, char **ppszPart, unsigned int uFlags)
{
    const CurlApi *pstApi = Api();
    return pstApi != nullptr ? pstApi->pfnUrlGet(pstUrl, ePart, ppszPart, uFlags) : CURLUE_OUT_OF_MEMORY;
}

void curl_url_cleanup(CURLU *pstUrl)
{
    const CurlApi *pstApi = Api();
    if (pstApi != nullptr) {
        pstApi->pfnUrlCleanup(pstUrl);
    }
}

void curl_free(void *p)
{
    const CurlApi *pstApi = Api();
    if (pstApi != nullptr) {
        pstApi->pfnFree(p);
    }
}

}  // extern "C"
