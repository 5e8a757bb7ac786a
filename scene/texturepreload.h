#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

#include <wx/string.h>

class Texture;

// The cached picture read and decoded into a Texture on a thread of its own, started by
// start-up as soon as the picture's path is known, so that the decode overlaps the
// toolkit's start-up instead of following the first paint. The image layer's first
// initialisation takes the result, waiting for the decode if it still runs. Meanwhile the
// GUI thread may have the texture's storage made (reserveStorage). Owns the texture until
// it is taken. Made, cancelled and asked to reserve on the GUI thread, taken on the update
// thread; the destructor cancels and joins (call it once nobody can be in take()).
class TexturePreload {
public:
    explicit TexturePreload(const wxString& path);
    ~TexturePreload();

    TexturePreload(const TexturePreload&) = delete;
    TexturePreload& operator=(const TexturePreload&) = delete;

    // Waits for the decode and hands the texture over when it was made from `path`;
    // otherwise drops it and returns null. Every later call returns null.
    Texture* take(const wxString& path);
    // Ends a decode under way within a batch of rows; the texture then fails as cancelled.
    void cancel();

    // GUI thread, context current, called again until it gives false: once the header has
    // told the sides and while the decode runs, has the texture's storage made
    // (Texture::reserve), so that the upload at the layer's first draw is a copy; only for
    // a picture of at most maxBytes of pixels, since the window is busy meanwhile. Releases
    // the storage again when the decode ends without a picture to fill it.
    bool reserveStorage(size_t maxBytes);

    const wxString path;

private:
    void join();

    std::atomic<bool> cancelled;
    // The header's sides, written by the thread before sidesKnown (release).
    int width;
    int height;
    int bytesPerPixel;
    std::atomic<bool> sidesKnown;
    // The thread's last write (release); `usable`: it decoded a picture that take() did
    // not drop.
    std::atomic<bool> finished;
    std::atomic<bool> usable;
    Texture* texture;  // owned until taken; written by the thread, read after the join
    bool taken;        // under `joining`
    std::mutex joining;
    std::thread thread;
    // GUI thread only.
    bool reserved = false;
    bool settled = false;  // nothing is left for reserveStorage to do
};
