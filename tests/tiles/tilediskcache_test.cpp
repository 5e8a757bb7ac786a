/*
 * Tests the on-disk tile cache against real files in scratch folders: its paths, freshness,
 * eviction, tile checks, setting aside of broken tiles, and stored matrix sets. Most tests store
 * tiles through storeTile(), change files or their times behind the cache's back, and then compare
 * what the cache reports with what lies on disk. The cache counts on a thread of its own, so
 * waitUntilSettled() has to come before a test reads usedBytes() or trims. Capacities are given in
 * multiples of tileCost(), which is measured on the file system in use.
 */
#include "tiles/tilediskcache.h"

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/pictures.h"
#include "support/scratchdirectory.h"
#include "support/testfiles.h"
#include "support/testlog.h"

namespace {
std::string tileBytes() {
    return readFile(testPicture("256x256.jpg"));
}

std::string utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

// What the fetcher does with a checked body: its ".tmp" written, then stored.
bool storeTile(TileDiskCache& cache, const std::string& path, const std::string& etag = "\"t\"",
               const std::string& bytes = tileBytes()) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFile(wxString::FromUTF8(path + ".tmp"), bytes);
    std::string failure;
    const bool stored = cache.store(path + ".tmp", path, etag, &failure);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so do not
    // compile in a function that returns bool.
    EXPECT_EQ(failure, "");
    return stored;
}

// Disk blocks of every file under `folder`, as du would count them.
long long diskBytes(const std::string& folder) {
    // st_blocks counts units of 512 bytes whatever the file system's block size, so this sums
    // allocated space, not file lengths. A file that vanishes before lstat() is skipped, and
    // folders themselves add nothing.
    long long total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat s;
        if (lstat(entry.path().c_str(), &s) == 0 && S_ISREG(s.st_mode))
            total += (long long)s.st_blocks * 512;
    }
    return total;
}

void setModifiedAgo(const std::string& path, long long seconds) {
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time. Negative seconds give a time in the future: -3 days becomes three days
    // from now.
    const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// What one stored tile costs on this file system: the tile and its ETag file.
long long tileCost() {
    // Measured, not computed, since the allocated size depends on the file system. The wait makes
    // sure the stored tile has been counted before the total is read.
    ScratchDirectory scratch("tamsa-tilecost-");
    TileDiskCache cache(utf8(scratch.path));
    storeTile(cache, cache.tilePath("s", 1, {0, 0, 0}));
    cache.waitUntilSettled();
    return cache.usedBytes();
}
}  // namespace

// The month is written as two digits after 2004, so 7 gives 200407 and 12 gives 200412. The key
// follows as level, row and column, the last being the file name.
TEST(TileDiskCache, PathsFollowTheSourceMonthAndKey) {
    TileDiskCache cache("/c/Earth/BmngBathy/tiles/");
    EXPECT_EQ(cache.tilePath("3f2a9c", 7, {3, 5, 6}), "/c/Earth/BmngBathy/tiles/3f2a9c/200407/3/5/6.jpg");
    EXPECT_EQ(cache.tilePath("x", 12, {0, 0, 1}), "/c/Earth/BmngBathy/tiles/x/200412/0/0/1.jpg");
    EXPECT_EQ(cache.matrixSetPath("3f2a9c"), "/c/Earth/BmngBathy/tiles/3f2a9c/tilematrixset.json");
}

