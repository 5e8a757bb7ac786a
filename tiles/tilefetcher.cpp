#include "tiles/tilefetcher.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <curl/curl.h>
#include <wx/debug.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include "download/curldownloadthread.h"
#include "download/curllibrary.h"
#include "download/logtext.h"
#include "download/temporaryfile.h"
#include "tiles/tilediskcache.h"

namespace {
typedef std::chrono::steady_clock Clock;

// The same transfer stays held by another viewer's lock for about this long at least.
const long heldPauseMs = 250;
// With nothing to do the worker sleeps until want() or stop() wakes it.
const int idlePollMs = 60000;

std::string sizeText(long long bytes) {
    const long long mebibyte = 1LL << 20;
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// "http://host:port" of a URL: its scheme and authority, where backoff is kept.
std::string serverOf(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const size_t end = url.find_first_of("/?#", scheme + 3);
    std::string server = url.substr(0, end);
    std::transform(server.begin(), server.end(), server.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return server;
}

// Failures that say nothing about the tile and everything about the way to its server.
bool serverTrouble(CURLcode result, long code) {
    switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
        return true;
    default:
        return code == 502 || code == 503 || code == 504;
    }
}

void logLine(bool error, const std::string& text) {
    const wxString line = LogText::escaped(wxString::FromUTF8(text));
    if (error)
        wxLogError("%s", line);
    else
        wxLogMessage("%s", line);
}
}  // namespace

TileFetcher::Settings::Settings()
    : connectionsPerHost(6), transfers(12),
      connectTimeoutMs(wxCurlDownloadThread::defaultConnectTimeoutMs),
      lowSpeedTimeSeconds(wxCurlDownloadThread::defaultLowSpeedTimeSeconds),
      maxTileBytes(4LL << 20), maxDocumentBytes(1LL << 20), firstPauseMs(250),
      longestPauseMs(30000), refusedPauseMs(5 * 60 * 1000) {}

namespace {
// One request under way: its easy handle, its locked ".tmp" (a tile) or its body (a
// document), and what the response said so far. Worker thread only.
struct Transfer {
    TileFetcher::Request request;
    std::string server;
    bool probe = false;  // the one try of a server that did not answer
    const CurlLibrary* library = nullptr;  // set with `easy`
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::unique_ptr<TemporaryFile> tmp;
    std::string body;
    std::string sentEtag;
    std::string etag;
    long long received = 0;
    long long maxBytes = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    const std::atomic<bool>* stopping = nullptr;
    char error[CURL_ERROR_SIZE] = {0};

    ~Transfer() {
        if (easy)
            library->easyCleanup(easy);
        if (headers)
            library->slistFreeAll(headers);
    }

    // Nothing of the body stays; the lock goes with the file.
    void discard() {
        if (tmp)
            tmp->remove();
        tmp.reset();
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* self) {
        Transfer* t = static_cast<Transfer*>(self);
        const size_t bytes = size * count;
        if (t->stopping->load(std::memory_order_acquire))
            return 0;
        // A body without a declared length is bounded here; a declared one by libcurl.
        t->received += (long long)bytes;
        if (t->received > t->maxBytes) {
            t->tooLarge = true;
            return 0;
        }
        if (!t->tmp) {
            t->body.append(data, bytes);
            return bytes;
        }
        wxFileOutputStream* stream = t->tmp->stream();
        for (size_t done = 0; done < bytes;) {
            stream->Write(data + done, bytes - done);
            if (stream->LastWrite() == 0 || !stream->IsOk()) {
                t->writeFailed = true;
                return 0;
            }
            done += stream->LastWrite();
        }
        return bytes;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        Transfer* t = static_cast<Transfer*>(self);
        const size_t bytes = size * count;
        std::string line(data, bytes);
        // A new status line (after a 100 Continue) starts a new set of headers.
        if (line.compare(0, 5, "HTTP/") == 0)
            t->etag.clear();
        if (line.size() > 5 && strncasecmp(line.c_str(), "etag:", 5) == 0) {
            const size_t first = line.find_first_not_of(" \t", 5);
            const size_t last = line.find_last_not_of(" \t\r\n");
            if (first != std::string::npos && last != std::string::npos && last >= first)
                t->etag = line.substr(first, last - first + 1);
        }
        return bytes;
    }
};

// A server's standing: answering, or left alone until retryAt after `failures` tries.
struct Server {
    bool down = false;
    bool probing = false;
    int failures = 0;
    Clock::time_point retryAt;
};
}  // namespace

// Everything the worker thread alone touches.
struct TileFetcher::Worker {
    explicit Worker(TileFetcher& owner);
    ~Worker();

