#include "app/updatethread.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/stopwatch.h>

#include "app/exception.h"
#include "app/tamsaframe.h"
#include "download/downloadmanager.h"
#include "scene/world.h"

UpdateThread::UpdateThread(TamsaFrame* frame)
    : wxThread(wxTHREAD_DETACHED), frame(frame), running(true) {}

UpdateThread::~UpdateThread() = default;

wxThread::ExitCode UpdateThread::Entry() {
    // Log straight to the application's target: a worker thread's lines would otherwise
    // wait in a buffer until the GUI thread flushes it.
    wxLog::SetThreadActiveTarget(wxLog::GetActiveTarget());

    while (running.load(std::memory_order_acquire)) {
        try {
            wxStopWatch watch;
            World* world = frame->world;
            world->update();
            if (world->updated.load(std::memory_order_acquire))
                wxWakeUpIdle();
            TamsaFrame::downloadManager->startNextDownload();
            const long rest = period - watch.Time();
            if (rest > 0)
                Sleep(rest);
        } catch (Exception& e) {
            e.log();
        }
    }
    wxLog::SetThreadActiveTarget(nullptr);
    frame->threadStopped.store(true, std::memory_order_release);
    return nullptr;
}
