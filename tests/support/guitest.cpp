#include "support/guitest.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

#include "app/tamsaframe.h"
#include "download/downloadmanager.h"

namespace {
void pumpOnce() {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        for (int i = 0; i < 1000 && loop->Pending(); ++i)
            loop->Dispatch();
    }
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}
}  // namespace

bool pumpUntil(const std::function<bool()>& done, long timeoutMs) {
    wxStopWatch watch;
    while (!done()) {
        if (watch.Time() > timeoutMs)
            return false;
        pumpOnce();
        wxMilliSleep(2);
    }
    return true;
}

void pumpFor(long ms) {
    wxStopWatch watch;
    while (watch.Time() < ms) {
        pumpOnce();
        wxMilliSleep(2);
    }
}

TamsaFrame* newFrame() {
    if (!TamsaFrame::downloadManager)
        TamsaFrame::downloadManager = new DownloadManager;
    return new TamsaFrame(nullptr);
}