    void run();
    // Loads libcurl and makes the multi handle, once; empty when they are there, else why
    // not.
    std::string openLibrary();
    // Sleeps until the network, want() or stop() wakes the worker, or the time-out.
    void wait();
    // Takes the newest wanted list, aborting the transfers it no longer has.
    void adopt();
    // The wanted requests neither under way nor answered.
    void rebuildQueue();
    // Starts queued requests from the head while there is room.
    void startTransfers();
    enum class Start { Begun, Answered, Deferred };
    Start start(const Request& request, Clock::time_point now);
    // Keeps the request queued and the worker's next wake-up no later than `until`.
    Start deferUntil(Clock::time_point until);
    void finishTransfers();
    void finish(Transfer& t, CURLcode result);
    void keep(Transfer& t);
    // Why the ended transfer's body cannot be kept (empty when it can), and the kind of
    // refusal under which it is logged once.
    std::string refusal(Transfer& t, CURLcode result, long code, std::string& kind);
    void serverFailed(Transfer& t, const std::string& reason);
    void serverAnswered(Transfer& t);
    void refuse(const Request& request, const std::string& kind, const std::string& reason);
    void answer(const Request& request, Outcome outcome, const std::string& reason = "",
                std::string body = "");
    void remove(CURL* easy);
    void abortAll();
    int pollTimeoutMs() const;

    TileFetcher& owner;
    // want() and stop() write to it; libcurl's own wake-up needs its multi handle, which is
    // made only with the first transfer.
    const int wakeFd;
    const CurlLibrary* library = nullptr;  // set with `multi`
    CURLM* multi = nullptr;
    std::vector<Request> wanted;
    std::unordered_set<std::string> wantedUrls;
    std::unordered_set<std::string> answered;  // fetched, not modified or missing; still wanted
    std::vector<Request> queue;
    bool queueStale = true;
    Clock::time_point nextDeferred;  // the earliest a deferred request may start
    bool anyDeferred = false;
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers;
    std::unordered_map<std::string, CURL*> transferOfUrl;
    std::unordered_map<std::string, Server> servers;
    std::unordered_map<std::string, Clock::time_point> notBefore;
    std::unordered_set<std::string> loggedRefusals;
    std::vector<Result> ready;
};

TileFetcher::Worker::Worker(TileFetcher& owner)
    : owner(owner), wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TileFetcher::Worker::~Worker() {
    abortAll();
    if (multi)
        library->multiCleanup(multi);
    if (wakeFd >= 0)
        close(wakeFd);
}

std::string TileFetcher::Worker::openLibrary() {
    if (multi)
        return std::string();
    const CurlLibrary& loaded = CurlLibrary::shared();
    if (!loaded.loaded())
        return loaded.failure();
    multi = loaded.multiInit();
    if (!multi)
        return "libcurl could not make a multi handle";
    library = &loaded;
    library->multiSetopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                         long(owner.settings.connectionsPerHost));
    // Idle connections kept for the next tiles: a few hosts' worth.
    library->multiSetopt(multi, CURLMOPT_MAXCONNECTS, long(owner.settings.connectionsPerHost * 4));
    library->multiSetopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    return std::string();
}

void TileFetcher::Worker::wait() {
    // Without its wake-up descriptor (no descriptor was left) the worker looks again
    // every 50 ms instead.
    const int timeoutMs = wakeFd >= 0 ? pollTimeoutMs() : std::min(pollTimeoutMs(), 50);
    if (multi) {
        curl_waitfd woken = {wakeFd, CURL_WAIT_POLLIN, 0};
        library->multiPoll(multi, &woken, wakeFd >= 0 ? 1 : 0, timeoutMs, nullptr);
    } else {
        pollfd woken = {wakeFd, POLLIN, 0};
        poll(&woken, 1, timeoutMs);
    }
    // Takes the wake-ups back; nothing to take (a time-out) is no fault.
    std::uint64_t wakes = 0;
    if (wakeFd >= 0) {
        const ssize_t taken = read(wakeFd, &wakes, sizeof wakes);
        (void)taken;
    }
}

