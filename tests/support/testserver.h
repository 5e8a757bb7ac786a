#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include <wx/string.h>

// The loopback test server (tests/support/testserver.py) run as a child process for
// the life of the object; see that script for its routes. Ended by its PID.
class TestServer {
public:
    // Starts the server with the given extra arguments (e.g. {"--mode", "404"}) and
    // waits, bounded, for the port it reports. Fails the current test when it cannot.
    explicit TestServer(const std::vector<std::string>& arguments = {});
    ~TestServer();

    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    bool running() const { return port > 0; }
    // "http://127.0.0.1:PORT" + path.
    wxString url(const wxString& path) const;
    // How many requests for `path` the server has received.
    int requestCount(const wxString& path) const;
    // How many requests for paths that start with `prefix` it has received.
    int requestCountUnder(const wxString& prefix) const;
    // The status code of its latest answer for `path`; 0 when there was none.
    int lastStatus(const wxString& path) const;
    // How many connections carried requests to it, and the most requests that were in
    // progress at one time (its own /_ routes left out of both).
    int connections() const;
    int concurrency() const;

    int port;

private:
    // The number that one of the server's /_ routes answers; -1 when it did not answer.
    int askNumber(const wxString& route) const;

    pid_t pid;
};

// A loopback port where nothing listens, nor can start to: held bound, without listening,
// by a socket that stays open until the process ends.
int deadLoopbackPort();

// Loopback URLs must not go through a proxy of the machine running the tests.
void clearProxyEnvironment();
