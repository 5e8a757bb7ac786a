#pragma once

#include <atomic>

// The OpenGL context that the program draws with, and the check that each place calling
// OpenGL makes: a call made while that context is not current on the calling thread does
// nothing (before the canvas's first paint, or on the update thread) or lands in another
// context. The canvas adopts its own context each time it makes it current and forgets it
// before deleting it; tests that draw into a window of their own adopt theirs. Uploads may
// also go through the start-up picture's UploadContext, which shares the canvas's objects:
// a thread adopts it for itself while it is current there (checkUpload accepts either).
// The handle is GLX's, kept opaque here so that this header pulls in no X11 names.
class DrawingContext {
public:
    // The context current on the calling thread becomes the one to draw with; returns it,
    // null if none is current.
    static const void* adoptCurrent();
    // Forgets `context` if it is the one to draw with: its owner is about to delete it.
    static void forget(const void* context);
    // Whether the context to draw with is current on the calling thread.
    static bool isCurrent();
    // A programmer's error unless isCurrent(): `where` names the caller in the message.
    static void check(const char* where);

    // The upload context made current on the calling thread (null: let go of it).
    static void adoptUpload(const void* context);
    // The canvas's context, or this thread's upload context, is current on this thread.
    static bool uploadCurrent();
    // A programmer's error unless uploadCurrent(): for the calls that only fill textures.
    static void checkUpload(const char* where);

private:
    static std::atomic<const void*> adopted;
};