void TileFetcher::wake() {
    // Refused only with the counter at its limit, when the worker has been woken already.
    const std::uint64_t one = 1;
    if (worker->wakeFd >= 0) {
        const ssize_t written = write(worker->wakeFd, &one, sizeof one);
        (void)written;
    }
}

TileFetcher::TileFetcher(TileDiskCache* cache, const Settings& settings)
    : cache(cache), settings(settings), wantedChanged(false), stopping(false), downHosts(0),
      started(0), fetched(0), notModified(0), notFound(0), refused(0), bytes(0), inFlight(0),
      worker(nullptr) {
    wxASSERT_MSG(cache, "a TileFetcher needs the TileDiskCache its tiles go to");
    worker = new Worker(*this);
    thread = std::thread([this] { worker->run(); });
}

TileFetcher::~TileFetcher() {
    stop();
    delete worker;
}

void TileFetcher::stop() {
    wxASSERT_MSG(!thread.joinable() || thread.get_id() != std::this_thread::get_id(),
                 "stop() must not be called from the wake callback");
    stopping.store(true, std::memory_order_release);
    wake();
    if (thread.joinable())
        thread.join();
}

void TileFetcher::want(std::vector<Request> list) {
    {
        std::lock_guard<std::mutex> lock(wantedMutex);
        newestWanted.swap(list);
        wantedChanged = true;
    }
    wake();
}

std::vector<TileFetcher::Result> TileFetcher::takeResults() {
    std::lock_guard<std::mutex> lock(resultsMutex);
    std::vector<Result> taken(std::make_move_iterator(results.begin()),
                              std::make_move_iterator(results.end()));
    results.clear();
    return taken;
}

bool TileFetcher::knownMissing(const std::string& url) const {
    std::lock_guard<std::mutex> lock(missingMutex);
    return missing.count(url) != 0;
}

TileFetcher::Statistics TileFetcher::statistics() const {
    Statistics s;
    s.started = started.load(std::memory_order_relaxed);
    s.fetched = fetched.load(std::memory_order_relaxed);
    s.notModified = notModified.load(std::memory_order_relaxed);
    s.notFound = notFound.load(std::memory_order_relaxed);
    s.refused = refused.load(std::memory_order_relaxed);
    s.bytes = bytes.load(std::memory_order_relaxed);
    s.inFlight = inFlight.load(std::memory_order_relaxed);
    return s;
}

void TileFetcher::publish(std::vector<Result>& ready) {
    if (ready.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(resultsMutex);
        for (Result& r : ready)
            results.push_back(std::move(r));
    }
    ready.clear();
    if (settings.wake)
        settings.wake();
}

void TileFetcher::Worker::run() {
    // Log lines from here reach the log target when the main thread flushes them.
    while (!owner.stopping.load(std::memory_order_acquire)) {
        adopt();
        if (queueStale)
            rebuildQueue();
        startTransfers();
        int running = 0;
        if (multi)
            library->multiPerform(multi, &running);
        const size_t before = transfers.size();
        finishTransfers();
        owner.publish(ready);
        // A freed slot is filled before waiting for the network again.
        if (transfers.size() < before)
            continue;
        wait();
    }
    abortAll();
}

void TileFetcher::Worker::adopt() {
    {
        std::lock_guard<std::mutex> lock(owner.wantedMutex);
        if (!owner.wantedChanged)
            return;
        wanted.swap(owner.newestWanted);
        owner.newestWanted.clear();
        owner.wantedChanged = false;
    }
    wantedUrls.clear();
    for (const Request& r : wanted)
        wantedUrls.insert(r.url);
    // A tile answered once is not answered again while it stays wanted: the caller may
    // still list it until it has decoded it.
    std::unordered_set<std::string> stillAnswered;
    for (const std::string& url : answered)
        if (wantedUrls.count(url))
            stillAnswered.insert(url);
    answered.swap(stillAnswered);
    std::vector<CURL*> stale;
    for (const auto& t : transfers)
        if (!wantedUrls.count(t.second->request.url))
            stale.push_back(t.first);
    for (CURL* easy : stale) {
        Transfer& t = *transfers[easy];
        if (t.probe)
            servers[t.server].probing = false;
        t.discard();
        remove(easy);
    }
    queueStale = true;
}

void TileFetcher::Worker::rebuildQueue() {
    queue.clear();
    std::unordered_set<std::string> seen;
    for (const Request& r : wanted)
        if (!transferOfUrl.count(r.url) && !answered.count(r.url) && seen.insert(r.url).second)
            queue.push_back(r);
    queueStale = false;
}

