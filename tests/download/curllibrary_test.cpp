/*
 * Opens shared libraries by file name and checks both outcomes: a failed load carries a readable
 * reason, and threads that ask for the shared library at once get the same loaded object. That
 * object's function pointers are then used on a real handle.
 */
#include "download/curllibrary.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Real files, opened the way the program opens libcurl.
TEST(CurlLibrary, SaysPlainlyWhyALibraryCannotServe) {
    struct Case {
        const char* name;
        const char* fileName;
        const char* why;  // part of dlerror's text
    };
    const Case cases[] = {
        {"no such library", "libtamsa-no-such-library.so.4", "cannot open shared object file"},
        {"a library without libcurl's functions", "libm.so.6", "undefined symbol: curl_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CurlLibrary library(c.fileName);
        EXPECT_FALSE(library.loaded());
        // rfind with start position 0 matches at the beginning alone, so this tests for a prefix.
        EXPECT_EQ(library.failure().rfind(std::string("could not load ") + c.fileName + ": ", 0), 0u)
            << library.failure();
        EXPECT_NE(library.failure().find(c.why), std::string::npos) << library.failure();
    }
}

TEST(CurlLibrary, EveryThreadGetsTheOneLoadedLibrary) {
    const CurlLibrary* seen[6] = {};
    std::vector<std::thread> threads;
    // Each thread writes a slot of its own, and the slots are read after the joins, so no lock is
    // needed.
    for (const CurlLibrary*& s : seen)
        threads.emplace_back([&s] { s = &CurlLibrary::shared(); });
    for (std::thread& t : threads)
        t.join();
    for (const CurlLibrary* s : seen)
        EXPECT_EQ(s, seen[0]);
    const CurlLibrary& library = *seen[0];
    ASSERT_TRUE(library.loaded()) << library.failure();
    CURL* easy = library.easyInit();
    ASSERT_NE(easy, nullptr);
    EXPECT_EQ(library.easySetopt(easy, CURLOPT_URL, "http://127.0.0.1/"), CURLE_OK);
    library.easyCleanup(easy);
}
