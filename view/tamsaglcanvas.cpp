#include "view/tamsaglcanvas.h"

#include <GL/gl.h>
#include <wx/dcclient.h>

#include "app/tamsaframe.h"
#include "scene/world.h"
#include "view/camera.h"

wxBEGIN_EVENT_TABLE(TamsaGLCanvas, wxGLCanvas)
    EVT_SIZE(TamsaGLCanvas::onSize)
    EVT_PAINT(TamsaGLCanvas::onPaint)
    EVT_IDLE(TamsaGLCanvas::onIdle)
    EVT_ERASE_BACKGROUND(TamsaGLCanvas::onEraseBackground)
    EVT_KEY_UP(TamsaGLCanvas::onKeyUp)
    EVT_KEY_DOWN(TamsaGLCanvas::onKeyDown)
wxEND_EVENT_TABLE()

namespace {
// The render pass clears and the image layer depth-tests, so the format must have a depth
// buffer; the toolkit's attribute-less default on X11 has none.
wxGLAttributes pixelFormat() {
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().DoubleBuffer().Depth(16).EndList();
    return attributes;
}
}  // namespace

TamsaGLCanvas::TamsaGLCanvas(TamsaFrame* frame)
    : wxGLCanvas(frame, pixelFormat(), wxID_ANY, wxDefaultPosition, frame->GetClientSize(), 0,
                 "GLCanvas", wxNullPalette),
      frame(frame), context(nullptr), camera(nullptr), wireframe(false) {
    context = new wxGLContext(this);
    SetFocus();
}

TamsaGLCanvas::~TamsaGLCanvas() {
    if (context)
        delete context;
    if (camera)
        delete camera;
}

void TamsaGLCanvas::onSize(wxSizeEvent&) {
    // Size events before the default scene has made the camera are ignored.
    if (camera)
        camera->setViewport(GetSize(), false);
}

void TamsaGLCanvas::onPaint(wxPaintEvent&) {
    SetCurrent(*context);
    { wxPaintDC validate(this); }  // validates the damaged region; nothing draws through it
    frame->render();
    glFlush();
    SwapBuffers();
}

void TamsaGLCanvas::onIdle(wxIdleEvent&) {
    // Idle passes run only while the scene has changed; the render pass clears the flag.
    if (!frame->world || !frame->world->updated.load(std::memory_order_acquire))
        return;
    SetCurrent(*context);
    { wxClientDC validate(this); }
    frame->render();
    glFlush();
    SwapBuffers();
}

void TamsaGLCanvas::onEraseBackground(wxEraseEvent&) {
    // Never let the toolkit paint the background over the OpenGL picture.
}

void TamsaGLCanvas::onKeyUp(wxKeyEvent& event) {
    event.Skip();
}

void TamsaGLCanvas::onKeyDown(wxKeyEvent& event) {
    event.Skip();
}