void TileFetcher::Worker::startTransfers() {
    const Clock::time_point now = Clock::now();
    anyDeferred = false;
    std::vector<Request> left;
    size_t i = 0;
    for (; i < queue.size() && transfers.size() < size_t(owner.settings.transfers); ++i) {
        if (start(queue[i], now) == Start::Deferred)
            left.push_back(std::move(queue[i]));
    }
    for (; i < queue.size(); ++i)
        left.push_back(std::move(queue[i]));
    queue.swap(left);
}

TileFetcher::Worker::Start TileFetcher::Worker::start(const Request& request,
                                                      Clock::time_point now) {
    if (owner.knownMissing(request.url))
        return Start::Answered;
    const auto held = notBefore.find(request.url);
    if (held != notBefore.end()) {
        if (now < held->second)
            return deferUntil(held->second);
        notBefore.erase(held);
    }

    const std::string serverName = serverOf(request.url);
    Server& server = servers[serverName];
    // While its one try is under way, the try's end wakes the worker.
    if (server.down && server.probing)
        return Start::Deferred;
    if (server.down && now < server.retryAt)
        return deferUntil(server.retryAt);

    std::unique_ptr<Transfer> t(new Transfer);
    t->request = request;
    t->server = serverName;
    t->stopping = &owner.stopping;
    t->probe = server.down;
    if (request.kind == Kind::Tile) {
        // The cache answers what it can: a second viewer may have fetched the tile
        // meanwhile.
        const TileDiskCache::Entry entry = owner.cache->state(request.path);
        if (entry.state == TileDiskCache::State::Fresh) {
            answered.insert(request.url);
            answer(request, Outcome::Fetched);
            return Start::Answered;
        }
        if (entry.state == TileDiskCache::State::Stale)
            t->sentEtag = entry.etag;
    }
    // The first transfer loads libcurl: a fetcher whose every tile is on disk never does.
    const std::string unavailable = openLibrary();
    if (!unavailable.empty()) {
        refuse(request, "libcurl", unavailable);
        return Start::Answered;
    }

    if (request.kind == Kind::Tile) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(request.path).parent_path(),
                                            ignored);
        t->tmp.reset(new TemporaryFile(wxString::FromUTF8(request.path + ".tmp")));
        switch (t->tmp->open()) {
        case TemporaryFile::Opened:
            break;
        case TemporaryFile::Held: {
            // Another viewer fetches the same tile into the same cache: once it is there,
            // the cache answers.
            const Clock::time_point until = now + std::chrono::milliseconds(heldPauseMs);
            notBefore[request.url] = until;
            return deferUntil(until);
        }
        case TemporaryFile::Failed:
            refuse(request, "temporary file",
                   "could not open the temporary file " + request.path + ".tmp: " +
                       std::string(t->tmp->failure.utf8_str()));
            t->tmp.reset();
            return Start::Answered;
        }
    }
    if (t->probe)
        server.probing = true;

    const Settings& s = owner.settings;
    t->maxBytes = request.kind == Kind::Tile ? s.maxTileBytes : s.maxDocumentBytes;
    CURL* easy = library->easyInit();
    if (!easy) {
        server.probing = false;
        t->discard();
        refuse(request, "libcurl", "libcurl could not make a transfer handle");
        return Start::Answered;
    }
    t->library = library;
    t->easy = easy;
    library->easySetopt(easy, CURLOPT_URL, request.url.c_str());
    library->easySetopt(easy, CURLOPT_HTTPGET, 1L);
    library->easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    library->easySetopt(easy, CURLOPT_PRIVATE, t.get());
    library->easySetopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
    library->easySetopt(easy, CURLOPT_WRITEDATA, t.get());
    library->easySetopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    library->easySetopt(easy, CURLOPT_HEADERDATA, t.get());
    library->easySetopt(easy, CURLOPT_ERRORBUFFER, t->error);
    library->easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    library->easySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS, s.connectTimeoutMs);
    library->easySetopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    library->easySetopt(easy, CURLOPT_LOW_SPEED_TIME, s.lowSpeedTimeSeconds);
    library->easySetopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t->maxBytes));
    library->easySetopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    // Over TLS a new tile waits for a connection that may carry it alongside others
    // (HTTP/2) rather than opening one more. Not over plain HTTP, which is HTTP/1.1 here:
    // there the wait kept every tile behind the first one (measured with libcurl 7.88).
    if (strncasecmp(request.url.c_str(), "https:", 6) == 0)
        library->easySetopt(easy, CURLOPT_PIPEWAIT, 1L);
    if (!t->sentEtag.empty()) {
        t->headers = library->slistAppend(nullptr, ("If-None-Match: " + t->sentEtag).c_str());
        library->easySetopt(easy, CURLOPT_HTTPHEADER, t->headers);
    }
    library->multiAddHandle(multi, easy);
    transferOfUrl[request.url] = easy;
    transfers[easy] = std::move(t);
    owner.started.fetch_add(1, std::memory_order_relaxed);
    owner.inFlight.store(int(transfers.size()), std::memory_order_relaxed);
    return Start::Begun;
}

