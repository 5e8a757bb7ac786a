#pragma once

#include <GL/gl.h>

class wxFrame;
class wxGLCanvas;
class wxGLContext;

// A shown frame filled by a double-buffered GL canvas with a depth buffer (the format the
// viewer's canvas asks for), its context made current. For tests that draw or upload.
class GLWindow {
public:
    explicit GLWindow(int width = 64, int height = 64);
    ~GLWindow();

    GLWindow(const GLWindow&) = delete;
    GLWindow& operator=(const GLWindow&) = delete;

    bool ready;  // the canvas reached the screen and its context is current
    wxFrame* frame;
    wxGLCanvas* canvas;    // a child of frame
    wxGLContext* context;  // owned
    const void* current;   // GLX's handle of `context`
};

// The GUI test main's stderr log target is replaced by the toolkit's dialog target when the
// GUI starts, and that one opens a modal dialog at exit if anything logged an error (the
// image decoder does, for bad files), which hangs a headless run. Puts a stderr target back.
void useStderrLog();

// Drains OpenGL's error flags (a bounded loop) and fails the test for each one found.
void expectNoGlError(const char* where);

// Makes no OpenGL context current on the calling thread, as on a thread that never made one
// current, or before the canvas's first paint.
void makeNoContextCurrent();
