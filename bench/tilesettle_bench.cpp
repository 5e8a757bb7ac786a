// Drives the real viewer (TamsaApp, TamsaFrame, the default scene with its tile layer) and
// times, from the end of a move, how long until every tile that the view wants is drawn
// at its own level (TileLayer::settled):
//   tilesettle_bench W H ALTITUDE_KM...
// opens the window at W x H (--geometry), and once the globe is drawn, for each altitude in turn puts
// the camera that far above latitude 0, longitude 0 (the start view's orientation) and
// prints "settle ALTITUDE_KM MS fetched N bytes B" (the fetcher's counts so far). Exit
// status 1 when the globe or a settled view does not come within a minute.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/timer.h>

#include "app/tamsaapp.h"
#include "app/tamsaframe.h"
#include "scene/imagelayer.h"
#include "scene/tilelayer.h"
#include "scene/world.h"
#include "view/camera.h"
#include "view/tamsaglcanvas.h"

namespace {
std::vector<double> altitudesKm;

long long monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}
}  // namespace

class BenchApp : public TamsaApp {
public:
    bool OnInit() override {
        if (!TamsaApp::OnInit())
            return false;
        frame = dynamic_cast<TamsaFrame*>(GetTopWindow());
        if (!frame || !frame->tileLayer) {
            std::fprintf(stderr, "tilesettle_bench: no main frame with tiles\n");
            return false;
        }
        watchdog.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            std::fprintf(stderr, "tilesettle_bench: nothing settled within a minute\n");
            failed = true;
            done = true;
            frame->Close();
        });
        watchdog.StartOnce(60000);
        return true;
    }

    // A pass is a paint of the canvas, or an idle round while the world's changed flag is
    // up (the frame's idle stands for the canvas's, as in frame_bench); the check runs
    // once that pass has returned.
    int FilterEvent(wxEvent& event) override {
        if (!frame || done)
            return Event_Skip;
        if (!started && frame->baseImageLayer && frame->baseImageLayer->drawn()) {
            started = true;
            CallAfter([this] { move(); });
            return Event_Skip;
        }
        const wxEventType type = event.GetEventType();
        const wxObject* object = event.GetEventObject();
        const bool renders =
            (type == wxEVT_PAINT && object == frame->canvas) ||
            (type == wxEVT_IDLE && (object == frame || object == frame->canvas) &&
             frame->world->updated.load(std::memory_order_acquire));
        if (movedAt && renders)
            CallAfter([this] { check(); });
        return Event_Skip;
    }

    void check() {
        TileLayer* tiles = frame->tileLayer;
        if (!movedAt || tiles->passes() <= passesAtMove || !tiles->settled())
            return;
        const long long now = monotonicNs();
        const TileFetcher::Statistics statistics = tiles->fetchStatistics();
        std::printf("settle %.0f %.1f fetched %lld bytes %lld\n", altitudesKm[next - 1],
                    double(now - movedAt) / 1e6, statistics.fetched, statistics.bytes);
        std::fflush(stdout);
        movedAt = 0;
        CallAfter([this] { move(); });
    }

    int OnRun() override {
        const int status = TamsaApp::OnRun();
        return failed ? 1 : status;
    }

private:
    void move() {
        if (next >= altitudesKm.size()) {
            done = true;
            watchdog.Stop();
            TamsaFrame* closing = frame;
            frame = nullptr;
            closing->Close();
            return;
        }
        watchdog.StartOnce(60000);
        Camera* camera = frame->canvas->camera;
        camera->reset();
        const double radius = frame->world->radius;
        camera->setPosition(camera->position * ((radius + altitudesKm[next] * 1000) /
                                                camera->position.norm()));
        ++next;
        passesAtMove = frame->tileLayer->passes();
        movedAt = monotonicNs();
        frame->canvas->Refresh(false);
    }

    TamsaFrame* frame = nullptr;
    wxTimer watchdog;
    bool failed = false;
    bool started = false;
    bool done = false;
    size_t next = 0;
    long long movedAt = 0;
    unsigned long long passesAtMove = 0;
};

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: tilesettle_bench W H ALTITUDE_KM...\n");
        return 2;
    }
    for (int i = 3; i < argc; ++i)
        altitudesKm.push_back(std::atof(argv[i]));
    // The viewer sees only the window's size.
    char geometryOption[] = "--geometry";
    std::string geometry = std::string(argv[1]) + "x" + argv[2];
    char* toolkitArgv[] = {argv[0], geometryOption, &geometry[0], nullptr};
    int toolkitArgc = 3;
    return wxEntry(toolkitArgc, toolkitArgv);
}
