/*
 * Builds an off-screen context that shares objects with the caller's current one, then lends it to
 * an uploading thread. create() obtains display, configuration, pbuffer and context in that order
 * and, on failure, releases what it holds so far. makeCurrent() and release() bracket the uploads
 * and tell DrawingContext, through adoptUpload(), which context is in use for them.
 */
#include "scene/uploadcontext.h"

#include <GL/gl.h>
#include <GL/glx.h>

#include "scene/drawingcontext.h"

UploadContext* UploadContext::create() {
    Display* display = glXGetCurrentDisplay();
    GLXContext shared = glXGetCurrentContext();
    if (!display || !shared)
        return nullptr;
    // Any RGBA pbuffer will do: nothing is drawn into it, and a texture does not belong to
    // a framebuffer's format.
    const int configWanted[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                                None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), configWanted, &count);
    if (!configs)
        return nullptr;
    if (count == 0) {
        // A list that was returned must be freed even when its count is zero.
        XFree(configs);
        return nullptr;
    }
    // The handle is copied out first; XFree releases just the list, so the configuration stays
    // usable.
    const GLXFBConfig config = configs[0];
    XFree(configs);
    const int sides[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
    const GLXPbuffer pbuffer = glXCreatePbuffer(display, config, sides);
    if (!pbuffer)
        return nullptr;
    // Sharing needs both contexts direct (or both indirect on one server).
    GLXContext context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, shared,
                                             glXIsDirect(display, shared));
    if (!context) {
        glXDestroyPbuffer(display, pbuffer);
        return nullptr;
    }
    return new UploadContext(display, context, pbuffer);
}

UploadContext::UploadContext(void* display, void* context, unsigned long pbuffer)
    : display(display), context(context), pbuffer(pbuffer) {}

UploadContext::~UploadContext() {
    Display* x = static_cast<Display*>(display);
    glXDestroyContext(x, static_cast<GLXContext>(context));
    glXDestroyPbuffer(x, pbuffer);
}

bool UploadContext::makeCurrent() {
    if (!glXMakeContextCurrent(static_cast<Display*>(display), pbuffer, pbuffer,
                               static_cast<GLXContext>(context)))
        return false;
    // Reported after GLX has accepted, so a refusal leaves DrawingContext as it was.
    DrawingContext::adoptUpload(context);
    return true;
}

void UploadContext::release() {
    // Without this test, a call from another thread would unbind whatever context that thread had
    // current.
    if (!isCurrent())
        return;
    glFinish();
    DrawingContext::adoptUpload(nullptr);
    glXMakeContextCurrent(static_cast<Display*>(display), None, None, nullptr);
}

bool UploadContext::isCurrent() const {
    // GLX tracks the current context per thread, so the answer depends on the caller.
    return glXGetCurrentContext() == static_cast<GLXContext>(context);
}
