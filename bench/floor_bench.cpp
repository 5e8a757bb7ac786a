// The floor under the time to the first frame: a wx program with nothing but a frame and
// an OpenGL canvas of the viewer's pixel format, which exits after its first swap.
// Prints "swap <CLOCK_MONOTONIC ns>" at that moment, for scripts/bench to subtract the
// moment it started the process.
#include <cstdio>
#include <ctime>

#include <GL/gl.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>

namespace {
long long monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

wxGLAttributes pixelFormat() {
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().DoubleBuffer().Depth(16).EndList();
    return attributes;
}

class FloorCanvas : public wxGLCanvas {
public:
    explicit FloorCanvas(wxFrame* frame)
        : wxGLCanvas(frame, pixelFormat(), wxID_ANY, wxDefaultPosition, frame->GetClientSize()),
          context(this) {
        Bind(wxEVT_PAINT, &FloorCanvas::onPaint, this);
    }

private:
    void onPaint(wxPaintEvent&) {
        wxPaintDC validate(this);
        if (swapped)
            return;
        SetCurrent(context);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glFlush();
        SwapBuffers();
        swapped = true;
        std::printf("swap %lld\n", monotonicNs());
        std::fflush(stdout);
        GetParent()->Close();
    }

    wxGLContext context;
    bool swapped = false;
};
}  // namespace

// Outside the anonymous namespace: wxIMPLEMENT_APP defines wxGetApp() for it, which
// would otherwise be an unused function of internal linkage.
class FloorApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "floor");
        frame->Show();
        new FloorCanvas(frame);
        return true;
    }
};

wxIMPLEMENT_APP(FloorApp);
