#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "tiles/tilekey.h"

class TileDiskCache;

// Fetches tiles over HTTP into a TileDiskCache, several at once, on one worker thread of
// its own that drives libcurl's multi interface: up to 6 connections to a host, kept
// alive between tiles, HTTP/2 where a TLS server offers it.
//
// The caller hands over, as often as it likes (once a frame), the whole list of what it
// wants, most wanted first (nearest the view's centre and coarser first); the worker takes
// the newest list: what is no longer wanted is dropped before it starts, and a transfer
// under way whose tile is no longer wanted is aborted. Ask only for tiles that are
// missing from the cache or stale there; a tile that turns out fresh in the cache when
// its turn comes is answered from it, and a stale one is asked for with its ETag.
//
// Every body goes to the tile's ".tmp" under its lock (TemporaryFile), must stay within
// the size cap and pass TileDiskCache::checkTile before TileDiskCache::store gives it its
// final name; nothing of a refused or aborted body stays. A 404 (or 410) means that
// there is no detail there: reported once, remembered for the run (knownMissing), never
// logged. A server that does not answer (no connection, a time-out, a reset, 502-504) is
// left alone for a pause that doubles with each failed try, up to half a minute, then
// tried with one tile: one log line when it stops answering, one when it is back, and its
// tiles stay wanted meanwhile without any result. A refused tile (another status, a body
// that is no tile) is reported, not asked for again for five minutes, and logged once per
// kind of refusal.
//
// Results wait in a queue that the caller empties with takeResults(); the wake callback
// (for instance wxWakeUpIdle) is called on the worker after results were queued, so the
// caller never waits for the network. In a frame, take the results before calling
// want(), so that a tile just fetched is not asked for again.
//
// Threads: the constructor starts the worker; want(), takeResults(), knownMissing(),
// hostsDown(), statistics() and stop() may be called from any thread but the worker (the
// wake callback must not call stop()). stop() (and the destructor) aborts every transfer
// and joins the worker within a fraction of a second. The cache is not owned and must
// outlive the fetcher. libcurl is loaded (CurlLibrary) by the worker when it starts its
// first transfer: a fetcher that finds everything it is asked for on disk never loads
// it. When it cannot be loaded, every request is refused with CurlLibrary's reason.
class TileFetcher {
public:
    enum class Kind {
        Tile,      // a tile JPEG, checked and stored in the cache at `path`
        Document,  // a small file (the tile matrix set's JSON) handed over in memory
    };
    struct Request {
        TileKey key;
        std::string url;
        std::string path;  // Tile: its place in the cache (TileDiskCache::tilePath)
        Kind kind = Kind::Tile;
        int tileWidth = 256;   // Tile: the sides its picture must have
        int tileHeight = 256;
    };

    enum class Outcome {
        Fetched,      // Tile: a new body is at `path`; Document: in `body`
        NotModified,  // the cached tile is still the server's (304), and fresh again
        NotFound,     // 404 or 410: no tile there, so no deeper detail
        Refused,      // see `reason`; not asked for again for a while
    };
    struct Result {
        TileKey key;
        std::string url;
        std::string path;
        Kind kind = Kind::Tile;
        Outcome outcome = Outcome::Fetched;
        std::string reason;  // Refused: why, as logged
        std::string body;    // Document, Fetched
    };

    struct Settings {
        Settings();
        int connectionsPerHost;  // 6
        // Transfers handed to libcurl at once, over all hosts (12): those beyond the
        // connections wait inside libcurl, ready to go as soon as one is free, or share
        // one HTTP/2 connection.
        int transfers;
        long connectTimeoutMs;     // as the whole-world picture's download (30 s)
        long lowSpeedTimeSeconds;  // below 1 byte/s for this long fails (60 s)
        long long maxTileBytes;      // 4 MiB
        long long maxDocumentBytes;  // 1 MiB
        long firstPauseMs;    // after a server's first failure (250 ms), then doubled
        long longestPauseMs;  // 30 s
        long refusedPauseMs;  // before a refused tile is asked for again (5 min)
        std::function<void()> wake;  // called on the worker; may be empty
    };

    // What the fetcher has done so far, for a benchmark or a status line.
    struct Statistics {
        long long started = 0;      // transfers handed to libcurl
        long long fetched = 0;      // tiles and documents that arrived and were kept
        long long notModified = 0;
        long long notFound = 0;
        long long refused = 0;
        long long bytes = 0;        // body bytes of the kept ones
        int inFlight = 0;           // transfers under way now
    };

    explicit TileFetcher(TileDiskCache* cache, const Settings& settings = Settings());
    ~TileFetcher();

    TileFetcher(const TileFetcher&) = delete;
    TileFetcher& operator=(const TileFetcher&) = delete;

    // Replaces the wanted list, most wanted first; an empty list stops every transfer.
    void want(std::vector<Request> wanted);
    // The results that arrived since the last call, oldest first.
    std::vector<Result> takeResults();
    // Whether a 404 (or 410) for this URL was seen during the run.
    bool knownMissing(const std::string& url) const;
    // Servers ("http://host:port") that do not answer now.
    int hostsDown() const { return downHosts.load(std::memory_order_acquire); }
    Statistics statistics() const;
    // Aborts every transfer, removes their ".tmp" and joins the worker. Idempotent.
    void stop();

private:
    struct Worker;  // the worker's own state: libcurl's handles, transfers, servers
    void publish(std::vector<Result>& results);
    // Ends the worker's wait at once.
    void wake();

    TileDiskCache* const cache;  // not owned
    const Settings settings;

    mutable std::mutex wantedMutex;
    std::vector<Request> newestWanted;  // under wantedMutex
    bool wantedChanged;                 // under wantedMutex

    mutable std::mutex resultsMutex;
    std::deque<Result> results;  // under resultsMutex

    mutable std::mutex missingMutex;
    std::unordered_set<std::string> missing;  // under missingMutex

    std::atomic<bool> stopping;
    std::atomic<int> downHosts;
    std::atomic<long long> started, fetched, notModified, notFound, refused, bytes;
    std::atomic<int> inFlight;

    Worker* worker;  // owned; touched only by the worker thread after construction
    std::thread thread;
};
