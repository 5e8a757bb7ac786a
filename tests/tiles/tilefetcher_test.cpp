/*
 * Runs a TileFetcher against a local HTTP server and checks the outcomes it reports, what it
 * leaves in a scratch disk cache and how many requests the server saw. A test hands over a list
 * with want(), then pumps the event loop on its own thread while the worker transfers, and polls
 * takeResults(). One server is shared by the suite; tests that stop a server, slow it down or
 * measure its concurrency start their own. Cache paths come from the tile key and not from the
 * route, so cases that must not meet in the cache use different keys.
 */
#include "tiles/tilefetcher.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/stopwatch.h>

#include "support/pictures.h"
#include "support/pump.h"
#include "support/scratchdirectory.h"
#include "support/testfiles.h"
#include "support/testlog.h"
#include "support/testserver.h"
#include "tiles/tilediskcache.h"

namespace {
typedef TileFetcher::Outcome Outcome;

// Copies the bytes out of wxWidgets' buffer, so the result outlives `text`.
std::string utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

// A path, not the picture's bytes: the server is started with it, and tests read the file to
// compare what was stored.
std::string tilePicture() {
    return utf8(testPicture("256x256.jpg"));
}

// The files under `folder` whose names end with `suffix`.
int filesUnder(const std::string& folder, const std::string& suffix) {
    int n = 0;
    // With an error_code, a folder that cannot be opened gives the end iterator instead of an
    // exception, so a cache folder never created counts as 0 files.
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator i(folder, error), end; i != end; ++i) {
        const std::string name = i->path().filename().string();
        // The length test comes first because the subtraction is unsigned: a 3-letter name against
        // ".tmp" would wrap around.
        n += name.size() >= suffix.size() &&
             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    return n;
}

// Tells a file left in place from one replaced under the same name. A missing file gives 0, so two
// missing files compare equal.
ino_t inodeOf(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 ? s.st_ino : 0;
}

// A fetcher and a scratch cache, with time-outs and pauses cut for tests; the test
// thread is the caller, which pumps the toolkit so that the worker's log lines arrive.
class TileFetcherTest : public testing::Test {
protected:
    // Runs once, before the first test. libcurl takes proxies from the environment, which must not
    // come between the fetcher and a loopback server, and curl_global_init belongs before any
    // worker thread exists.
    static void SetUpTestSuite() {
        clearProxyEnvironment();
        curl_global_init(CURL_GLOBAL_DEFAULT);
        server = new TestServer({"--jpeg", tilePicture()});
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // A fatal failure in SetUp makes gtest skip the test's body, so no test waits out its time
    // limits on a server that never started.
    void SetUp() override { ASSERT_TRUE(server->running()); }

    // With these values the pauses after failed tries run 100, 200, 400, 800 ms and then stay at
    // 800. Tests that need other limits change the returned copy.
    static TileFetcher::Settings quick() {
        TileFetcher::Settings s;
        s.connectTimeoutMs = 2000;
        s.lowSpeedTimeSeconds = 5;
        s.firstPauseMs = 100;
        s.longestPauseMs = 800;
        return s;
    }

    // The tile `key` under the server path `route` (ending in "/"): URL route/Z/ROW/COL.jpg.
    TileFetcher::Request request(const TestServer& at, const std::string& route, TileKey key,
                                 int side = 256) {
        // Key {5, 2, 3} under "/etag/many/" becomes ".../etag/many/5/2/3.jpg".
        TileFetcher::Request r;
        r.key = key;
        r.url = utf8(at.url(wxString::FromUTF8(route))) + std::to_string(key.z) + "/" +
                std::to_string(key.row) + "/" + std::to_string(key.col) + ".jpg";
        // The route is not part of this path: two requests with the same key share one cache file
        // even if their URLs differ.
        r.path = cache.tilePath("s", 1, key);
        // The size the tile is required to have. The server's picture is 256 px a side, so asking
        // for 512 provokes a refusal.
        r.tileWidth = r.tileHeight = side;
        return r;
    }
    // Tiles of one level on the shared server, eight to a row: i = 11 gives row 1, column 3.
    std::vector<TileFetcher::Request> requests(const std::string& route, int z, int count) {
        std::vector<TileFetcher::Request> list;
        for (int i = 0; i < count; ++i)
            list.push_back(request(*server, route, {z, i / 8, i % 8}));
        return list;
    }

    // Results until `count` have arrived (fewer when the time is up).
    static std::vector<TileFetcher::Result> collect(TileFetcher& fetcher, size_t count,
                                                    long timeoutMs = 20000) {
        std::vector<TileFetcher::Result> all;
        pumpUntil(
            [&] {
                // A poll takes only what has come in since the last one, so the results are
                // gathered here across polls.
                for (TileFetcher::Result& r : fetcher.takeResults())
                    all.push_back(std::move(r));
                // At least `count`, since one poll may bring several. Callers compare the size
                // exactly, which also catches a surplus result.
                return all.size() >= count;
            },
            timeoutMs);
        return all;
    }

    // The log lines so far that contain `fragment`.
    int lines(const char* fragment) {
        // wxWidgets holds back messages logged on other threads until the main thread flushes
        // them; without this the worker's lines could be missed.
        wxLog::FlushActive();
        int n = 0;
        for (const CapturingLog::Entry& e : capture.log().entries())
            n += e.text.Contains(fragment);
        return n;
    }

    // Static because SetUpTestSuite is, and so shared by the tests: its request counts carry over
    // from one test to the next.
    static TestServer* server;
    ScratchDirectory dir{"tamsa-tilefetch-"};
    // Must stay below `dir`, whose path it uses while being built. The "tiles/" folder is not
    // created here; the test for documents relies on that.
    TileDiskCache cache{utf8(dir.path) + "tiles/"};
    ScopedCapturingLog capture;
};
TestServer* TileFetcherTest::server = nullptr;
}  // namespace

TEST_F(TileFetcherTest, FetchesSeveralTilesAtOnceOverConnectionsKeptAlive) {
    // A distant server: each answer takes 100 ms, so tiles fetched one by one would show.
    TestServer distant({"--jpeg", tilePicture(), "--delay", "100"});
    ASSERT_TRUE(distant.running());
    std::vector<TileFetcher::Request> list;
    for (int i = 0; i < 24; ++i)
        list.push_back(request(distant, "/etag/many/", {5, i / 6, i % 6}));
    // Atomic because the worker may call wake while this thread reads the count, and declared
    // before the fetcher so that it outlives it. Several results may share one wake, so the test
    // asks for at least one.
    std::atomic<int> wakes(0);
    TileFetcher::Settings settings = quick();
    settings.wake = [&wakes] { wakes.fetch_add(1); };
    TileFetcher fetcher(&cache, settings);
    fetcher.want(list);
    const std::vector<TileFetcher::Result> results = collect(fetcher, list.size());
    ASSERT_EQ(results.size(), list.size());
    EXPECT_GE(wakes.load(), 1);

    // The stored files must match the served picture byte for byte.
    const std::string tile = readFile(wxString::FromUTF8(tilePicture()));
    for (const TileFetcher::Result& r : results) {
        // The casts to int give a failure message plain numbers to print.
        EXPECT_EQ(int(r.outcome), int(Outcome::Fetched)) << r.url << ": " << r.reason;
        EXPECT_EQ(readFile(wxString::FromUTF8(r.path)), tile) << r.path;
        EXPECT_EQ(int(cache.state(r.path).state), int(TileDiskCache::State::Fresh));
        EXPECT_FALSE(cache.state(r.path).etag.empty());
    }
    // Exactly one request a tile: a retry or a duplicate would show here.
    EXPECT_EQ(distant.requestCountUnder("/etag/many/"), 24);
    // Six at a time over six connections, each carrying one tile after another.
    EXPECT_GE(distant.concurrency(), 2);
    EXPECT_LE(distant.concurrency(), 6);
    EXPECT_GE(distant.connections(), 2);
    EXPECT_LE(distant.connections(), 6);
    EXPECT_EQ(fetcher.statistics().fetched, 24);
    EXPECT_EQ(fetcher.statistics().bytes, 24 * (long long)tile.size());

    // Still listed by a caller that has not decoded them yet: not asked for again.
    fetcher.want(list);
    // That nothing happens can only be seen by waiting: this gives the worker time to send a
    // request it should not.
    pumpFor(300);
    EXPECT_TRUE(fetcher.takeResults().empty());
    EXPECT_EQ(distant.requestCountUnder("/etag/many/"), 24);
    EXPECT_EQ(filesUnder(cache.directory, ".tmp"), 0);
}

TEST_F(TileFetcherTest, KeepsOnlyWholeTilesAndRemembersWhereThereAreNone) {
    // Each row sends two tiles down one route, so that a refusal has the chance to be logged
    // twice.
    struct Case {
        const char* name;
        const char* route;
        int side;  // what the set's tiles must measure
        Outcome outcome;
    };
    const Case cases[] = {
        {"a tile", "/status/200/", 256, Outcome::Fetched},
        {"404: no deeper detail there", "/status/404/", 256, Outcome::NotFound},
        {"410 too", "/status/410/", 256, Outcome::NotFound},
        {"forbidden", "/status/403/", 256, Outcome::Refused},
        {"a server error for this tile", "/status/500/", 256, Outcome::Refused},
        {"moved elsewhere", "/status/301/", 256, Outcome::Refused},
        {"a Wi-Fi login page", "/html/", 256, Outcome::Refused},
        {"an empty body", "/empty/", 256, Outcome::Refused},
        {"corrupt scan data", "/corrupt/", 256, Outcome::Refused},
        {"cut short, ended by a close", "/cut/50/", 256, Outcome::Refused},
        {"cut short, in proper chunks", "/chunkedcut/50/", 256, Outcome::Refused},
        {"shorter than its declared length", "/short/", 256, Outcome::Refused},
        {"a declared 5 MiB", "/declared/5242880/", 256, Outcome::Refused},
        {"endless, with no length", "/endless/", 256, Outcome::Refused},
        {"a tile of another set's size", "/status/200/", 512, Outcome::Refused},
    };
    // Each case gets a level of its own. On a shared level, the file kept by the first case would
    // lie in the cache for the later ones.
    int z = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The line counts below are for this case alone.
        capture.log().clear();
        ++z;
        const std::vector<TileFetcher::Request> list = {request(*server, c.route, {z, 0, 0}, c.side),
                                                        request(*server, c.route, {z, 0, 1}, c.side)};
        // The 404 row, second in the table, counts under "/status/404/2/". The closing slash keeps
        // level 1 of "/status/200/" apart from level 15, which the last row uses.
        const std::string prefix = std::string(c.route) + std::to_string(z) + "/";
        // A new fetcher, so that pauses and known gaps from one case do not affect the next.
        TileFetcher fetcher(&cache, quick());
        fetcher.want(list);
        const std::vector<TileFetcher::Result> results = collect(fetcher, 2);
        ASSERT_EQ(results.size(), 2u);
        for (const TileFetcher::Result& r : results) {
            EXPECT_EQ(int(r.outcome), int(c.outcome)) << r.reason;
            const bool kept = c.outcome == Outcome::Fetched;
            // checkTile returns its complaint, empty for a good tile. The size is 256 even in the
            // row that asks for 512, where no file may exist at all.
            EXPECT_EQ(TileDiskCache::checkTile(r.path, 256, 256, nullptr).empty(), kept);
            EXPECT_EQ(std::filesystem::exists(r.path), kept);
            EXPECT_EQ(std::filesystem::exists(TileDiskCache::etagPath(r.path)), kept);
            EXPECT_FALSE(std::filesystem::exists(r.path + ".tmp"));
            // Only a 404 or 410 is remembered as a gap; a refusal may be temporary.
            EXPECT_EQ(fetcher.knownMissing(r.url), c.outcome == Outcome::NotFound);
        }
        // One line for a kind of refusal, however many tiles; a missing tile is no fault.
        EXPECT_EQ(lines("refused"), c.outcome == Outcome::Refused ? 1 : 0);
        // Counts the error lines whatever their text, so a second message in other words fails
        // too.
        EXPECT_EQ(int(capture.log().texts(wxLOG_Error).size()), c.outcome == Outcome::Refused ? 1 : 0);

        // Asked for again: none reaches the server and none is answered twice. A missing
        // tile is known; a refused one waits for its pause.
        const int asked = server->requestCountUnder(wxString::FromUTF8(prefix));
        fetcher.want(list);
        pumpFor(300);
        EXPECT_EQ(server->requestCountUnder(wxString::FromUTF8(prefix)), asked);
        EXPECT_TRUE(fetcher.takeResults().empty());
    }
}

