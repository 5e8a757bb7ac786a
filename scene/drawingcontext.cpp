#include "scene/drawingcontext.h"

#include <wx/debug.h>
#include <wx/string.h>

#include <GL/glx.h>

std::atomic<const void*> DrawingContext::adopted{nullptr};

const void* DrawingContext::adoptCurrent() {
    const void* current = glXGetCurrentContext();
    adopted.store(current, std::memory_order_release);
    return current;
}

void DrawingContext::forget(const void* context) {
    const void* expected = context;
    adopted.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

bool DrawingContext::isCurrent() {
    const void* context = adopted.load(std::memory_order_acquire);
    return context && glXGetCurrentContext() == context;
}

void DrawingContext::check(const char* where) {
    wxASSERT_MSG(isCurrent(),
                 wxString::Format("%s called OpenGL without the canvas's context current: make "
                                  "it current first (TamsaGLCanvas::makeCurrent), or leave the "
                                  "call to the render pass",
                                  where));
}
