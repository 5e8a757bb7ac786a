#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "image/picturefailure.h"
#include "tiles/tilekey.h"

// The tiles kept on disk, for every tile source, under one folder (the whole-world
// picture's folder + "tiles/"), laid out as SOURCE/2004MM/Z/ROW/COL.jpg, SOURCE being the
// caller's short name for a source, so that two sources never mix. Beside each tile, in
// COL.jpg.etag, the ETag that its server sent (empty when it sent none); that file's
// modification time is when the server last vouched for the tile. A tile vouched for more
// than a week ago is stale: still shown, and asked for again with If-None-Match.
//
// The folder is bounded: once the tiles pass the capacity (1 GiB unless set otherwise),
// the least recently used go first until a tenth of the capacity is free again. A use is
// the program's own record, the tile's modification time set by find() and store(), not
// the file system's access time, which is often off. Eviction holds an exclusive flock on
// "eviction.lock" in the folder and is skipped while another viewer holds it; a file that
// another viewer removed meanwhile is simply gone. The in-memory byte count covers this
// process's own writes; a fresh count of the whole folder is taken after the first store,
// and again after every twentieth of the capacity stored, so that tiles of a second viewer
// on the same cache are seen too. Counting a full folder takes a good part of a second
// (about 0.4 s for 50 000 tiles here), so counts and evictions run on a housekeeping
// thread of the cache's own, started by the first store and joined by the destructor,
// which cuts a count short.
//
// Tiles take their final name only through store(), after the strict check (checkTile)
// has passed their ".tmp" (download/temporaryfile's locking rules). A tile that fails that
// check when read is set aside as COL.jpg.bad (setAside) and fetched again.
//
// Thread-safe: the fetcher's worker calls store() and revalidated(); any thread may call
// the rest. Only trim() and waitUntilSettled() wait for a count; find(), store() and
// setAside() touch one tile each. Knows no window and makes no GL call.
class TileDiskCache {
public:
    static const long long defaultCapacityBytes = 1LL << 30;  // 1 GiB
    static const long long defaultMaxAgeSeconds = 7LL * 24 * 3600;

    enum class State {
        Missing,  // no tile at that path
        Fresh,    // there, vouched for by its server within the maximum age
        Stale,    // there, but vouched for too long ago, or never
    };
    struct Entry {
        State state = State::Missing;
        std::string etag;  // the server's ETag of a tile that is there; empty when none
    };

    // `directory` ends with "/"; it is made when the first file is stored.
    explicit TileDiskCache(const std::string& directory,
                           long long capacityBytes = defaultCapacityBytes);
    ~TileDiskCache();

    TileDiskCache(const TileDiskCache&) = delete;
    TileDiskCache& operator=(const TileDiskCache&) = delete;

    // directory + SOURCE + "/2004MM/Z/ROW/COL.jpg"; month 1..12.
    std::string tilePath(const std::string& source, int month, const TileKey& key) const;
    // directory + SOURCE + "/tilematrixset.json"
    std::string matrixSetPath(const std::string& source) const;
    static std::string etagPath(const std::string& tilePath) { return tilePath + ".etag"; }
    static std::string badPath(const std::string& tilePath) { return tilePath + ".bad"; }

    // How the tile at `path` stands, recording a use of it when it is there.
    Entry find(const std::string& path);
    // The same without recording a use.
    Entry state(const std::string& path) const;
    // Records a use now, for a tile that stays in memory and so is not found again.
    void touch(const std::string& path);

    // Moves a checked ".tmp" (whose lock the caller holds) onto the tile's path, keeps its
    // ETag and counts its bytes; past the capacity the housekeeping thread evicts, the
    // least recently used first and never the tile whose store asked for it. A capacity
    // of only a few tiles may still take a tile before its caller has read it: offer none
    // below some megabytes. False with the reason when the rename fails.
    bool store(const std::string& tmpPath, const std::string& path, const std::string& etag,
               std::string* failure);
    // The server answered 304 to the ETag: the tile is fresh again (and used).
    void revalidated(const std::string& path, const std::string& etag);
    // A cached tile that failed its check when read: moved to badPath (replacing an older
    // one), its ETag dropped, so that it is fetched again. False when there was no tile.
    bool setAside(const std::string& path);

    // The source's tile matrix set, kept so that an offline start knows it. Written
    // through a locked ".tmp" and renamed; false with the reason when it could not be.
    bool storeMatrixSet(const std::string& source, const std::string& bytes,
                        std::string* failure);
    bool loadMatrixSet(const std::string& source, std::string& bytes) const;

    long long capacity() const { return capacityBytes.load(std::memory_order_relaxed); }
    void setCapacity(long long bytes);
    // Seconds after which a tile's server is asked again (a week unless set otherwise).
    void setMaxAge(long long seconds);
    // The bytes this process believes the folder holds (disk blocks, every file counted);
    // 0 before the first count.
    long long usedBytes() const { return used.load(std::memory_order_relaxed); }
    // Counts the folder afresh and evicts when it is over the capacity, on the calling
    // thread: what the housekeeping does now and then, for a caller that changed the
    // capacity.
    void trim();
    // Waits until no count or eviction is due or under way.
    void waitUntilSettled();

    // Empty when the file at `path` is a tile this program takes: a JPEG of exactly
    // width x height pixels that decodes with no warning (PictureDecoder's strict rules).
    // Else the reason, and in `kind` (when given) the kind of failure: an intact picture of
    // another size or format is Unsupported. `cancel` (may be null) ends a long decode.
    static std::string checkTile(const std::string& path, int width, int height,
                                 const std::atomic<bool>* cancel,
                                 PictureFailure* kind = nullptr);

    const std::string directory;

private:
    // Adds `delta` bytes to the count and wakes the housekeeping when a count is due.
    void account(long long delta, const std::string& keep);
    // The housekeeping thread: a count (and maybe an eviction) each time one is due.
    void housekeep();
    // Counts every file under the folder; evicts down to the low mark when over the
    // capacity, under the lock file. One at a time (settleMutex).
    void settle(const std::string& keep);

    std::atomic<long long> capacityBytes;
    std::atomic<long long> maxAgeSeconds;
    std::atomic<long long> used;
    std::atomic<bool> closing;   // cuts a count short
    std::mutex mutex;            // guards the fields below
    std::condition_variable changed;
    bool counted;                // a full count was taken
    long long storedSinceCount;
    bool countDue;
    bool counting;
    std::string keepPath;        // the tile stored last, which no eviction takes
    std::thread housekeeper;
    std::mutex settleMutex;      // one count or eviction at a time in this process
};
