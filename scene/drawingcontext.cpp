/*
 * Compares the thread's current GLX context with two remembered handles: one shared by the
 * program, held in an atomic, and one for each thread's uploads. The checks only assert: they make
 * nothing current and do not stop the call that follows.
 */
#include "scene/drawingcontext.h"

#include <wx/debug.h>
#include <wx/string.h>

#include <GL/glx.h>

std::atomic<const void*> DrawingContext::adopted{nullptr};

namespace {
// Each thread's own: an upload context is current on one thread at a time.
thread_local const void* uploadContext = nullptr;
}  // namespace

const void* DrawingContext::adoptCurrent() {
    const void* current = glXGetCurrentContext();
    adopted.store(current, std::memory_order_release);
    return current;
}

// Clears the handle only if it is still this one, so an owner going away does not drop a context
// adopted since.
void DrawingContext::forget(const void* context) {
    const void* expected = context;
    adopted.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

bool DrawingContext::isCurrent() {
    const void* context = adopted.load(std::memory_order_acquire);
    // The null test matters: with nothing adopted and nothing current, both sides would be null
    // and compare equal.
    return context && glXGetCurrentContext() == context;
}

void DrawingContext::check(const char* where) {
    wxASSERT_MSG(isCurrent(),
                 wxString::Format("%s called OpenGL without the canvas's context current: make "
                                  "it current first (TamsaGLCanvas::makeCurrent), or leave the "
                                  "call to the render pass",
                                  where));
}

void DrawingContext::adoptUpload(const void* context) {
    uploadContext = context;
}

bool DrawingContext::uploadCurrent() {
    if (isCurrent())
        return true;
    // Compared again with GLX, since the thread may have switched contexts after adopting.
    return uploadContext && glXGetCurrentContext() == uploadContext;
}

void DrawingContext::checkUpload(const char* where) {
    wxASSERT_MSG(uploadCurrent(),
                 wxString::Format("%s filled a texture without the canvas's context current, "
                                  "nor an upload context of this thread's (UploadContext::"
                                  "makeCurrent)",
                                  where));
}
