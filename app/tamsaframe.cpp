#include "app/tamsaframe.h"

#include <GL/gl.h>
#include <wx/utils.h>

#include "download/downloadmanager.h"
#include "view/tamsaglcanvas.h"

wxString TamsaFrame::directoryPath;
wxString TamsaFrame::configPath = "config";
wxString TamsaFrame::cachePath = "cache";
DownloadManager* TamsaFrame::downloadManager = nullptr;

wxBEGIN_EVENT_TABLE(TamsaFrame, wxFrame)
    EVT_CLOSE(TamsaFrame::onClose)
wxEND_EVENT_TABLE()

namespace {
// The toolkit's default frame style: caption, clip children, close, system menu,
// minimise, maximise and resize border.
const long frameStyle = 0x20401E40;
const wxWindowID frameId = 6000;
}

TamsaFrame::TamsaFrame(TamsaApp* application)
    : application(application), canvas(nullptr), updateThread(nullptr),
      threadStopped(false), world(nullptr) {
    Create(nullptr, frameId, "Tamsa World Explorer", wxDefaultPosition, wxDefaultSize,
           frameStyle, "frame");
    Show();
    canvas = new TamsaGLCanvas(this);
}

TamsaFrame::~TamsaFrame() {
    if (canvas) {
        delete canvas;
        canvas = nullptr;
    }
}

void TamsaFrame::render() {
    if (!canvas)
        return;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Set after the clear: it applies to the next pass, and equals OpenGL's initial value.
    glClearColor(0, 0, 0, 0);
    if (!world) {
        canvas->SwapBuffers();
        wxMilliSleep(25);
        return;
    }
}

void TamsaFrame::onClose(wxCloseEvent& event) {
    // Stays last, after the update thread has stopped and so no transfer can start: ends
    // a running one, so that the program exits promptly with no half-written final file.
    if (downloadManager)
        downloadManager->shutdown();
    event.Skip();
}