// Freshness hangs on the modification time of the ETag file, not on that of the tile. The rows
// place the limit between six and eight days and count a time three days ahead as stale, since it
// proves nothing about when the server answered. A tile without its ETag file is still found, but
// stale and with no ETag to send.
TEST(TileDiskCache, AStoredTileIsFreshUntilItsServerVouchedForItTooLongAgo) {
    struct Case {
        const char* name;
        bool store;
        bool etagFile;
        long long vouchedAgo;  // seconds before now
        TileDiskCache::State state;
        const char* etag;
    };
    const long long day = 24 * 3600;
    const Case cases[] = {
        {"just fetched", true, true, 0, TileDiskCache::State::Fresh, "\"v1\""},
        {"six days ago", true, true, 6 * day, TileDiskCache::State::Fresh, "\"v1\""},
        {"eight days ago", true, true, 8 * day, TileDiskCache::State::Stale, "\"v1\""},
        {"no ETag file", true, false, 0, TileDiskCache::State::Stale, ""},
        {"a clock that was far ahead", true, true, -3 * day, TileDiskCache::State::Stale, "\"v1\""},
        {"not there", false, false, 0, TileDiskCache::State::Missing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch("tamsa-tilecache-");
        TileDiskCache cache(utf8(scratch.path));
        const std::string path = cache.tilePath("s", 3, {2, 1, 1});
        if (c.store) {
            ASSERT_TRUE(storeTile(cache, path, "\"v1\""));
        }
        // Storing has just written the ETag file, so it can only be removed or backdated now,
        // before the lookup.
        if (c.store && !c.etagFile)
            unlink(TileDiskCache::etagPath(path).c_str());
        else if (c.store)
            setModifiedAgo(TileDiskCache::etagPath(path), c.vouchedAgo);
        const TileDiskCache::Entry entry = cache.find(path);
        // The enum values are compared as int so that a mismatch prints readable numbers.
        EXPECT_EQ(int(entry.state), int(c.state));
        EXPECT_EQ(entry.etag, c.etag);
        // Revalidation replaces the ETag and restarts the age without a new body. For the row
        // without an ETag file it has to create that file.
        if (c.state == TileDiskCache::State::Stale) {
            cache.revalidated(path, "\"v2\"");
            EXPECT_EQ(int(cache.state(path).state), int(TileDiskCache::State::Fresh));
            EXPECT_EQ(cache.state(path).etag, "\"v2\"");
        }
    }
}

// Once over the capacity, eviction goes on to nine tenths of it. With 3.5 tiles the target is
// 3.15, so of five tiles three stay. With 2.5 it is 2.25 and two stay: after the uses 0, 1, 0 the
// order from oldest is 2, 3, 4, 1, 0, which leaves 0 and 1. With 4.5 it is 4.05, so the last four
// of twelve remain.
TEST(TileDiskCache, EvictsTheLeastRecentlyUsedFirstDownToATenthBelowTheCapacity) {
    struct Case {
        const char* name;
        int stored;
        std::vector<int> used;  // tiles found again after storing, in this order
        // In units of tileCost(). The half keeps the bound clear of a whole number of tiles, so
        // that the expected count does not hang on a few bytes.
        double capacityTiles;
        bool boundWhileStoring;  // the capacity is set before storing, else trimmed after
        std::set<int> kept;
    };
    const Case cases[] = {
        {"oldest stored go first", 5, {}, 3.5, false, {2, 3, 4}},
        {"a use keeps a tile", 5, {0, 1}, 3.5, false, {0, 1, 4}},
        {"the latest use counts", 5, {0, 1, 0}, 2.5, false, {0, 1}},
        {"within the capacity nothing goes", 3, {}, 3.5, false, {0, 1, 2}},
        {"bounded while storing", 12, {}, 4.5, true, {8, 9, 10, 11}},
    };
    const long long cost = tileCost();
    ASSERT_GT(cost, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch("tamsa-tilecache-");
        const long long capacity = (long long)(c.capacityTiles * cost);
        // The other capacity, 2 to the 40th bytes, is far above what the tiles need, so nothing is
        // evicted until the test lowers it.
        TileDiskCache cache(utf8(scratch.path), c.boundWhileStoring ? capacity : 1LL << 40);
        std::vector<std::string> paths;
        for (int i = 0; i < c.stored; ++i) {
            paths.push_back(cache.tilePath("s", 1, {4, i, i}));
            ASSERT_TRUE(storeTile(cache, paths.back()));
        }
        for (int i : c.used)
            cache.find(paths[i]);
        // The housekeeping counts (and evicts) on a thread of its own.
        cache.waitUntilSettled();
        // The capacity is lowered only after the stores and uses have been counted, so that a
        // single trim sees the final order of use.
        if (!c.boundWhileStoring) {
            cache.setCapacity(capacity);
            cache.trim();
        }
        std::set<int> kept;
        // Asks state() instead of find(), because find() counts as a use and would disturb the
        // order under test.
        for (int i = 0; i < c.stored; ++i)
            if (cache.state(paths[i]).state != TileDiskCache::State::Missing)
                kept.insert(i);
        EXPECT_EQ(kept, c.kept);
        // The cache's running total must agree with an independent walk over the folder, which
        // would also reveal files it has lost track of.
        EXPECT_EQ(cache.usedBytes(), diskBytes(utf8(scratch.path)));
        // Nothing of an evicted tile is left behind.
        for (int i = 0; i < c.stored; ++i) {
            if (!kept.count(i)) {
                EXPECT_FALSE(std::filesystem::exists(TileDiskCache::etagPath(paths[i])));
            }
        }
    }
}

// Four tiles are stored and one is set aside, which leaves three whole ones. They cost 3 units,
// below the capacity of 3.5 and also below the eviction target of 3.15, so removing the leftovers
// is enough and no tile has to go.
TEST(TileDiskCache, LeftoversGoBeforeAnyTile) {
    ScratchDirectory scratch("tamsa-tilecache-");
    const long long cost = tileCost();
    TileDiskCache cache(utf8(scratch.path), 1LL << 40);
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back(cache.tilePath("s", 1, {3, 0, i}));
        ASSERT_TRUE(storeTile(cache, paths.back()));
    }
    // A tile set aside, an ETag whose tile another viewer removed, a ".tmp" that no
    // transfer has held for hours; all used more recently than any tile.
    ASSERT_TRUE(cache.setAside(paths[0]));
    // In the folders of the tiles, as the eviction finds them.
    const std::string orphan = cache.tilePath("s", 1, {3, 0, 9}) + ".etag";
    // Written straight to disk, not through the cache, so the eviction has to discover it in the
    // folder.
    writeFile(wxString::FromUTF8(orphan), "\"gone\"");
    const std::string abandoned = cache.tilePath("s", 1, {3, 0, 8}) + ".tmp";
    writeFile(wxString::FromUTF8(abandoned), tileBytes());
    setModifiedAgo(abandoned, 2 * 3600);
    // Starts at 1 because the first tile was set aside. The ETag files keep their times, which is
    // why the tiles still count as fresh at the end.
    for (size_t i = 1; i < paths.size(); ++i)
        setModifiedAgo(paths[i], 3600);

    cache.waitUntilSettled();
    cache.setCapacity(3 * cost + cost / 2);
    cache.trim();
    EXPECT_FALSE(std::filesystem::exists(TileDiskCache::badPath(paths[0])));
    EXPECT_FALSE(std::filesystem::exists(orphan));
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    for (size_t i = 1; i < paths.size(); ++i)
        EXPECT_EQ(int(cache.state(paths[i]).state), int(TileDiskCache::State::Fresh)) << i;
}

