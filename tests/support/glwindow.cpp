/*
 * Opens a real window with a current OpenGL context for a test and takes it down again. The
 * constructor pumps GUI events until the canvas is on screen, and only then makes the context
 * current. If a step of that fails, `ready` is false and `current` stays null.
 */
#include "support/glwindow.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/log.h>

#include "scene/drawingcontext.h"
#include "support/guitest.h"

// Last: its X11 macros (None, Bool, Status) would clash with the headers above.
#include <GL/glx.h>

GLWindow::GLWindow(int width, int height)
    : ready(false), frame(nullptr), canvas(nullptr), context(nullptr), current(nullptr) {
    useStderrLog();
    frame = new wxFrame(nullptr, wxID_ANY, "GL test");
    frame->SetClientSize(width, height);
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().DoubleBuffer().Depth(16).EndList();
    canvas = new wxGLCanvas(frame, attributes, wxID_ANY, wxDefaultPosition, wxSize(width, height));
    context = new wxGLContext(canvas);
    frame->Show();
    // SetCurrent comes last in the chain: it is reached only when the canvas was shown within 5000
    // ms and the context is OK.
    ready = pumpUntil([&] { return canvas->IsShownOnScreen(); }, 5000) && context->IsOK() &&
            canvas->SetCurrent(*context);
    EXPECT_TRUE(ready) << "no GL canvas on the display (is DISPLAY an X server?)";
    if (ready)
        current = DrawingContext::adoptCurrent();  // what the code under test must find
    // Clears errors left by the set-up, so that a later expectNoGlError doesn't blame them on the
    // code under test.
    for (int i = 0; ready && i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

GLWindow::~GLWindow() {
    // Forgotten while the context still exists, so no record of it outlives the delete.
    DrawingContext::forget(current);
    delete context;
    // Destroy() only queues a top-level window for deletion; the idle processing in pumpFor
    // carries it out, canvas included.
    frame->Destroy();
    pumpFor(20);
}

void expectNoGlError(const char* where) {
    for (int i = 0; i < 16; ++i) {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR)
            return;
        ADD_FAILURE() << "OpenGL error 0x" << std::hex << error << " after " << where;
    }
}

void useStderrLog() {
    // SetActiveTarget hands back the previous target, which is then the caller's to delete.
    if (!dynamic_cast<wxLogStderr*>(wxLog::GetActiveTarget()))
        delete wxLog::SetActiveTarget(new wxLogStderr);
}

void makeNoContextCurrent() {
    if (Display* display = glXGetCurrentDisplay())
        glXMakeCurrent(display, None, nullptr);
}