TEST_F(TileFetcherTest, ANewListDropsWhatIsNoLongerWantedAndAbortsItsTransfers) {
    // About 40 s a tile: nothing of the old list can end by itself during the test.
    const std::string slow = "/slowjpeg/256/500/old/";
    TileFetcher fetcher(&cache, quick());
    fetcher.want(requests(slow, 4, 40));
    ASSERT_TRUE(pumpUntil([&] { return server->requestCountUnder(wxString::FromUTF8(slow)) == 6; },
                          10000));
    // Twelve count as in flight though the server sees six: the other six have been started but
    // wait for a connection, and 28 of the 40 are not started yet.
    ASSERT_TRUE(pumpUntil([&] { return fetcher.statistics().inFlight == 12; }, 10000));
    // Time for a seventh request to show up, if the limit did not hold.
    pumpFor(200);
    EXPECT_EQ(server->requestCountUnder(wxString::FromUTF8(slow)), 6);

    // Level 4 again: these three have the cache paths, and so the .tmp names, of the first three
    // slow tiles. They can be stored only once the aborted transfers have let go of those files.
    const std::vector<TileFetcher::Request> fresh = requests("/etag/new/", 4, 3);
    fetcher.want(fresh);
    // Ten seconds is far less than a slow tile needs, so three results in that time show that the
    // connections were freed by aborting.
    const std::vector<TileFetcher::Result> results = collect(fetcher, 3, 10000);
    ASSERT_EQ(results.size(), 3u);
    for (const TileFetcher::Result& r : results) {
        EXPECT_EQ(int(r.outcome), int(Outcome::Fetched)) << r.reason;
        EXPECT_NE(r.url.find("/etag/new/"), std::string::npos) << r.url;
    }
    // The six under way were aborted, the 34 waiting never reached the server.
    EXPECT_TRUE(pumpUntil([&] { return fetcher.statistics().inFlight == 0; }, 10000));
    EXPECT_EQ(server->requestCountUnder(wxString::FromUTF8(slow)), 6);
    EXPECT_EQ(filesUnder(cache.directory, ".tmp"), 0);
    EXPECT_EQ(filesUnder(cache.directory, ".jpg"), 3);
    // Dropped tiles are not reported, not even as refused.
    EXPECT_TRUE(fetcher.takeResults().empty());
}

