// Drives the real viewer (TamsaApp, TamsaFrame, the default scene with its tile layer) and
// times, from the end of a move, how long until every tile that the view wants is drawn
// at its own level (TileLayer::settled):
//   tilesettle_bench W H ALTITUDE_KM...
// opens the window at W x H (--geometry), and once the globe is drawn, for each altitude in
// turn puts the camera that far above latitude 0, longitude 0 (the start view's
// orientation) and prints "settle ALTITUDE_KM MS fetched N bytes B" (the fetcher's counts so far). Exit
// status 1 when the globe or a settled view does not come within a minute.
//   tilesettle_bench W H flight [--no-tiles]
// flies instead, once the globe is drawn: 600 render passes 16 ms apart (as the paint
// handler does them, plus glFinish) from 20 000 km above 0 N 0 E down to the 10 km floor
// while turning 30 degrees east, and prints "flight p99 MS max MS rss MIB": the 99th
// percentile and the longest pass, and the largest resident size seen during the flight;
// --no-tiles (passed on to the viewer) gives the same flight over the whole-world picture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <wx/app.h>
#include <wx/utils.h>
#include <wx/timer.h>

#include "app/tamsaapp.h"
#include "app/tamsaframe.h"
#include "scene/imagelayer.h"
#include "scene/tilelayer.h"
#include "scene/world.h"
#include "geometry/quaternion.h"
#include "view/camera.h"
#include "view/tamsaglcanvas.h"

namespace {
std::vector<double> altitudesKm;
bool flight = false;

double residentMiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %lf kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib / 1024;
}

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
        if (!frame || (!flight && !frame->tileLayer)) {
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
            if (flight)
                CallAfter([this] { fly(); });
            else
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
    void fly() {
        done = true;
        TamsaGLCanvas* canvas = frame->canvas;
        Camera* camera = canvas->camera;
        const double radius = frame->world->radius;
        const int passes = 600;
        const double pi = 3.141592653589793;
        std::vector<double> ms;
        double rss = residentMiB();
        for (int i = 0; i <= passes; ++i) {
            const double f = double(i) / passes;
            const double altitude = 20000e3 * std::pow(10e3 / 20000e3, f);
            camera->reset();
            camera->setPosition(camera->position * ((radius + altitude) / camera->position.norm()));
            const Quaternion turn(Vector(0, 0, 1), 30 * pi / 180 * f);
            camera->setPosition(turn * camera->position);
            camera->orientation *= turn;
            const long long start = monotonicNs();
            canvas->present();
            glFinish();
            const long long end = monotonicNs();
            ms.push_back(double(end - start) / 1e6);
            if (i % 20 == 0)
                rss = std::max(rss, residentMiB());
            // The results of the tiles' threads wait for the next pass, as between frames.
            const long long next = start + 16000000LL;
            while (monotonicNs() < next)
                wxMilliSleep(1);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("flight p99 %.2f max %.2f rss %.1f\n", ms[size_t(0.99 * (ms.size() - 1))],
                    ms.back(), rss);
        std::fflush(stdout);
        watchdog.Stop();
        TamsaFrame* closing = frame;
        frame = nullptr;
        closing->Close();
    }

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
        std::fprintf(stderr,
                     "usage: tilesettle_bench W H ALTITUDE_KM... | W H flight [--no-tiles]\n");
        return 2;
    }
    bool noTiles = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "flight") == 0)
            flight = true;
        else if (std::strcmp(argv[i], "--no-tiles") == 0)
            noTiles = true;
        else
            altitudesKm.push_back(std::atof(argv[i]));
    }
    // The viewer sees only the window's size.
    char geometryOption[] = "--geometry";
    std::string geometry = std::string(argv[1]) + "x" + argv[2];
    char noTilesOption[] = "--no-tiles";
    char* toolkitArgv[] = {argv[0], geometryOption, &geometry[0], noTiles ? noTilesOption : nullptr,
                           nullptr};
    int toolkitArgc = noTiles ? 4 : 3;
    return wxEntry(toolkitArgc, toolkitArgv);
}
