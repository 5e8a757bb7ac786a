#include "app/updatethread.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include "app/exception.h"
#include "app/tamsaframe.h"
#include "download/downloadmanager.h"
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
        if (tick == throwOnTick)
            throw Exception("tick failed");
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
    size_t throwOnTick = 0;
    size_t flagOnTick = 0;
    std::atomic<bool> flagged{false};

private:
    std::mutex mutex;
    std::vector<long> starts;
};

// A frame whose world is the instrumented one. Its first paint starts the update thread,
// as in the program; closing the frame stops it.
struct ThreadFixture : testing::Test {
    void start(long workMs = 0, size_t throwOnTick = 0, size_t flagOnTick = 0) {
        frame = newFrame();
        delete frame->world;
        world = new TimedWorld;
        world->workMs = workMs;
        world->throwOnTick = throwOnTick;
        world->flagOnTick = flagOnTick;
        frame->world = world;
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

TEST_F(ThreadFixture, AnExceptionIsLoggedOnceAndTheNextTickStartsAtOnce) {
    ScopedCapturingLog capture;
    start(0, 2);
    pumpFor(700);
    const std::vector<long> starts = world->startTimes();
    close();
    ASSERT_GE(starts.size(), 3u);
    EXPECT_GE(starts[1] - starts[0], 190);
    // The failed tick skips its sleep.
    EXPECT_LT(starts[2] - starts[1], 100);
    wxLog::FlushActive();
    const std::vector<wxString> errors = capture.log().texts(wxLOG_Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "tick failed");
}

TEST_F(ThreadFixture, ClosingDuringTheSleepEndsWithoutAnotherUpdate) {
    start();
    ASSERT_TRUE(pumpUntil([&] { return world->startTimes().size() == 1; }, 2000));
    wxMilliSleep(50);  // inside the first tick's sleep
    // The close handler polls in 200 ms steps: the thread ends after its sleep, the
    // handler notices at its next poll.
    const long took = close();
    EXPECT_GE(took, 100);
    EXPECT_LT(took, 700);
    EXPECT_EQ(world->startTimes().size(), 1u);
}

TEST_F(ThreadFixture, AFlaggedChangeWakesTheIdleRenderWhichClearsTheFlag) {
    start(0, 0, 3);
    EXPECT_TRUE(pumpUntil([&] { return world->flagged.load(); }, 3000));
    // The idle pass that the wake-up brings renders and clears the flag.
    EXPECT_TRUE(pumpUntil([&] { return !world->updated.load(); }, 2000));
    close();
}