TEST_F(TileFetcherTest, AServerThatStopsIsLeftAloneWithGrowingPausesAndLoggedOnce) {
    // On the heap, so that it can be stopped in the middle of the test.
    std::unique_ptr<TestServer> gone(new TestServer({"--jpeg", tilePicture()}));
    ASSERT_TRUE(gone->running());
    // Kept because `gone` is null by the time the URLs are built, which is also why the requests
    // below are put together by hand.
    const int port = gone->port;
    TileFetcher fetcher(&cache, quick());
    // One tile first, so that the fetcher has known this host as working before it goes away.
    fetcher.want({request(*gone, "/etag/before/", {1, 0, 0})});
    ASSERT_EQ(collect(fetcher, 1).size(), 1u);
    gone.reset();

    std::vector<TileFetcher::Request> list;
    for (int i = 0; i < 30; ++i) {
        TileFetcher::Request r;
        r.key = {6, i / 8, i % 8};
        r.url = "http://127.0.0.1:" + std::to_string(port) + "/etag/during/" + std::to_string(i) + ".jpg";
        r.path = cache.tilePath("s", 1, r.key);
        list.push_back(r);
    }
    // Leaves the first tile's transfer out of the count.
    const long long before = fetcher.statistics().started;
    fetcher.want(list);
    // The four pauses add up to 100 + 200 + 400 + 800 = 1500 ms.
    pumpFor(1500);
    // A host that cannot be reached gives no result: the tiles stay wanted instead of being
    // refused.
    EXPECT_TRUE(fetcher.takeResults().empty());
    // Thirty waiting tiles but one host, which is what the pause and the log line belong to.
    EXPECT_EQ(fetcher.hostsDown(), 1);
    EXPECT_EQ(lines("does not answer"), 1);
    // A refused connection fails at once: without the pauses this would be thousands.
    // The first round, then one try after 100, 200, 400 and 800 ms.
    EXPECT_LE(fetcher.statistics().started - before, 12 + 6);
    EXPECT_EQ(filesUnder(cache.directory, ".tmp"), 0);

    // The same port, so that the URLs already handed over work again.
    TestServer back({"--jpeg", tilePicture(), "--port", std::to_string(port)});
    ASSERT_TRUE(back.running());
    ASSERT_EQ(back.port, port);
    // want() is not called again: the fetcher has kept the list and resumes it at the first try
    // that succeeds.
    const std::vector<TileFetcher::Result> results = collect(fetcher, list.size(), 15000);
    EXPECT_EQ(results.size(), list.size());
    for (const TileFetcher::Result& r : results)
        EXPECT_EQ(int(r.outcome), int(Outcome::Fetched)) << r.reason;
    EXPECT_EQ(fetcher.hostsDown(), 0);
    EXPECT_EQ(lines("does not answer"), 1);
    EXPECT_EQ(lines("answers again"), 1);
}

