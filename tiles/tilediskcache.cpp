/*
 * Keeps downloaded tiles as plain files under one folder and holds their disk use near a capacity,
 * with the files' own times as the index. A picture's modification time is its last use; that of
 * the ETag file beside it is when the server last vouched for it, and a lookup derives its answer
 * from the two. Storing renames a finished download into place and books the change in size. When
 * the books pass the limit, or enough has been stored since the last count, a housekeeping thread
 * counts the folder again and evicts leftovers, then the tiles longest unused. One mutex guards
 * the state shared with that thread, a second lets one count run at a time, and a file lock keeps
 * several processes from evicting together.
 */
#include "tiles/tilediskcache.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/string.h>
#include <wx/wfstream.h>

#include "download/temporaryfile.h"
#include "image/picturedecoder.h"
#include "image/pictureheader.h"

namespace {
const char lockName[] = "eviction.lock";
// SOURCE/2004MM/Z/ROW/COL.jpg is five deep; anything deeper is not ours to walk.
const int deepestFolder = 6;
// A ".tmp" this old belongs to no transfer of any viewer still running.
const long long abandonedTmpSeconds = 3600;
// Applied both when writing and when reading, so an ETag cut to this length can still be read
// back.
const size_t longestEtag = 1024;
const size_t largestMatrixSet = 16 << 20;

bool endsWith(const std::string& text, const char* end) {
    // The length is tested first: for a shorter text the subtraction would wrap around and
    // compare() would throw.
    const size_t n = strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// Disk blocks, not the length: a sidecar of a few bytes takes a whole block.
long long fileBytes(const std::string& path) {
    struct stat s;
    // A missing file counts as 0, so store() can subtract before from after without a special
    // case. st_blocks counts units of 512 bytes: 8 blocks are 4096 bytes, even for a 30-byte ETag.
    return lstat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode) ? (long long)s.st_blocks * 512 : 0;
}

// The fine clock: UTIME_NOW takes the kernel's coarse one, under which uses a few
// milliseconds apart would tie.
timespec now() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

void setModified(const std::string& path, const timespec& when) {
    // The access time stays as it is. A failure is ignored: the tile then merely keeps an older
    // time and is evicted sooner.
    const timespec times[2] = {{0, UTIME_OMIT}, when};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool readSmallFile(const std::string& path, size_t limit, std::string& bytes) {
    // O_NONBLOCK keeps the open from hanging on a pipe of this name, which the check for a regular
    // file then rejects.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat s;
    bool ok = fstat(fd, &s) == 0 && S_ISREG(s.st_mode) && size_t(s.st_size) <= limit;
    bytes.clear();
    char buffer[16384];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes.append(buffer, size_t(n));
        // Checked again after each chunk, since the file may have grown since fstat. On failure
        // `bytes` may hold part of the content.
        ok = bytes.size() <= limit;
    }
    close(fd);
    return ok;
}

// The ETag, and as the file's time the moment the server vouched for the tile. Written in
// place: a torn ETag only costs one full fetch instead of a 304.
void writeEtag(const std::string& tilePath, const std::string& etag) {
    const std::string path = TileDiskCache::etagPath(tilePath);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return;
    const std::string text = etag.substr(0, longestEtag);
    const ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    // Set after the write, which gives the file a time of its own.
    const timespec times[2] = {{0, UTIME_OMIT}, now()};
    futimens(fd, times);
    close(fd);
}

// One removable thing found by a count: a tile with its ETag, or leftovers that go first.
struct Item {
    std::string path;
    std::string etagPath;  // empty for leftovers
    // For a tile this includes its ETag file once countFolder() has joined them, as the two are
    // removed together.
    long long bytes = 0;
    timespec used = {0, 0};
    bool leftover = false;
};

struct Count {
    // Counts regular files that are not in `items` too, such as the matrix set and recent ".tmp"
    // files, so evicting every item need not bring it to 0.
    long long total = 0;
    std::vector<Item> items;
};

// `folder` must end in a slash. ETag files are gathered apart because readdir gives no order: a
// tile may turn up after its ETag.
void walk(const std::string& folder, int depth, long long nowSeconds,
          const std::atomic<bool>& closing, Count& count,
          std::vector<std::pair<std::string, long long>>& etags) {
    DIR* d = opendir(folder.c_str());
    if (!d)
        return;  // gone, or another viewer's folder we cannot read
    while (dirent* e = readdir(d)) {
        // Tested at each entry, so that closing the cache need not wait for a large folder to be
        // read.
        if (closing.load(std::memory_order_acquire))
            break;
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat s;
        // Another viewer may remove anything at any moment: a file gone is skipped.
        if (fstatat(dirfd(d), e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string path = folder + name;
        if (S_ISDIR(s.st_mode)) {
            if (depth < deepestFolder)
                walk(path + "/", depth + 1, nowSeconds, closing, count, etags);
            continue;
        }
        // Symbolic links end here too, as they were not followed above; a link back to a parent
        // folder cannot make the walk go round.
        if (!S_ISREG(s.st_mode))
            continue;
        const long long bytes = (long long)s.st_blocks * 512;
        count.total += bytes;
        if (endsWith(name, ".jpg")) {
            Item item;
            item.path = path;
            item.bytes = bytes;
            item.used = s.st_mtim;
            count.items.push_back(item);
        } else if (endsWith(name, ".jpg.etag")) {
            etags.emplace_back(path, bytes);
        } else if (endsWith(name, ".bad") ||
                   (endsWith(name, ".tmp") && nowSeconds - s.st_mtim.tv_sec > abandonedTmpSeconds)) {
            Item item;
            item.path = path;
            item.bytes = bytes;
            item.used = s.st_mtim;
            item.leftover = true;
            count.items.push_back(item);
        }
    }
    closedir(d);
}

// Every file under the folder, each ETag file joined to its tile; one whose tile is gone
// is a leftover. Cut short (and then incomplete) when `closing` is set.
Count countFolder(const std::string& directory, const std::atomic<bool>& closing) {
    Count count;
    std::vector<std::pair<std::string, long long>> etags;
    walk(directory, 0, now().tv_sec, closing, count, etags);
    // The binary search below needs this order, which is also why orphans are collected apart and
    // appended at the end.
    std::sort(count.items.begin(), count.items.end(),
              [](const Item& a, const Item& b) { return a.path < b.path; });
    std::vector<Item> orphans;
    for (const auto& etag : etags) {
        // "5.jpg.etag" gives "5.jpg", the path its tile was listed under.
        const std::string tile = etag.first.substr(0, etag.first.size() - strlen(".etag"));
        auto i = std::lower_bound(count.items.begin(), count.items.end(), tile,
                                  [](const Item& a, const std::string& p) { return a.path < p; });
        if (i != count.items.end() && i->path == tile && !i->leftover) {
            i->etagPath = etag.first;
            i->bytes += etag.second;
            continue;
        }
        Item orphan;
        orphan.path = etag.first;
        orphan.bytes = etag.second;
        orphan.leftover = true;
        orphans.push_back(orphan);
    }
    count.items.insert(count.items.end(), orphans.begin(), orphans.end());
    return count;
}

// A ".tmp" is removed only by whoever holds its lock: an abandoned one is taken first.
void removeItem(const Item& item) {
    if (endsWith(item.path, ".tmp")) {
        TemporaryFile tmp(wxString::FromUTF8(item.path));
        if (tmp.open() == TemporaryFile::Opened)
            tmp.remove();
        return;
    }
    // The tile goes before its ETag: if the process stops in between, what remains is an orphan
    // that the next count lists as a leftover.
    unlink(item.path.c_str());
    if (!item.etagPath.empty())
        unlink(item.etagPath.c_str());
}

bool earlier(const timespec& a, const timespec& b) {
    // Nanoseconds decide only within the same second: 5 s 900 ns is earlier than 6 s 100 ns.
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

std::string failureOf(PictureFailure failure, const wxString& reason, PictureFailure* kind) {
    if (kind)
        *kind = failure;
    return std::string(reason.utf8_str());
}
}  // namespace

// `directory` must end in a slash, since paths are made by plain joining. Nothing is read here and
// no thread starts; as `counted` is false, the first store asks for a count.
TileDiskCache::TileDiskCache(const std::string& directory, long long capacityBytes)
    : directory(directory), capacityBytes(capacityBytes), maxAgeSeconds(defaultMaxAgeSeconds),
      used(0), closing(false), counted(false), storedSinceCount(0), countDue(false),
      counting(false) {}

TileDiskCache::~TileDiskCache() {
    {
        // Set under the mutex, so that a thread which has just tested its condition but does not
        // yet sleep cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(mutex);
        closing.store(true, std::memory_order_release);
    }
    changed.notify_all();
    if (housekeeper.joinable())
        housekeeper.join();
}

std::string TileDiskCache::tilePath(const std::string& source, int month, const TileKey& key) const {
    char tail[96];
    // Month 7 with z 3, row 2, col 5 gives "/200407/3/2/5.jpg".
    snprintf(tail, sizeof tail, "/2004%02d/%d/%d/%d.jpg", month, key.z, key.row, key.col);
    return directory + source + tail;
}

std::string TileDiskCache::matrixSetPath(const std::string& source) const {
    return directory + source + "/tilematrixset.json";
}

TileDiskCache::Entry TileDiskCache::state(const std::string& path) const {
    Entry entry;
    struct stat tile;
    if (stat(path.c_str(), &tile) != 0 || !S_ISREG(tile.st_mode))
        return entry;
    // From here on the picture exists, so each early return reports it as Stale; without a
    // readable ETag file it cannot be Fresh.
    entry.state = State::Stale;
    const std::string etag = etagPath(path);
    struct stat vouched;
    if (stat(etag.c_str(), &vouched) != 0 || !readSmallFile(etag, longestEtag, entry.etag))
        return entry;
    // With a maximum age of 3600, a tile vouched for 3599 seconds ago is Fresh and one of 3600 is
    // Stale. A time up to a day ahead still passes.
    const long long age = now().tv_sec - vouched.st_mtim.tv_sec;
    // A time far ahead is a clock that was wrong: asking again costs one request.
    if (age >= -24 * 3600 && age < maxAgeSeconds.load(std::memory_order_relaxed))
        entry.state = State::Fresh;
    return entry;
}

TileDiskCache::Entry TileDiskCache::find(const std::string& path) {
    const Entry entry = state(path);
    // A Stale tile is marked as used as well, which keeps it from early eviction while the server
    // is asked about it.
    if (entry.state != State::Missing)
        touch(path);
    return entry;
}

void TileDiskCache::touch(const std::string& path) {
    setModified(path, now());
}

bool TileDiskCache::store(const std::string& tmpPath, const std::string& path,
                          const std::string& etag, std::string* failure) {
    // Measured before the rename replaces the old picture: a tile of 40960 bytes giving way to one
    // of 45056 must book 4096, not 45056.
    const long long before = fileBytes(path) + fileBytes(etagPath(path));
    // The rename swaps the picture in one step, so a reader finds the old or the new one, not a
    // half-written file. Both paths must be on one file system. On failure the temporary file is
    // left in place.
    if (rename(tmpPath.c_str(), path.c_str()) != 0) {
        if (failure)
            *failure = "could not rename " + tmpPath + " to " + path + ": " + strerror(errno);
        return false;
    }
    writeEtag(path, etag);
    // The renamed file still carries the time of its last write, so its use is marked here, before
    // account() may start an eviction.
    touch(path);
    account(fileBytes(path) + fileBytes(etagPath(path)) - before, path);
    return true;
}

void TileDiskCache::revalidated(const std::string& path, const std::string& etag) {
    // The picture is unchanged; the new time of the ETag file alone makes it Fresh again.
    writeEtag(path, etag);
    touch(path);
}

bool TileDiskCache::setAside(const std::string& path) {
    if (rename(path.c_str(), badPath(path).c_str()) != 0)
        return false;
    // This ETag described the picture just moved away and would otherwise stay behind as an
    // orphan.
    unlink(etagPath(path).c_str());
    return true;
}

bool TileDiskCache::storeMatrixSet(const std::string& source, const std::string& bytes,
                                   std::string* failure) {
    const std::string path = matrixSetPath(source);
    std::error_code error;
    // The error is not looked at: without the folder, opening the temporary file fails below and
    // supplies the reason.
    std::filesystem::create_directories(directory + source, error);
    TemporaryFile tmp(wxString::FromUTF8(path + ".tmp"));
    // Doubles as the result: still empty at the end means the file was stored.
    std::string why;
    switch (tmp.open()) {
    case TemporaryFile::Held:
        why = "another viewer is writing it";
        break;
    case TemporaryFile::Failed:
        why = std::string(tmp.failure.utf8_str());
        break;
    case TemporaryFile::Opened:
        tmp.stream()->Write(bytes.data(), bytes.size());
        if (tmp.stream()->LastWrite() != bytes.size())
            why = std::string(TemporaryFile::describe(tmp.writeError()).utf8_str());
        else if (rename((path + ".tmp").c_str(), path.c_str()) != 0)
            why = std::string("could not rename it: ") + strerror(errno);
        // Removed only in this case, where the file is ours; when it is Held, it belongs to the
        // other writer.
        if (!why.empty())
            tmp.remove();
        break;
    }
    if (!why.empty() && failure)
        *failure = "could not keep " + path + ": " + why;
    return why.empty();
}

bool TileDiskCache::loadMatrixSet(const std::string& source, std::string& bytes) const {
    return readSmallFile(matrixSetPath(source), largestMatrixSet, bytes);
}

void TileDiskCache::setCapacity(long long bytes) {
    // Evicts nothing by itself: the new limit is read at the next store or trim().
    capacityBytes.store(bytes, std::memory_order_relaxed);
}

void TileDiskCache::setMaxAge(long long seconds) {
    maxAgeSeconds.store(seconds, std::memory_order_relaxed);
}

void TileDiskCache::trim() {
    // Runs on the calling thread and blocks it for the whole count and eviction, sparing no tile
    // in particular.
    settle(std::string());
}

void TileDiskCache::waitUntilSettled() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] {
        // Both flags are needed: `countDue` is cleared when a count begins, and `counting` covers
        // the time until it ends. A trim() on another thread is not waited for.
        return (!countDue && !counting) || closing.load(std::memory_order_acquire);
    });
}

