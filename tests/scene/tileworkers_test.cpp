/*
 * Exercises the pool of threads that decodes tile pictures and builds tile meshes. Jobs go in
 * through submit, a worker turns each into a Result under the job's key and calls the ready
 * callback, and the test collects results by polling take. The tests cover what a result holds on
 * success and failure, the dropping of jobs still in the queue, and stopping with work under way.
 * Whatever a callback captures is declared before the pool, so that it is destroyed after it.
 */
#include "scene/tileworkers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <wx/stopwatch.h>

#include "scene/texture.h"
#include "scene/vertextable.h"
#include "support/pictures.h"

namespace {
const double pi = 3.141592653589793;

// The width and height are what the picture must measure; one of another size comes back as a
// failed texture.
TileWorkers::Job pictureJob(const TileKey& key, const char* picture, int width, int height) {
    TileWorkers::Job job;
    job.key = key;
    job.picture = testPicture(picture);
    job.tileWidth = width;
    job.tileHeight = height;
    return job;
}

// Adds a mesh to any job, with or without a picture. The box is one fixed patch unrelated to the
// job's key, as the tests look only at whether a mesh came and at its vertex count.
TileWorkers::Job meshJob(TileWorkers::Job job) {
    job.mesh = true;
    job.box = TilePatch::Box{0, pi / 8, 0, pi / 8};
    job.radius = 6378137;
    return job;
}

// Takes results until `count` have come, or a while has passed.
std::map<TileKey, TileWorkers::Result> takeAll(TileWorkers& workers, size_t count) {
    // A second result under the same key would replace the first and not be counted, so callers
    // use distinct keys.
    std::map<TileKey, TileWorkers::Result> all;
    // The deadline turns a lost result into a failed check in the caller instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
        // take may return nothing or several results at once, so it is polled until enough have
        // come.
        for (TileWorkers::Result& result : workers.take())
            all[result.key] = std::move(result);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return all;
}
}  // namespace

TEST(TileWorkers, EachResultHoldsWhatItsJobAskedFor) {
    // Atomic because the callback runs on the worker threads.
    std::atomic<int> ready(0);
    TileWorkers workers([&ready] { ++ready; });
    const TileKey both{3, 1, 2}, meshOnly{3, 1, 3}, wrongSize{3, 1, 4}, missing{3, 1, 5};
    workers.submit(meshJob(pictureJob(both, "2x2.jpg", 2, 2)));
    TileWorkers::Job mesh = meshJob(TileWorkers::Job());
    mesh.key = meshOnly;
    workers.submit(mesh);
    workers.submit(pictureJob(wrongSize, "512x256.jpg", 256, 256));
    workers.submit(pictureJob(missing, "no-such-file.jpg", 256, 256));

    std::map<TileKey, TileWorkers::Result> results = takeAll(workers, 4);
    // Must hold before the lookups below, since operator[] would quietly insert an empty result
    // for a key that never came.
    ASSERT_EQ(results.size(), 4u);
    // Failed jobs announce themselves too.
    EXPECT_EQ(ready.load(), 4);
    const TileWorkers::Result& made = results[both];
    ASSERT_TRUE(made.texture);
    EXPECT_FALSE(made.texture->loadFailed) << made.texture->failureReason;
    EXPECT_NE(made.texture->pixels, nullptr);
    EXPECT_FALSE(made.texture->isLoaded()) << "uploading is the GUI thread's";
    ASSERT_TRUE(made.mesh);
    EXPECT_EQ(made.mesh->vertexCount, unsigned((TilePatch::segments + 1) * (TilePatch::segments + 1)));
    EXPECT_FALSE(results[meshOnly].texture);
    EXPECT_TRUE(results[meshOnly].mesh);
    // A failed picture still yields a texture object, which carries the reason; an empty texture
    // means that no picture was asked for.
    const struct {
        TileKey key;
        const char* reason;
    } failures[] = {{wrongSize, "512 x 256 pixels, not the tile size 256 x 256"},
                    {missing, "no such file"}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.reason);
        const TileWorkers::Result& failed = results[f.key];
        ASSERT_TRUE(failed.texture);
        EXPECT_TRUE(failed.texture->loadFailed);
        EXPECT_EQ(failed.texture->failureReason, f.reason);
        EXPECT_FALSE(failed.mesh);
    }
}

// The one worker is held in its first `ready` until the others are dropped: only the jobs
// still wanted run after it.
TEST(TileWorkers, QueuedJobsNoLongerWantedAreDroppedBeforeTheyStart) {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    TileWorkers workers(
        [&] {
            // Only the first call blocks; later ones find held set and return at once. The wait
            // lets go of the mutex, so the test can take it, and its time limit frees the worker
            // even if an assertion ends the test before released is set.
            std::unique_lock<std::mutex> guard(mutex);
            if (held)
                return;
            held = true;
            changed.notify_all();
            changed.wait_for(guard, std::chrono::seconds(20), [&] { return released; });
        },
        1);
    for (int col = 0; col < 6; ++col)
        workers.submit(pictureJob(TileKey{5, 0, col}, "2x2.jpg", 2, 2));
    {
        std::unique_lock<std::mutex> guard(mutex);
        // Once held is set the single worker has taken column 0, so exactly columns 1 to 5 are
        // still queued.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return held; }));
    }
    EXPECT_EQ(workers.queued(), 5u);
    // The predicate picks the jobs to drop: 1, 3 and 5 go, 2 and 4 stay.
    EXPECT_EQ(workers.dropQueued([](const TileKey& key) { return key.col % 2 == 1; }), 3u);
    EXPECT_EQ(workers.queued(), 2u);
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Set under the mutex so that the worker cannot miss the change between checking released
        // and going to sleep.
        released = true;
    }
    changed.notify_all();
    const std::map<TileKey, TileWorkers::Result> results = takeAll(workers, 3);
    std::vector<int> columns;
    for (const auto& result : results)
        columns.push_back(result.first.col);
    EXPECT_EQ(columns, (std::vector<int>{0, 2, 4}));
    // takeAll returns as soon as it has three results, so a job dropped in vain gets a moment to
    // show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(workers.take().empty()) << "a dropped job ran";
}

// Closing with tiles in flight: the decodes under way stop within a batch of rows, the rest
// never start. How long it takes is a benchmark's to say; this only catches a wait.
TEST(TileWorkers, StoppingCancelsTheDecodesUnderWayAndDropsTheRest) {
    TileWorkers workers(nullptr);
    for (int col = 0; col < 100; ++col)
        workers.submit(pictureJob(TileKey{9, 0, col}, "8192x4096-progressive.jpg", 8192, 4096));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the first decodes
    wxStopWatch watch;
    workers.stop();
    const long took = watch.Time();
    printf("[ the stop took %ld ms ]\n", took);
    EXPECT_LT(took, 5000) << "the stop waited for whole decodes";
    EXPECT_EQ(workers.queued(), 0u);
    EXPECT_TRUE(workers.take().empty());
    // After stop a job handed in is discarded rather than queued.
    workers.submit(pictureJob(TileKey{9, 0, 0}, "2x2.jpg", 2, 2));
    EXPECT_EQ(workers.queued(), 0u) << "a stopped pool took a job";
}
