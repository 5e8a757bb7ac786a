// Drives the real viewer classes (TamsaApp, TamsaFrame, the default scene) from a warm
// cache and watches them from outside, through the application's event filter and a
// stand-in for the GL swap, so nothing the program does for its users changes:
//   frame_bench first            prints "textured <CLOCK_MONOTONIC ns>": the moment the
//                                swap of the first render pass that drew the picture
//                                (the image layer's drawn()) returned, wherever and
//                                whenever its texture was uploaded
//   frame_bench frames N W H     then sizes the canvas to W x H, waits for the picture's
//                                mip levels, and prints the mean milliseconds per render
//                                pass over N passes of the start view and of one from
//                                2.5 times as far ("frame VIEW trilinear MS nearest MS"):
//                                as drawn, and with the nearest minification that the
//                                picture had before, in alternating blocks
//   frame_bench frames N W H KM on|off
//                                the mean milliseconds per pass over N passes with the
//                                eye KM km above the Strait of Gibraltar, looking down,
//                                with the grid and the coastlines on or off (on: once the
//                                update thread has built them)
//   frame_bench frames N W H bare|all
//                                the mean milliseconds per pass over N passes of the start
//                                view: "bare" with nothing over the globe, "all" with every
//                                overlay on and the cursor over the globe
//   frame_bench close            asks the window to close right after its first paint
//                                and prints "close <CLOCK_MONOTONIC ns> decoding|loaded",
//                                the latter when the globe was ready by then; the caller
//                                times the rest until the process has ended
// All then close the window the way the close box does. Exit status 1 when the globe
// does not appear within a minute.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <wx/app.h>
#include <wx/event.h>
#include <wx/stopwatch.h>
#include <wx/thread.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "app/tamsaapp.h"
#include "app/tamsaframe.h"
#include "scene/imagelayer.h"
#include "scene/texture.h"
#include "geometry/quaternion.h"
#include "geometry/ray.h"
#include "geometry/vector.h"
#include "scene/world.h"
#include "view/camera.h"
#include "view/tamsaglcanvas.h"

namespace {
// Taken off the command line before the toolkit sees it: the viewer would refuse them.
int passes = 0, width = 0, height = 0;
double heightKm = -1;  // the start view unless given
bool linesOn = false;
bool closeAtFirstPaint = false;
const char* overlays = "";  // "bare", "all" or "" for the settings file's

long long monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

bool globeReady(const TamsaFrame* frame) {
    const World* world = frame ? frame->world : nullptr;
    return world && !world->children.empty() &&
           world->children.front()->initialized.load(std::memory_order_acquire);
}
}  // namespace

// Outside the anonymous namespace: wxIMPLEMENT_APP_NO_MAIN defines wxGetApp() for it,
// which would otherwise be an unused function of internal linkage.
// wxApp is already an event filter that sees every event first: the hook that the close
// figure uses; the first frame's is the swap (glXSwapBuffers below).
class BenchApp : public TamsaApp {
public:
    bool OnInit() override {
        // The viewer's own start-up, untouched.
        if (!TamsaApp::OnInit())
            return false;
        frame = dynamic_cast<TamsaFrame*>(GetTopWindow());
        if (!frame) {
            std::fprintf(stderr, "frame_bench: no main frame\n");
            return false;
        }
        watchdog.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            std::fprintf(stderr, "frame_bench: no textured frame within a minute\n");
            failed = true;
            finish();
        });
        watchdog.StartOnce(60000);
        return true;
    }

    int FilterEvent(wxEvent& event) override {
        if (closeAtFirstPaint && !seen && frame && event.GetEventType() == wxEVT_PAINT &&
            event.GetEventObject() == frame->canvas) {
            seen = true;
            CallAfter([this] { closeNow(); });
        }
        return Event_Skip;
    }

    // Every swap of the program's window comes here, just after it has returned. The first
    // one once the picture has been drawn ends the render pass that showed the globe: the
    // layer's own record of having drawn it, so that the figure does not depend on which
    // pass, event or thread brought the texture in.
    void swapped() {
        if (closeAtFirstPaint || seen || !wxIsMainThread())
            return;
        // A swap inside the viewer's OnInit comes before `frame` is set.
        const TamsaFrame* shown = frame ? frame : dynamic_cast<TamsaFrame*>(GetTopWindow());
        if (!shown || !shown->baseImageLayer || !shown->baseImageLayer->drawn())
            return;
        texturedAt = monotonicNs();
        seen = true;
        // After the handler that swapped has returned.
        CallAfter([this] { onTexturedFrame(); });
    }

    int OnRun() override {
        const int status = TamsaApp::OnRun();
        return failed ? 1 : status;
    }