// Two caches in one process stand for two viewers. Together they store 240 tiles where 20 fit, so
// both keep evicting while the other writes. Each thread has its own cache and its own result
// flag, and the flags are read only after the joins.
TEST(TileDiskCache, TwoViewersOnOneFolderEvictWithoutHarmAndKeepTheBound) {
    ScratchDirectory scratch("tamsa-tilecache-");
    ScopedCapturingLog capture;
    const long long cost = tileCost();
    const long long capacity = 20 * cost;
    TileDiskCache first(utf8(scratch.path), capacity);
    TileDiskCache second(utf8(scratch.path), capacity);
    const std::string bytes = tileBytes();
    // Both store into the same months and levels, so that each removes the other's tiles
    // and folders' entries vanish under the other's count.
    auto fill = [&](TileDiskCache* cache, const char* source, bool* ok) {
        *ok = true;
        // Months alternate between 1 and 2, and rows run from 0 to 6. storeTile() stands before
        // the && so that storing goes on after a failure.
        for (int i = 0; i < 120; ++i) {
            const std::string path = cache->tilePath(source, 1 + i % 2, {5, i % 7, i});
            *ok = storeTile(*cache, path, "\"e\"", bytes) && *ok;
            // The result is dropped, as the other viewer may not have stored that tile yet or may
            // have lost it already. A hit is possible where i - 1 is a multiple of 14: i = 15 asks
            // for row 0, column 14 in month 1, which the other stores at its i = 14. The
            // std::string makes the comparison one of text, not of pointers.
            cache->find(cache->tilePath(source == std::string("a") ? "b" : "a", 1, {5, 0, i - 1}));
        }
    };
    bool firstOk = false, secondOk = false;
    std::thread a(fill, &first, "a", &firstOk);
    std::thread b(fill, &second, "b", &secondOk);
    a.join();
    b.join();
    first.waitUntilSettled();
    second.waitUntilSettled();
    EXPECT_TRUE(firstOk);
    EXPECT_TRUE(secondOk);
    // Each sees the other's tiles at its next count; what the other stored since then is
    // the only slack.
    EXPECT_LE(diskBytes(utf8(scratch.path)), capacity + capacity / 10 + 2 * cost);
    // Before this the folder may hold 20 + 2 + 2 = 24 tile costs. Trimming with both threads
    // finished must bring it within 20, which takes counting the second viewer's tiles too.
    first.trim();
    EXPECT_LE(diskBytes(utf8(scratch.path)), capacity);
    // Files that vanish during a count are normal with two viewers and must not be logged as
    // errors.
    EXPECT_TRUE(capture.log().texts(wxLOG_Error).empty());
    // What is left is whole.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(utf8(scratch.path))) {
        if (entry.path().extension() == ".jpg") {
            EXPECT_EQ(TileDiskCache::checkTile(entry.path().string(), 256, 256, nullptr), "")
                << entry.path();
        }
    }
}

