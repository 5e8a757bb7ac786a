/*
 * Runs a Python HTTP server as a child process and asks it over loopback what it has seen. The
 * constructor builds the argument list, spawns the child with its standard output on a pipe, and
 * reads the port from what arrives there. url() puts that port into an address, and the counting
 * methods pass a route to askNumber(), which makes one blocking libcurl request and parses the
 * body as a number. The destructor ends the child. Two free helpers supply a port that refuses
 * connections and an environment without proxy variables.
 */
#include "support/testserver.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/pictures.h"

extern char** environ;

namespace {
// libcurl passes bytes without a closing null, so the length must go to append(). Returning
// anything but size * count would make libcurl abort the transfer.
size_t appendTo(char* data, size_t size, size_t count, void* text) {
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}
}  // namespace

TestServer::TestServer(const std::vector<std::string>& arguments) : port(0), pid(-1) {
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return;
    }
    // A --jpeg among the arguments comes later and wins.
    std::vector<std::string> words = {"python3", TAMSA_TEST_SUPPORT_DIR "/testserver.py",
                                      "--port", "0", "--lifetime", "170",
                                      "--jpeg", earthPicture().ToStdString()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `words`, which must not change or go away before the
    // spawn. The array has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end: otherwise a child that dies early would
    // never show as end of file, and the loop below would wait out its limit.
    close(fds[1]);
    // posix_spawnp returns the error number instead of setting errno. The pid goes back to -1 so
    // that the destructor signals nothing.
    if (spawned != 0) {
        pid = -1;
        close(fds[0]);
        ADD_FAILURE() << "could not start the test server: " << strerror(spawned);
        return;
    }

    // The first line is the port; wait for it at most ten seconds.
    std::string line;
    // Each poll that brings nothing adds 100 ms, so a hundred of them end the wait. The line may
    // come in pieces, hence the search for its newline after each read.
    for (int waited = 0; waited < 10000 && line.find('\n') == std::string::npos;) {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            waited += 100;
            continue;
        }
        char c[64];
        const ssize_t n = read(fds[0], c, sizeof c);
        if (n <= 0)
            break;
        line.append(c, n);
    }
    close(fds[0]);
    // atoi gives 0 for an empty line, so a timeout and an early exit both end in the failure
    // below. The pid stays set, and the destructor still ends the child.
    port = atoi(line.c_str());
    if (port <= 0)
        ADD_FAILURE() << "the test server reported no port";
}

TestServer::~TestServer() {
    // kill() with -1 would signal every process it may reach, so a failed start must not get here.
    // waitpid() then reaps the child, which would otherwise stay a zombie.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

wxString TestServer::url(const wxString& path) const {
    return wxString::Format("http://127.0.0.1:%d", port) + path;
}

int TestServer::requestCount(const wxString& path) const {
    return askNumber("/_count" + path);
}

int TestServer::requestCountUnder(const wxString& prefix) const {
    return askNumber("/_countunder" + prefix);
}

int TestServer::lastStatus(const wxString& path) const {
    return askNumber("/_status" + path);
}

int TestServer::connections() const {
    return askNumber("/_connections");
}

int TestServer::concurrency() const {
    return askNumber("/_concurrency");
}

int TestServer::askNumber(const wxString& route) const {
    CURL* curl = curl_easy_init();
    std::string body;
    const wxString address = url(route);
    curl_easy_setopt(curl, CURLOPT_URL, static_cast<const char*>(address.utf8_str()));
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // An HTTP error status still counts as CURLE_OK here, so -1 stands for a failed or timed-out
    // transfer.
    return result == CURLE_OK ? atoi(body.c_str()) : -1;
}

int deadLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, for which the kernel picks a free one; getsockname()
    // reads it back in network byte order.
    socklen_t length = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    // Left open on purpose, never listening: nothing else can bind the port while the
    // test process runs, so a connection there is always refused.
    return ntohs(a.sin_port);
}

void clearProxyEnvironment() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
}
