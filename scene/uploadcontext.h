#pragma once

// A second OpenGL context that shares its objects with the canvas's, current on a 1 x 1
// pbuffer of its own, so that a thread other than the GUI thread can upload a texture that
// the canvas then draws: the start-up picture goes in while the window is still being
// built. Made on the GUI thread while the canvas's context is current there (it is the one
// shared); then current on one thread at a time, the one uploading, which finishes its
// work (glFinish) before it lets go, so that the canvas sees whole textures. Deleted on a
// thread where it is not current. GLX handles are kept opaque here so that this header
// pulls in no X11 names.
class UploadContext {
public:
    // Shares with the context current on the calling thread; null when there is none, or
    // the display has no pbuffer or will not share (the caller then uploads as before).
    static UploadContext* create();
    ~UploadContext();

    UploadContext(const UploadContext&) = delete;
    UploadContext& operator=(const UploadContext&) = delete;

    // On the uploading thread: false when GLX refused.
    bool makeCurrent();
    // Waits for every command given (glFinish) and leaves nothing current on this thread.
    void release();
    // Whether this context is current on the calling thread.
    bool isCurrent() const;

private:
    UploadContext(void* display, void* context, unsigned long pbuffer);

    void* display;         // the toolkit's X display, not owned
    void* context;         // GLXContext, owned
    unsigned long pbuffer; // GLXPbuffer, owned
};
