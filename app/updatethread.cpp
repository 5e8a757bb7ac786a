#include "app/updatethread.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/stopwatch.h>

#include "app/exception.h"
#include "app/tamsaframe.h"
#include "download/downloadmanager.h"
#include "scene/world.h"

UpdateThread::UpdateThread(TamsaFrame* frame)
    : wxThread(wxTHREAD_JOINABLE), frame(frame), running(true) {}

UpdateThread::~UpdateThread() = default;

namespace {
// Raises the frame's threadStopped however Entry is left, so that a close never waits for
// ever: even an exception thrown while another is being logged ends the stop protocol.
class StoppedOnExit {
public:
    explicit StoppedOnExit(TamsaFrame* frame) : frame(frame) {}
    ~StoppedOnExit() { frame->threadStopped.store(true, std::memory_order_release); }

private:
    TamsaFrame* frame;
};
}  // namespace

wxThread::ExitCode UpdateThread::Entry() {
    StoppedOnExit stopped(frame);
    // Log straight to the application's target: a worker thread's lines would otherwise
    // wait in a buffer until the GUI thread flushes it.
    wxLog::SetThreadActiveTarget(wxLog::GetActiveTarget());

    while (running.load(std::memory_order_acquire)) {
        wxStopWatch watch;
        try {
            World* world = frame->world;
            world->update();
            if (world->updated.load(std::memory_order_acquire))
                wxWakeUpIdle();
            TamsaFrame::downloadManager->startNextDownload();
        } catch (Exception& e) {
            e.log();
        } catch (...) {
            // Out of memory, or a library's own exception: the next tick may fare better.
            Exception::logFirst(Exception::describeCurrent());
        }
        // Also after a failed tick: one that fails every time must not spin.
        const long rest = period - watch.Time();
        if (rest > 0)
            Sleep(rest);
    }
    wxLog::SetThreadActiveTarget(nullptr);
    return nullptr;
}
