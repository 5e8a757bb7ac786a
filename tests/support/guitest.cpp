#include "support/guitest.h"

#include <memory>

#include <wx/event.h>

#include "app/commandline.h"
#include "app/tamsaframe.h"
#include "download/downloadmanager.h"
#include "support/scratchdirectory.h"
#include "support/testserver.h"
#include "view/tamsaglcanvas.h"

namespace {
ScratchDirectory* scratchCache = nullptr;  // made by the first newFrame()
}  // namespace

TamsaFrame* newFrame() {
    if (!TamsaFrame::downloadManager)
        TamsaFrame::downloadManager = new DownloadManager;
    // The frames' update threads look for imagery: keep it out of the working directory.
    if (!scratchCache) {
        scratchCache = new ScratchDirectory("tamsa-gui-test-");
        TamsaFrame::cachePath = scratchCache->path + "cache";
    }
    // Small, in the top-left corner: out of the way of the pictures that the end-to-end
    // tests take of their windows, and the same for every test.
    CommandLine::geometrySize = wxSize(400, 250);
    CommandLine::geometryPosition = wxPoint(0, 0);
    // Detail tiles from a port where nothing can answer: a tile server that a test run or
    // an installed package keeps on the default port must not draw over the pictures.
    static const wxString noTileServer = wxString::Format(
        "http://127.0.0.1:%d/tiles/2004{month}/{z}/{row}/{col}.jpg", deadLoopbackPort());
    CommandLine::tilesUrl = noTileServer;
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
    delete scratchCache;
    scratchCache = nullptr;
}
