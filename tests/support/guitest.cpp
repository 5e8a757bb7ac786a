#include "support/guitest.h"

#include <cstdlib>
#include <memory>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

#include "app/commandline.h"
#include "app/tamsaframe.h"
#include "download/downloadmanager.h"
#include "view/tamsaglcanvas.h"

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

wxString scratchCachePath;

TamsaFrame* newFrame() {
    if (!TamsaFrame::downloadManager)
        TamsaFrame::downloadManager = new DownloadManager;
    // The frames' update threads look for imagery: keep it out of the working directory.
    if (scratchCachePath.empty()) {
        char name[] = "/tmp/tamsa-gui-test-XXXXXX";
        if (mkdtemp(name))
            scratchCachePath = name;
        TamsaFrame::cachePath = scratchCachePath + "/cache";
    }
    // Small, in the top-left corner: out of the way of the pictures that the end-to-end
    // tests take of their windows, and the same for every test.
    CommandLine::geometrySize = wxSize(400, 250);
    CommandLine::geometryPosition = wxPoint(0, 0);
    return new TamsaFrame(nullptr);
}

bool waitForPaint(TamsaFrame* frame) {
    // Shared with the handler, which stays bound as long as the canvas lives.
    auto painted = std::make_shared<bool>(false);
    frame->canvas->Bind(wxEVT_PAINT, [painted](wxPaintEvent& event) {
        *painted = true;
        event.Skip();
    });
    frame->canvas->Refresh();
    return pumpUntil([&] { return *painted; }, 5000);
}

void removeScratchCache() {
    if (!scratchCachePath.empty())
        wxFileName::Rmdir(scratchCachePath, wxPATH_RMDIR_RECURSIVE);
}
