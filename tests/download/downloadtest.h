#pragma once

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

// Helpers shared by the download tests: the toolkit's pending events pumped in a
// bounded loop on this (the main) thread, files read and written whole, and a scratch
// directory per test.

inline bool pumpUntil(const std::function<bool()>& done, long timeoutMs) {
    wxStopWatch watch;
    while (!done()) {
        if (watch.Time() > timeoutMs)
            return false;
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        wxMilliSleep(2);
    }
    return true;
}

inline void pumpFor(long ms) {
    wxStopWatch watch;
    while (watch.Time() < ms) {
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        wxMilliSleep(2);
    }
}

inline std::string readFile(const wxString& path) {
    std::ifstream in(path.fn_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const wxString& path, const std::string& bytes) {
    std::ofstream out(path.fn_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), bytes.size());
}

inline std::string earthJpeg() {
    return readFile("/usr/share/xplanet/images/earth.jpg");
}

// A loopback port where nothing listens: bound, then released.
inline int deadLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

// Loopback URLs must not go through a proxy of the machine running the tests.
inline void clearProxyEnvironment() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
}

// A fresh directory, removed with its contents at the end. `path` ends with "/".
class ScratchDirectory {
public:
    ScratchDirectory() {
        char name[] = "/tmp/tamsa-download-XXXXXX";
        if (mkdtemp(name))
            path = wxString(name) + "/";
        EXPECT_FALSE(path.empty()) << "could not create a scratch directory";
    }
    ~ScratchDirectory() {
        if (!path.empty())
            wxFileName::Rmdir(path, wxPATH_RMDIR_RECURSIVE);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    wxString path;
};
