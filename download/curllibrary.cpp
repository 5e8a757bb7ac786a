#include "download/curllibrary.h"

// The build reads it from the library it found (CMakeLists.txt): libcurl.so.4.
const char* const CurlLibrary::soname = TAMSA_CURL_SONAME;

const CurlLibrary& CurlLibrary::shared() {
    // A function's static is made once, by the first thread that comes here, while the
    // others wait (C++11): that is the once-only guard of the opening and of
    // curl_global_init, which is not thread-safe. Never deleted: see the class comment.
    static const CurlLibrary* const library = new CurlLibrary(soname);
    return *library;
}

CurlLibrary::CurlLibrary(const char* fileName) : file(fileName) {
    const bool complete =
        file.resolve(globalInit, "curl_global_init") &&
        file.resolve(globalCleanup, "curl_global_cleanup") &&
        file.resolve(easyInit, "curl_easy_init") &&
        file.resolve(easyCleanup, "curl_easy_cleanup") &&
        file.resolve(easyReset, "curl_easy_reset") &&
        file.resolve(easySetopt, "curl_easy_setopt") &&
        file.resolve(easyPerform, "curl_easy_perform") &&
        file.resolve(easyGetinfo, "curl_easy_getinfo") &&
        file.resolve(easyStrerror, "curl_easy_strerror") &&
        file.resolve(slistAppend, "curl_slist_append") &&
        file.resolve(slistFreeAll, "curl_slist_free_all") &&
        file.resolve(multiInit, "curl_multi_init") &&
        file.resolve(multiCleanup, "curl_multi_cleanup") &&
        file.resolve(multiSetopt, "curl_multi_setopt") &&
        file.resolve(multiAddHandle, "curl_multi_add_handle") &&
        file.resolve(multiRemoveHandle, "curl_multi_remove_handle") &&
        file.resolve(multiPerform, "curl_multi_perform") &&
        file.resolve(multiPoll, "curl_multi_poll") &&
        file.resolve(multiInfoRead, "curl_multi_info_read") &&
        file.resolve(multiTimeout, "curl_multi_timeout");
    if (!complete)
        return;
    const CURLcode result = globalInit(CURL_GLOBAL_DEFAULT);
    if (result == CURLE_OK)
        initialized = true;
    else
        file.refuse(std::string("curl_global_init failed: ") + easyStrerror(result));
}

CurlLibrary::~CurlLibrary() {
    if (initialized)
        globalCleanup();
}