TEST_F(TileFetcherTest, AStaleTileIsAskedForWithItsEtag) {
    struct Case {
        const char* name;
        const char* etag;  // written over the kept one; null: kept as it came
        bool stale;
        bool etagFile;
        Outcome outcome;
        // How many requests the second fetcher sends.
        int requests;
        int status;  // the server's answer to the second request
    };
    const Case cases[] = {
        {"the server still has it", nullptr, true, true, Outcome::NotModified, 1, 304},
        {"the server has another", "\"older\"", true, true, Outcome::Fetched, 1, 200},
        {"no ETag kept", nullptr, true, false, Outcome::Fetched, 1, 200},
        // A second viewer fetched it meanwhile.
        {"fresh in the cache", nullptr, false, true, Outcome::Fetched, 0, 200},
    };
    // A tile of its own for each case, so that neither files nor request counts mix.
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TileFetcher::Request r = request(*server, "/etag/again/", {7, 0, row++});
        const wxString route = wxString::FromUTF8(r.url.substr(r.url.find("/etag/")));
        {
            // In a scope of its own, so that this fetcher is gone before the second starts and the
            // cache is all they share.
            TileFetcher first(&cache, quick());
            first.want({r});
            ASSERT_EQ(collect(first, 1).size(), 1u);
        }
        // Read before the tag is overwritten or removed: this is what must be back at the end.
        const std::string served = cache.state(r.path).etag;
        const ino_t inode = inodeOf(r.path);
        if (c.etag)
            writeFile(wxString::FromUTF8(TileDiskCache::etagPath(r.path)), c.etag);
        // Here the maximum age stays as it is: a missing ETag file alone must be enough for the
        // tile to be fetched again, and without a tag the server answers 200.
        if (!c.etagFile)
            unlink(TileDiskCache::etagPath(r.path).c_str());
        else if (c.stale)
            cache.setMaxAge(0);

        const int asked = server->requestCount(route);
        TileFetcher second(&cache, quick());
        second.want({r});
        const std::vector<TileFetcher::Result> results = collect(second, 1);
        // Back to normal before the checks: at a maximum age of 0 the tile could not count as
        // fresh below, and the next case starts with the same cache object.
        cache.setMaxAge(TileDiskCache::defaultMaxAgeSeconds);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(int(results[0].outcome), int(c.outcome)) << results[0].reason;
        EXPECT_EQ(server->requestCount(route) - asked, c.requests);
        // For the fresh tile no second request is made, so this is still the 200 of the first
        // fetch.
        EXPECT_EQ(server->lastStatus(route), c.status);
        // A new body is written beside the old file and then takes its name, which changes the
        // inode. After a 304, or with no request, the file itself must have stayed.
        EXPECT_EQ(inodeOf(r.path) == inode, c.outcome == Outcome::NotModified || c.requests == 0);
        // Fresh again, with the server's tag.
        EXPECT_EQ(int(cache.state(r.path).state), int(TileDiskCache::State::Fresh));
        EXPECT_EQ(cache.state(r.path).etag, served);
    }
}

