#include "app/updatethread.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include "app/exception.h"
#include "app/tamsaframe.h"
#include "download/downloadmanager.h"
#include "scene/imagelayer.h"
#include "scene/world.h"
#include "support/guitest.h"
#include "support/testlog.h"

namespace {
// A world whose update takes a chosen time, may throw, and records when each tick began.
class TimedWorld : public World {
public:
    TimedWorld() : World("Earth", 6378137) {}

    void update() override {
        std::lock_guard<std::mutex> lock(mutex);
        starts.push_back(clock.Time());
        const size_t tick = starts.size();
        if (fault)
            fault(tick);
        if (tick == flagOnTick) {
            flagUpdatedLayers();
            flagged = true;
        }
        if (workMs > 0)
            wxMilliSleep(workMs);
    }

    std::vector<long> startTimes() {
        std::lock_guard<std::mutex> lock(mutex);
        return starts;
    }

    wxStopWatch clock;
    long workMs = 0;
    std::function<void(size_t tick)> fault;  // may throw
    size_t flagOnTick = 0;
    std::atomic<bool> flagged{false};

private:
    std::mutex mutex;
    std::vector<long> starts;
};

// A frame whose world is the instrumented one. Its first paint starts the update thread,
// as in the program; closing the frame stops it.
struct ThreadFixture : testing::Test {
    void start(long workMs = 0, std::function<void(size_t)> fault = {}, size_t flagOnTick = 0) {
        world = new TimedWorld;
        world->workMs = workMs;
        world->fault = fault;
        world->flagOnTick = flagOnTick;
        start(world);
    }
    void start(World* scene) {
        frame = newFrame();
        delete frame->world;  // and with it the default scene's layers
        frame->baseImageLayer = nullptr;
        frame->tileLayer = nullptr;
        frame->world = scene;
        ASSERT_TRUE(pumpUntil([&] { return frame->updateThread != nullptr; }, 5000));
    }

    // Closes the frame the way the close box does; returns how long the close handler took.
    long close() {
        wxStopWatch watch;
        frame->Close();
        const long took = watch.Time();
        EXPECT_TRUE(frame->threadStopped);
        EXPECT_EQ(frame->updateThread, nullptr);
        return took;
    }

    void TearDown() override {
        pumpFor(30);  // lets the toolkit destroy the closed frames
    }

    TamsaFrame* frame = nullptr;
    TimedWorld* world = nullptr;
};

// An image layer that runs out of memory on every update; it never looks for its file.
class StarvedImageLayer : public ImageLayer {
public:
    explicit StarvedImageLayer(World* world)
        : ImageLayer("Base Image - 03.2004", world, "world.topo.bathy.200403.jpg",
                     "http://127.0.0.1:9/public/", "/nonexistent/", Angle(-1, Angle::RADIANS),
                     Angle(1, Angle::RADIANS), Angle(-3, Angle::RADIANS), Angle(3, Angle::RADIANS),
                     world->radius) {}
    void initialize() override {}
    void update() override {
        updates.fetch_add(1);
        throw std::bad_alloc();
    }
    std::atomic<int> updates{0};
};
}  // namespace

TEST_F(ThreadFixture, ATickIsFollowedByTheRestOfTheTwoHundredMilliseconds) {
    struct Case { const char* name; long workMs; long minGap, maxGap; };
    const Case cases[] = {
        {"50 ms of work, then about 150 ms of sleep", 50, 190, 320},
        {"250 ms of work, then no sleep", 250, 245, 380},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.workMs);
        pumpFor(1100);
        const std::vector<long> starts = world->startTimes();
        close();
        pumpFor(30);
        ASSERT_GE(starts.size(), 3u);
        for (size_t i = 1; i < starts.size(); ++i) {
            EXPECT_GE(starts[i] - starts[i - 1], c.minGap) << "tick " << i;
            EXPECT_LE(starts[i] - starts[i - 1], c.maxGap) << "tick " << i;
        }
    }
}

TEST_F(ThreadFixture, ATickThatThrowsIsLoggedAndKeepsThePeriod) {
    // An Exception is logged each time it is thrown; anything else the first time its
    // message is met, so that a fault on every tick neither fills the log nor spins.
    struct Case {
        const char* name;
        std::function<void(size_t)> fault;
        std::vector<wxString> lines;
    };
    const Case cases[] = {
        {"an Exception on the second tick",
         [](size_t tick) { if (tick == 2) throw Exception("tick failed"); }, {"tick failed"}},
        {"a library's exception on every tick",
         [](size_t) { throw std::runtime_error("no file handles left"); }, {"no file handles left"}},
        {"something that is not a std::exception, on every tick", [](size_t) { throw 42; },
         {"an exception that is not a std::exception"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapturingLog capture;
        start(0, c.fault);
        pumpFor(900);
        const std::vector<long> starts = world->startTimes();
        close();
        pumpFor(30);
        ASSERT_GE(starts.size(), 3u);
        for (size_t i = 1; i < starts.size(); ++i)
            EXPECT_GE(starts[i] - starts[i - 1], 190) << "tick " << i;
        wxLog::FlushActive();
        EXPECT_EQ(capture.log().texts(wxLOG_Error), c.lines);
    }
}

TEST_F(ThreadFixture, AnImageLayerOutOfMemoryIsLoggedOnceAndTheWindowClosesAtOnce) {
    ScopedCapturingLog capture;
    World* scene = new World("Earth", 6378137);
    StarvedImageLayer* layer = new StarvedImageLayer(scene);
    scene->children.push_back(layer);
    start(scene);
    ASSERT_TRUE(pumpUntil([&] { return layer->updates.load() >= 4; }, 5000));
    const long took = close();
    EXPECT_LT(took, 700) << "the close waited for more than one sleep";
    wxLog::FlushActive();
    EXPECT_EQ(capture.log().texts(wxLOG_Error), std::vector<wxString>{"std::bad_alloc"});
}

TEST_F(ThreadFixture, ClosingDuringTheSleepEndsWithoutAnotherUpdate) {
    start();
    ASSERT_TRUE(pumpUntil([&] { return world->startTimes().size() == 1; }, 2000));
    wxMilliSleep(50);  // inside the first tick's sleep
    // The close handler joins the thread, which ends after the rest of its sleep.
    const long took = close();
    EXPECT_LT(took, 700);
    EXPECT_EQ(world->startTimes().size(), 1u);
}

TEST_F(ThreadFixture, AFlaggedChangeWakesTheIdleRenderWhichClearsTheFlag) {
    start(0, {}, 3);
    EXPECT_TRUE(pumpUntil([&] { return world->flagged.load(); }, 3000));
    // The idle pass that the wake-up brings renders and clears the flag.
    EXPECT_TRUE(pumpUntil([&] { return !world->updated.load(); }, 2000));
    close();
}