void TileDiskCache::account(long long delta, const std::string& keep) {
    std::lock_guard<std::mutex> lock(mutex);
    const long long limit = capacity();
    if (counted) {
        used.store(used.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
        // Only growth is added, so shrinking tiles do not put off the next count. With a limit of
        // 1000 MB, a count is due after more than 50 MB stored even if `used` is under the limit,
        // because other viewers' files are not in these books.
        storedSinceCount += std::max(0LL, delta);
        if (used.load(std::memory_order_relaxed) <= limit && storedSinceCount <= limit / 20)
            return;
    }
    countDue = true;
    // The tile just stored must survive the eviction it sets off. Of several stores before the
    // thread wakes, the last one's path is kept.
    keepPath = keep;
    if (!housekeeper.joinable())
        housekeeper = std::thread([this] { housekeep(); });
    changed.notify_all();
}

void TileDiskCache::housekeep() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return countDue || closing.load(std::memory_order_acquire); });
        if (closing.load(std::memory_order_acquire))
            return;
        // Cleared before the count, not after it: a store that arrives meanwhile sets it again and
        // gets a count of its own.
        countDue = false;
        counting = true;
        const std::string keep = keepPath;
        // Released for the disk work, so that stores do not wait for it, and because settle()
        // locks the same mutex itself.
        lock.unlock();
        settle(keep);
        lock.lock();
        counting = false;
        changed.notify_all();
    }
}