TEST_F(TileFetcherTest, OfflineACachedTileStaysAndIsStillShown) {
    const std::string tile = readFile(wxString::FromUTF8(tilePicture()));
    TileFetcher::Request r;
    r.key = {3, 1, 2};
    r.url = "http://127.0.0.1:" + std::to_string(deadLoopbackPort()) + "/tiles/3/1/2.jpg";
    r.path = cache.tilePath("s", 1, r.key);
    // The test plays the earlier download itself, so it has to make the folder and go through .tmp
    // and store().
    std::filesystem::create_directories(std::filesystem::path(r.path).parent_path());
    writeFile(wxString::FromUTF8(r.path + ".tmp"), tile);
    ASSERT_TRUE(cache.store(r.path + ".tmp", r.path, "\"kept\"", nullptr));
    cache.setMaxAge(0);  // due for its revalidation

    TileFetcher fetcher(&cache, quick());
    fetcher.want({r});
    // Long enough for the pauses of 100, 200 and 400 ms, so several failed tries must leave the
    // tile alone and log one line.
    pumpFor(1000);
    EXPECT_TRUE(fetcher.takeResults().empty());
    EXPECT_EQ(lines("does not answer"), 1);
    // Stale, not missing: there is still a picture to draw, and the kept tag allows a cheap check
    // later.
    EXPECT_EQ(int(cache.find(r.path).state), int(TileDiskCache::State::Stale));
    EXPECT_EQ(readFile(wxString::FromUTF8(r.path)), tile);
    EXPECT_EQ(cache.state(r.path).etag, "\"kept\"");
}

