#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include <wx/string.h>

class Texture;
class UploadContext;

// The cached picture read and decoded into a Texture on a thread of its own, started by
// start-up as soon as the picture's path is known, so that the decode overlaps the
// toolkit's start-up instead of following the first paint. The image layer's first
// initialisation takes the result, waiting for the decode if it still runs. Meanwhile the
// GUI thread may have the texture's storage made (reserveStorage). Owns the texture until
// it is taken. Made, cancelled and asked to reserve on the GUI thread, taken on the update
// thread; the destructor cancels and joins (call it once nobody can be in take()).
// A preload told that the canvas will offer an UploadContext uploads the picture itself,
// so that it is a texture before the window's first paint: a picture of up to bandFrom
// bytes is decoded whole, then its base uploaded through the context; a larger one is
// decoded in bands straight into its storage (no whole copy of its pixels). Without an
// offer within offerWaitMs (or with a null one) the texture is left to the GUI thread's
// upload, as for a preload that expects none.
class TexturePreload {
public:
    static constexpr size_t bandFrom = size_t(32) << 20;
    static constexpr int offerWaitMs = 2000;

    explicit TexturePreload(const wxString& path, bool expectsUploadContext = false);
    ~TexturePreload();

    TexturePreload(const TexturePreload&) = delete;
    TexturePreload& operator=(const TexturePreload&) = delete;

    // Waits for the decode and hands the texture over when it was made from `path`;
    // otherwise drops it and returns null. Every later call returns null.
    Texture* take(const wxString& path);
    // Ends a decode under way within a batch of rows; the texture then fails as cancelled.
    void cancel();
    // The thread has ended with the picture a texture already (uploaded through the offered
    // context), not yet taken: any thread.
    bool uploaded() const;

    // GUI thread, once, with the canvas's context current (null: none can be had). Owned
    // from here on; deleted once the picture no longer needs it.
    void offerUploadContext(UploadContext* context);

    // GUI thread, context current, called again until it gives false: once the header has
    // told the sides and while the decode runs, has the texture's storage made
    // (Texture::reserve), so that the upload at the layer's first draw is a copy; only for
    // a picture of at most maxBytes of pixels, since the window is busy meanwhile. Releases
    // the storage again when the decode ends without a picture to fill it.
    bool reserveStorage(size_t maxBytes);

    const wxString path;

private:
    void join();
    // The preload's thread: the offered context, waiting for the offer up to offerWaitMs;
    // null when none comes (or none is expected, or the preload was cancelled).
    UploadContext* awaitUploadContext();
    void dropUploadContext();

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
    bool uploadedHere = false;  // written by the thread before `finished`
    Texture* texture;  // owned until taken; written by the thread, read after the join
    bool taken;        // under `joining`
    std::mutex joining;
    std::thread thread;
    // The offer: under `offering`.
    const bool expectsUploadContext;
    bool offered = false;
    bool contextDone = false;  // the thread needs no context any more
    UploadContext* uploadContext = nullptr;
    std::mutex offering;
    std::condition_variable offerMade;
    // GUI thread only.
    bool offeredOne = false;  // a context was offered: nothing for reserveStorage to do
    bool reserved = false;
    bool settled = false;  // nothing is left for reserveStorage to do
};