TileFetcher::Worker::Start TileFetcher::Worker::deferUntil(Clock::time_point until) {
    nextDeferred = anyDeferred ? std::min(nextDeferred, until) : until;
    anyDeferred = true;
    return Start::Deferred;
}

void TileFetcher::Worker::finishTransfers() {
    if (!multi)
        return;
    int left = 0;
    while (CURLMsg* message = library->multiInfoRead(multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        auto found = transfers.find(easy);
        if (found == transfers.end())
            continue;
        library->multiRemoveHandle(multi, easy);
        finish(*found->second, result);
        remove(easy);
    }
}

void TileFetcher::Worker::finish(Transfer& t, CURLcode result) {
    long code = 0;
    library->easyGetinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    const Request& request = t.request;
    if (serverTrouble(result, code)) {
        t.discard();
        const std::string reason = code >= 500 ? "HTTP status " + std::to_string(code)
                                   : t.error[0] ? std::string(t.error)
                                                : std::string(library->easyStrerror(result));
        serverFailed(t, reason);
        // Still wanted: tried again once the server answers.
        queueStale = true;
        return;
    }
    serverAnswered(t);
    if (result == CURLE_OK && (code == 404 || code == 410)) {
        answered.insert(request.url);
        t.discard();
        {
            std::lock_guard<std::mutex> lock(owner.missingMutex);
            owner.missing.insert(request.url);
        }
        owner.notFound.fetch_add(1, std::memory_order_relaxed);
        answer(request, Outcome::NotFound);
        return;
    }
    if (result == CURLE_OK && code == 304 && !t.sentEtag.empty()) {
        answered.insert(request.url);
        t.discard();
        owner.cache->revalidated(request.path, t.etag.empty() ? t.sentEtag : t.etag);
        owner.notModified.fetch_add(1, std::memory_order_relaxed);
        answer(request, Outcome::NotModified);
        return;
    }
    std::string kind;
    const std::string why = refusal(t, result, code, kind);
    if (owner.stopping.load(std::memory_order_acquire)) {
        t.discard();  // the check was cut short: nothing to say about the tile
        return;
    }
    if (!why.empty()) {
        t.discard();
        refuse(request, kind, why);
        return;
    }
    keep(t);
}

std::string TileFetcher::Worker::refusal(Transfer& t, CURLcode result, long code,
                                         std::string& kind) {
    const std::string status = "HTTP status " + std::to_string(code);
    if (result == CURLE_OK && (code < 200 || code > 299)) {
        kind = status;
        return status;
    }
    if (result != CURLE_OK) {
        kind = "transfer " + std::to_string(int(result));
        if (t.tooLarge)
            return "the body is larger than the limit of " + sizeText(t.maxBytes);
        if (result == CURLE_FILESIZE_EXCEEDED)
            return "the server announced a body larger than the limit of " + sizeText(t.maxBytes);
        if (t.writeFailed)
            return "could not write " + t.request.path + ".tmp: " +
                   std::string(TemporaryFile::describe(t.tmp->writeError()).utf8_str());
        return (t.error[0] ? std::string(t.error) : std::string(library->easyStrerror(result))) +
               " (" + status + ")";
    }
    if (t.received == 0) {
        kind = "empty";
        return "the body is empty (" + status + ")";
    }
    if (t.request.kind == Kind::Document)
        return std::string();
    // A body that ended early with nothing to tell its length looks complete to libcurl:
    // only the decode shows the cut.
    PictureFailure failure = PictureFailure::NoFailure;
    const std::string reason =
        TileDiskCache::checkTile(std::string(t.tmp->path.utf8_str()), t.request.tileWidth,
                                 t.request.tileHeight, &owner.stopping, &failure);
    if (reason.empty())
        return reason;
    kind = "picture " + std::to_string(int(failure));
    return "the body is not a usable tile: " + reason + " (" + status + ")";
}

void TileFetcher::Worker::keep(Transfer& t) {
    const Request& request = t.request;
    if (request.kind == Kind::Tile) {
        std::string failure;
        // The ".tmp" stays locked through the rename; after it the name is free, and may
        // already be another viewer's, so it is closed, never removed.
        if (!owner.cache->store(std::string(t.tmp->path.utf8_str()), request.path, t.etag,
                                &failure)) {
            t.discard();
            refuse(request, "rename", failure);
            return;
        }
        t.tmp.reset();
    }
    answered.insert(request.url);
    owner.fetched.fetch_add(1, std::memory_order_relaxed);
    owner.bytes.fetch_add(t.received, std::memory_order_relaxed);
    answer(request, Outcome::Fetched, std::string(), std::move(t.body));
}

void TileFetcher::Worker::serverFailed(Transfer& t, const std::string& reason) {
    Server& server = servers[t.server];
    if (!server.down) {
        server.down = true;
        server.failures = 1;
        owner.downHosts.fetch_add(1, std::memory_order_release);
        // A plain line, not an error: the tiles are detail over a globe that stays whole,
        // and a viewer with no tile server near is no fault of the program's.
        logLine(false, "Tile server " + t.server + " does not answer: " + reason +
                           "; trying again after growing pauses");
    } else if (t.probe) {
        ++server.failures;
    } else {
        return;  // started before the server was known to be down
    }
    server.probing = false;
    const long pause = std::min<long long>(
        owner.settings.longestPauseMs,
        (long long)owner.settings.firstPauseMs << std::min(server.failures - 1, 20));
    server.retryAt = Clock::now() + std::chrono::milliseconds(pause);
}

void TileFetcher::Worker::serverAnswered(Transfer& t) {
    Server& server = servers[t.server];
    if (t.probe)
        server.probing = false;
    if (!server.down)
        return;
    server.down = false;
    server.failures = 0;
    owner.downHosts.fetch_sub(1, std::memory_order_release);
    logLine(false, "Tile server " + t.server + " answers again");
    queueStale = true;
}

void TileFetcher::Worker::refuse(const Request& request, const std::string& kind,
                                 const std::string& reason) {
    // Not among the answered: still wanted after the pause, it is asked for again.
    notBefore[request.url] = Clock::now() + std::chrono::milliseconds(owner.settings.refusedPauseMs);
    owner.refused.fetch_add(1, std::memory_order_relaxed);
    if (loggedRefusals.insert(kind).second)
        logLine(true, "Tile " + request.url + " refused: " + reason +
                          "; later tiles refused for the same reason are not logged");
    answer(request, Outcome::Refused, reason);
}

void TileFetcher::Worker::answer(const Request& request, Outcome outcome,
                                 const std::string& reason, std::string body) {
    Result r;
    r.key = request.key;
    r.url = request.url;
    r.path = request.path;
    r.kind = request.kind;
    r.outcome = outcome;
    r.reason = reason;
    r.body = std::move(body);
    ready.push_back(std::move(r));
}

void TileFetcher::Worker::remove(CURL* easy) {
    auto found = transfers.find(easy);
    if (found == transfers.end())
        return;
    library->multiRemoveHandle(multi, easy);
    transferOfUrl.erase(found->second->request.url);
    transfers.erase(found);
    owner.inFlight.store(int(transfers.size()), std::memory_order_relaxed);
}

void TileFetcher::Worker::abortAll() {
    std::vector<CURL*> all;
    for (const auto& t : transfers)
        all.push_back(t.first);
    for (CURL* easy : all) {
        transfers[easy]->discard();
        remove(easy);
    }
}

int TileFetcher::Worker::pollTimeoutMs() const {
    long curlMs = -1;
    if (multi)
        library->multiTimeout(multi, &curlMs);
    long ms = curlMs >= 0 ? curlMs : (transfers.empty() ? idlePollMs : 1000);
    if (anyDeferred) {
        const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(
            nextDeferred - Clock::now()).count();
        ms = std::min<long>(ms, std::max<long>(0, long(until) + 1));
    }
    return int(std::min<long>(ms, idlePollMs));
}