private:
    void onTexturedFrame() {
        std::printf("textured %lld\n", texturedAt);
        std::fflush(stdout);
        if (passes > 0)
            measureFrames();
        finish();
    }

    void closeNow() {
        const bool loaded = globeReady(frame);
        std::printf("close %lld %s\n", monotonicNs(), loaded ? "loaded" : "decoding");
        std::fflush(stdout);
        finish();
    }

    void measureFrames() {
        frame->SetClientSize(width, height);
        wxStopWatch wait;
        while (frame->canvas->GetSize() != wxSize(width, height) && wait.Time() < 3000) {
            ProcessPendingEvents();
            Yield(true);
            wxMilliSleep(5);
        }
        if (frame->canvas->GetSize() != wxSize(width, height)) {
            std::fprintf(stderr, "frame_bench: the canvas did not take %d x %d\n", width, height);
            failed = true;
            return;
        }
        TamsaGLCanvas* canvas = frame->canvas;
        if (std::strcmp(overlays, "bare") == 0) {
            canvas->toggles = ViewToggles();
            canvas->toggles.readout = false;
        } else if (std::strcmp(overlays, "all") == 0) {
            canvas->toggles.graticule = canvas->toggles.coastlines = true;
            canvas->toggles.readout = canvas->toggles.help = true;
            canvas->cursor = wxPoint(width / 3, height / 3);
            canvas->cursorInside = true;
        }
        // The canvas's own present path, with glFinish so that each pass is counted until
        // Mesa has drawn it.
        auto pass = [&] {
            canvas->present();
            glFinish();
        };
        if (heightKm >= 0 || *overlays) {
            if (heightKm >= 0)
                placeEye(canvas);
            for (int i = 0; i < 5; ++i)
                pass();  // warm-up: texture upload, buffers of the new size
            // The coastlines come from the update thread: passes until its lines stop changing.
            wxStopWatch settle;
            while (linesOn && settle.Time() < 5000) {
                frame->world->updated.store(false, std::memory_order_release);
                wxMilliSleep(400);  // two of its ticks
                if (!frame->world->updated.load(std::memory_order_acquire) && settle.Time() > 1000)
                    break;
                pass();
            }
            const long long start = monotonicNs();
            for (int i = 0; i < passes; ++i)
                pass();
            const double ms = double(monotonicNs() - start) / 1e6 / passes;
            std::printf("frame %.4f ms %dx%d\n", ms, width, height);
            std::fflush(stdout);
            return;
        }
        // The view as it stays: the picture's levels in (its passes ask for no more).
        Texture* texture = frame->baseImageLayer->texture;
        for (wxStopWatch levels; texture->levelsPending() && levels.Time() < 10000;) {
            pass();
            wxMilliSleep(1);
        }
        if (texture->levelsPending()) {
            std::fprintf(stderr, "frame_bench: the picture's levels did not come in\n");
            failed = true;
            return;
        }
        auto minify = [&](GLint filter) {
            canvas->makeCurrent();
            glBindTexture(GL_TEXTURE_2D, texture->id);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        };
        const GLint filters[2] = {GL_LINEAR_MIPMAP_LINEAR, GL_NEAREST};
        const int blocks = 10;
        const struct {
            const char* name;
            double distance;  // of the start view's
        } views[] = {{"start", 1}, {"far", 2.5}};
        for (const auto& view : views) {
            frame->canvas->camera->reset();
            frame->canvas->camera->setPosition(frame->canvas->camera->position * view.distance);
            for (int i = 0; i < 5; ++i)
                pass();  // warm-up: texture upload, buffers of the new size
            double ms[2] = {0, 0};
            for (int block = 0; block < blocks; ++block) {
                for (int f = 0; f < 2; ++f) {
                    minify(filters[f]);
                    pass();  // the renderer's variant for this filter, untimed
                    const long long start = monotonicNs();
                    for (int i = 0; i < passes / blocks; ++i)
                        pass();
                    ms[f] += double(monotonicNs() - start) / 1e6;
                }
            }
            const int timed = passes / blocks * blocks;
            std::printf("frame %s trilinear %.4f nearest %.4f ms %dx%d\n", view.name,
                        ms[0] / timed, ms[1] / timed, width, height);
        }
        minify(GL_LINEAR_MIPMAP_LINEAR);
        std::fflush(stdout);
    }

    // Over the Strait of Gibraltar, looking straight down with north up.
    void placeEye(TamsaGLCanvas* canvas) {
        Camera* camera = canvas->camera;
        const double degree = 3.141592653589793 / 180;
        const double latitude = 36.0 * degree, longitude = -5.5 * degree;
        const Vector down(std::cos(latitude) * std::cos(longitude),
                          std::cos(latitude) * std::sin(longitude), std::sin(latitude));
        camera->reset();
        // The start view looks down at 0 N 0 E.
        camera->orientation = camera->orientation * Quaternion::turnTaking(Vector(1, 0, 0), down);
        camera->setPosition(down * (camera->worldRadius + heightKm * 1000));
        // Where the window's middle looks, for the caller to check the placing by.
        const Vector ground = camera->rayThrough(wxPoint(width / 2, height / 2)).grip(camera->worldRadius);
        std::printf("middle %.2f %.2f\n", std::asin(ground.z / ground.norm()) / degree,
                    std::atan2(ground.y, ground.x) / degree);
        canvas->toggles.graticule = linesOn;
        canvas->toggles.coastlines = linesOn;
    }

    void finish() {
        watchdog.Stop();
        if (frame)
            frame->Close();
        else
            ExitMainLoop();
    }

    TamsaFrame* frame = nullptr;
    wxTimer watchdog;
    bool seen = false;
    long long texturedAt = 0;  // CLOCK_MONOTONIC ns
    bool failed = false;
};

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