TEST(TileDiskCache, ChecksATileStrictlyAndSaysWhatKindOfFailureItIs) {
    ScratchDirectory scratch("tamsa-tilecheck-");
    const std::string tile = tileBytes();
    std::string corrupt = tile;
    // Flips bits in every seventh byte over up to 2000 bytes from the middle, some 286 bytes in a
    // tile long enough. The headers at the front and the last two bytes stay intact, so the damage
    // has to be noticed while decoding the scan data.
    for (size_t i = tile.size() / 2; i < tile.size() / 2 + 2000 && i + 2 < tile.size(); i += 7)
        corrupt[i] ^= 0x55;
    // The name is appended directly, which relies on scratch.path ending with a separator.
    const std::string cut = utf8(scratch.path) + "cut.jpg";
    const std::string flipped = utf8(scratch.path) + "corrupt.jpg";
    writeFile(wxString::FromUTF8(cut), tile.substr(0, tile.size() / 2));
    writeFile(wxString::FromUTF8(flipped), corrupt);

    struct Case {
        const char* name;
        std::string path;
        int width, height;
        PictureFailure kind;
    };
    const Case cases[] = {
        {"a tile", utf8(testPicture("256x256.jpg")), 256, 256, PictureFailure::NoFailure},
        {"a tile of another set's size", utf8(testPicture("256x256.jpg")), 512, 512,
         PictureFailure::Unsupported},
        {"a picture that is no tile", utf8(testPicture("2048x1024.jpg")), 256, 256,
         PictureFailure::Unsupported},
        {"cut short", cut, 256, 256, PictureFailure::Broken},
        {"corrupt scan data", flipped, 256, 256, PictureFailure::Broken},
        {"a text named .jpg", utf8(testPicture("notes.jpg")), 256, 256, PictureFailure::Broken},
        {"empty", utf8(testPicture("empty.jpg")), 256, 256, PictureFailure::Broken},
        {"a PNG", utf8(testPicture("rgb.png")), 64, 32, PictureFailure::Unsupported},
        {"CMYK", utf8(testPicture("cmyk.jpg")), 64, 32, PictureFailure::Unsupported},
        {"not there", utf8(scratch.path) + "none.jpg", 256, 256, PictureFailure::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a value that no row expects, so a check that forgets to set the kind fails.
        // The reason must be empty exactly when the kind is NoFailure.
        PictureFailure kind = PictureFailure::Cancelled;
        const std::string reason = TileDiskCache::checkTile(c.path, c.width, c.height, nullptr, &kind);
        EXPECT_EQ(int(kind), int(c.kind)) << reason;
        EXPECT_EQ(reason.empty(), c.kind == PictureFailure::NoFailure) << reason;
    }
}

// Setting aside moves the damaged bytes to badPath() and removes the ETag file. The lookup then
// reports the tile as missing, which is what leads to a new fetch instead of a revalidation of the
// broken file.
TEST(TileDiskCache, ABrokenTileIsSetAsideSoThatItIsFetchedAgain) {
    ScratchDirectory scratch("tamsa-tilecache-");
    TileDiskCache cache(utf8(scratch.path));
    const std::string path = cache.tilePath("s", 5, {1, 0, 1});
    ASSERT_TRUE(storeTile(cache, path));
    const std::string tile = tileBytes();
    // Overwritten after the store, so the ETag file still vouches for the tile and only decoding
    // it shows the damage.
    writeFile(wxString::FromUTF8(path), tile.substr(0, tile.size() / 3));  // damaged on disk
    EXPECT_NE(TileDiskCache::checkTile(path, 256, 256, nullptr), "");

    EXPECT_TRUE(cache.setAside(path));
    EXPECT_EQ(int(cache.find(path).state), int(TileDiskCache::State::Missing));
    EXPECT_EQ(readFile(wxString::FromUTF8(TileDiskCache::badPath(path))), tile.substr(0, tile.size() / 3));
    EXPECT_FALSE(std::filesystem::exists(TileDiskCache::etagPath(path)));
    // The tile has already been moved, so a second call finds nothing to set aside and returns
    // false.
    EXPECT_FALSE(cache.setAside(path));
}

TEST(TileDiskCache, KeepsTheMatrixSetOfASourceForAnOfflineStart) {
    ScratchDirectory scratch("tamsa-tilecache-");
    TileDiskCache cache(utf8(scratch.path));
    std::string bytes;
    // Nothing has been stored for this source yet, and loading must say so instead of handing out
    // an empty set.
    EXPECT_FALSE(cache.loadMatrixSet("s", bytes));
    const std::string json = "{\"id\": \"WorldCRS84Quad\", \"tileMatrices\": []}\n";
    std::string failure;
    ASSERT_TRUE(cache.storeMatrixSet("s", json, &failure)) << failure;
    ASSERT_TRUE(cache.loadMatrixSet("s", bytes));
    EXPECT_EQ(bytes, json);
    EXPECT_FALSE(std::filesystem::exists(cache.matrixSetPath("s") + ".tmp"));

    // Another viewer writing it at the same moment: this one leaves it to that one.
    const std::string tmp = cache.matrixSetPath("s") + ".tmp";
    // flock() locks belong to the open file, not to the process, so this separate open() conflicts
    // with the cache's own even within one process and can play the other viewer.
    const int other = open(tmp.c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(cache.storeMatrixSet("s", "{}", &failure));
    EXPECT_NE(failure.find("another viewer"), std::string::npos) << failure;
    // Closing the only descriptor of that open file releases the lock. The refused store must have
    // left the earlier set as it was, so "{}" may not appear below.
    close(other);
    ASSERT_TRUE(cache.loadMatrixSet("s", bytes));
    EXPECT_EQ(bytes, json);
}