TEST_F(TileFetcherTest, ATileThatAnotherViewerFetchesIsTakenFromTheCache) {
    const TileFetcher::Request r = request(*server, "/etag/shared/", {8, 2, 3});
    const wxString route = wxString::FromUTF8(r.url.substr(r.url.find("/etag/")));
    std::filesystem::create_directories(std::filesystem::path(r.path).parent_path());
    const std::string tmp = r.path + ".tmp";
    const int other = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(other, 0);
    // A flock belongs to the open file, not the process, so this descriptor can stand for another
    // viewer although the fetcher runs in the same process.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);

    TileFetcher fetcher(&cache, quick());
    fetcher.want({r});
    // While the lock is held the fetcher must wait: it neither asks the server nor reports a
    // result.
    pumpFor(600);
    EXPECT_TRUE(fetcher.takeResults().empty());
    EXPECT_EQ(server->requestCount(route), 0);

    // The other viewer's body arrives and takes its name, through its own cache object.
    const std::string tile = readFile(wxString::FromUTF8(tilePicture()));
    ASSERT_EQ(write(other, tile.data(), tile.size()), ssize_t(tile.size()));
    TileDiskCache theirs(cache.directory);
    // Stored before the lock is released by close(). The other way round, the fetcher could get
    // the lock, find no tile and download it itself.
    ASSERT_TRUE(theirs.store(tmp, r.path, "\"theirs\"", nullptr));
    close(other);

    const std::vector<TileFetcher::Result> results = collect(fetcher, 1, 5000);
    ASSERT_EQ(results.size(), 1u);
    // Reported as Fetched although this fetcher sent no request: the caller only needs to know
    // that the file is there.
    EXPECT_EQ(int(results[0].outcome), int(Outcome::Fetched));
    EXPECT_EQ(server->requestCount(route), 0);
}