void TileDiskCache::settle(const std::string& keep) {
    std::lock_guard<std::mutex> settling(settleMutex);
    Count count = countFolder(directory, closing);
    // A count cut short is too low to be booked.
    if (closing.load(std::memory_order_acquire))
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        counted = true;
        storedSinceCount = 0;
    }
    used.store(count.total, std::memory_order_relaxed);
    const long long limit = capacity();
    if (count.total <= limit)
        return;

    const std::string lockPath = directory + lockName;
    // The file is left in place after use, as the lock lies on the open file and not on its
    // existence. If it cannot be opened, nothing is evicted.
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (lock < 0)
        return;
    // Another viewer is evicting from the same folder right now; the next count sees
    // what it left.
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        close(lock);
        return;
    }
    // Counted again under the lock: the other viewer may have evicted just before.
    count = countFolder(directory, closing);
    // Leftovers first, then by last use, the oldest first; the path settles ties, so that the
    // order is definite.
    std::sort(count.items.begin(), count.items.end(), [](const Item& a, const Item& b) {
        if (a.leftover != b.leftover)
            return a.leftover;
        if (earlier(a.used, b.used) || earlier(b.used, a.used))
            return earlier(a.used, b.used);
        return a.path < b.path;
    });
    // Evicting goes on to about nine tenths of the limit, 900 for a limit of 1000, so that the
    // next few stores do not set off another eviction at once.
    const long long low = limit - limit / 10;
    for (const Item& item : count.items) {
        if (count.total <= low || closing.load(std::memory_order_acquire))
            break;
        if (item.path == keep)
            continue;
        removeItem(item);
        count.total -= item.bytes;
    }
    used.store(count.total, std::memory_order_relaxed);
    // Closing the descriptor also gives up the lock.
    close(lock);
}