// Stands in front of libGL's (the executable's symbol wins, and it is exported for the
// toolkit's GL library to find): the real swap, then the bench's look at what it showed.
extern "C" void glXSwapBuffers(Display* display, GLXDrawable drawable) {
    using Swap = void (*)(Display*, GLXDrawable);
    static const Swap real = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
    if (!real) {
        std::fprintf(stderr, "frame_bench: no glXSwapBuffers behind this one\n");
        std::abort();
    }
    real(display, drawable);
    if (wxTheApp)
        static_cast<BenchApp*>(wxTheApp)->swapped();
}

int main(int argc, char** argv) {
    if ((argc == 5 || argc == 6 || argc == 7) && std::strcmp(argv[1], "frames") == 0) {
        passes = std::atoi(argv[2]);
        width = std::atoi(argv[3]);
        height = std::atoi(argv[4]);
        if (argc == 6) {
            overlays = argv[5];
            linesOn = std::strcmp(overlays, "all") == 0;
        } else if (argc == 7) {
            heightKm = std::atof(argv[5]);
            linesOn = std::strcmp(argv[6], "on") == 0;
        }
    } else if (argc == 2 && std::strcmp(argv[1], "close") == 0) {
        closeAtFirstPaint = true;
    } else if (!(argc == 2 && std::strcmp(argv[1], "first") == 0)) {
        std::fprintf(stderr, "usage: frame_bench first | close | frames N W H [bare|all | KM on|off]\n");
        return 2;
    }
    // The window size that the figures have always been taken at.
    char geometryOption[] = "--geometry";
    char geometryValue[] = "400x250";
    char* toolkitArgv[] = {argv[0], geometryOption, geometryValue, nullptr};
    int toolkitArgc = 3;
    return wxEntry(toolkitArgc, toolkitArgv);
}