TEST_F(TileFetcherTest, ADocumentArrivesInMemory) {
    struct Case {
        const char* name;
        const char* route;
        Outcome outcome;
    };
    const Case cases[] = {
        {"a small file", "/status/200/", Outcome::Fetched},
        {"larger than 1 MiB", "/large/2097152/", Outcome::Refused},
        {"not there", "/status/404/", Outcome::NotFound},
    };
    const std::string tile = readFile(wxString::FromUTF8(tilePicture()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileFetcher::Request r;
        // A document has no tile key, size or cache path; its bytes come back in the result's
        // body.
        r.kind = TileFetcher::Kind::Document;
        r.url = utf8(server->url(c.route)) + "tilematrixset.json";
        TileFetcher fetcher(&cache, quick());
        fetcher.want({r});
        const std::vector<TileFetcher::Result> results = collect(fetcher, 1);
        ASSERT_EQ(results.size(), 1u);
        // The first row's body is the JPEG, whatever the URL's ending: the fetcher passes a
        // document on without judging its contents.
        EXPECT_EQ(int(results[0].outcome), int(c.outcome)) << results[0].reason;
        // A refused or missing document has an empty body, never the part that had arrived.
        EXPECT_EQ(results[0].body, c.outcome == Outcome::Fetched ? tile : std::string());
    }
    EXPECT_FALSE(std::filesystem::exists(cache.directory));
}

TEST_F(TileFetcherTest, StoppingEndsAHundredTransfersInFlight) {
    TileFetcher::Settings settings = quick();
    // Both limits have to go up: whichever stayed low would keep the hundred transfers from
    // running together.
    settings.connectionsPerHost = 100;
    settings.transfers = 100;
    TestServer own({"--jpeg", tilePicture()});
    ASSERT_TRUE(own.running());
    std::vector<TileFetcher::Request> list;
    for (int i = 0; i < 100; ++i)
        list.push_back(request(own, "/slowjpeg/256/500/stop/", {9, i / 10, i % 10}));
    TileFetcher fetcher(&cache, settings);
    fetcher.want(list);
    // Waits until the server itself has all hundred under way, so that stop() meets transfers that
    // are really running.
    ASSERT_TRUE(pumpUntil([&] { return own.concurrency() >= 100; }, 30000)) << own.concurrency();

    wxStopWatch watch;
    fetcher.stop();
    // Only a hang fails here; bench/tilefetch_bench measures the time.
    EXPECT_LT(watch.Time(), 5000);
    // Checked without pumping in between: stop() must have ended the transfers and removed their
    // .tmp files by the time it returns.
    EXPECT_EQ(fetcher.statistics().inFlight, 0);
    EXPECT_EQ(filesUnder(cache.directory, ".tmp"), 0);
    EXPECT_EQ(filesUnder(cache.directory, ".jpg"), 0);
    EXPECT_TRUE(fetcher.takeResults().empty());
}
