#pragma once

#include <string>

#include <curl/curl.h>
#include <curl/multi.h>

#include "system/sharedlibrary.h"

// libcurl, opened with dlopen when the first transfer starts instead of being linked: the
// library and the two dozen libraries it pulls in cost a start from the cache about 10 ms
// of loading, and such a start never downloads. The program's curl calls all go through
// the function pointers of shared(); the headers give only types and constants.
//
// shared() opens "libcurl.so.4" once, on whichever thread asks first (the download worker,
// the tile fetcher's worker), runs curl_global_init on that same call, and hands every
// later caller on any thread the same object, which never changes and lives to the
// process's end (libcurl is never unloaded: a transfer may still be under way in a thread
// being torn down). A library that cannot be opened, or lacks one of the functions, leaves
// the reason in failure(), and no function may be called; each transfer fails with it.
class CurlLibrary {
public:
    // The name of the library the program opens: the soname of libcurl's ABI 4.
    static const char* const soname;

    // The program's libcurl, opened on the first call from any thread.
    static const CurlLibrary& shared();

    // Opens `fileName` and resolves every function below; shared() is this for `soname`.
    // Runs curl_global_init only once everything was found.
    explicit CurlLibrary(const char* fileName);
    // Undoes curl_global_init; the library is closed after it.
    ~CurlLibrary();

    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;

    // Whether every function below may be called.
    bool loaded() const { return file.usable(); }
    // Empty when loaded, else one plain sentence naming the library and what dlopen, dlsym
    // or curl_global_init said.
    const std::string& failure() const { return file.failure; }

    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_reset) easyReset = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_perform) easyPerform = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&::curl_multi_init) multiInit = nullptr;
    decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&::curl_multi_setopt) multiSetopt = nullptr;
    decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&::curl_multi_perform) multiPerform = nullptr;
    decltype(&::curl_multi_poll) multiPoll = nullptr;
    decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&::curl_multi_timeout) multiTimeout = nullptr;

private:
    SharedLibrary file;
    bool initialized = false;  // curl_global_init succeeded
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_global_cleanup) globalCleanup = nullptr;
};