namespace {
// The format that the file's first bytes tell; Unknown when it cannot be read.
PictureHeader headerOf(const std::string& path) {
    unsigned char bytes[12] = {0};
    size_t count = 0;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        // The number of bytes actually read goes to the parser, so a short file's zero padding is
        // not taken for content.
        count = std::fread(bytes, 1, sizeof bytes, f);
        std::fclose(f);
    }
    return PictureHeader::parse(bytes, count);
}
}  // namespace

std::string TileDiskCache::checkTile(const std::string& path, int width, int height,
                                     const std::atomic<bool>* cancel, PictureFailure* kind) {
    const wxString file = wxString::FromUTF8(path);
    PictureDecoder decoder(file, cancel);
    // The sides come from the header, so a wrong kind or size of picture is turned away before the
    // costlier check of the whole file.
    if (!decoder.readSides()) {
        // readSides takes only JPEG: anything else is no tile, and an HTML page (a Wi-Fi
        // login) no picture at all, so damaged as a cached tile.
        const PictureHeader::Format format = decoder.failure == PictureFailure::Unsupported
                                                 ? headerOf(path).format
                                                 : PictureHeader::Jpeg;
        // A web page comes out as Unsupported with an Unknown format and is reported as Broken; a
        // PNG is recognised and stays Unsupported. Any other failure was mapped to Jpeg, so that
        // it passes both tests and keeps the decoder's own reason.
        if (format == PictureHeader::Unknown)
            return failureOf(PictureFailure::Broken, "not a picture", kind);
        if (format != PictureHeader::Jpeg)
            return failureOf(PictureFailure::Unsupported, "not a JPEG", kind);
        return failureOf(decoder.failure, decoder.failureReason, kind);
    }
    if (decoder.width != width || decoder.height != height)
        return failureOf(PictureFailure::Unsupported,
                         wxString::Format("a %d x %d tile was expected, not %d x %d", width,
                                          height, decoder.width, decoder.height),
                         kind);
    if (!decoder.check())
        return failureOf(decoder.failure, decoder.failureReason, kind);
    // Success is the empty string, with `kind` set to NoFailure if the caller passed one.
    return failureOf(PictureFailure::NoFailure, wxString(), kind);
}
