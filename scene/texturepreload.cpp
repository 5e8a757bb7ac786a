#include "scene/texturepreload.h"

#include <chrono>

#include "image/imagelimits.h"
#include "image/picturedecoder.h"
#include "scene/texture.h"
#include "scene/uploadcontext.h"

TexturePreload::TexturePreload(const wxString& path, bool expectsUploadContext)
    : path(path.Clone()), cancelled(false), width(0), height(0), bytesPerPixel(0),
      sidesKnown(false), finished(false), usable(false), texture(nullptr), taken(false),
      expectsUploadContext(expectsUploadContext) {
    // The thread gets its own copy of the string: wxString is not shared across threads.
    const wxString threadPath = path.Clone();
    thread = std::thread([this, threadPath] {
        // The header alone first (a fraction of a millisecond), so that the GUI thread can
        // have the texture's storage made while the pixels decode.
        PictureDecoder header(threadPath, &cancelled);
        if (header.readSides()) {
            width = header.width;
            height = header.height;
            bytesPerPixel = header.bytesPerPixel;
            sidesKnown.store(true, std::memory_order_release);
        }
        const bool large = sidesKnown.load(std::memory_order_relaxed) &&
                           size_t(width) * size_t(height) * size_t(bytesPerPixel) > bandFrom;
        UploadContext* upload = large ? awaitUploadContext() : nullptr;
        Texture* made;
        if (upload) {
            made = new Texture(threadPath, &cancelled, *upload);
        } else {
            made = new Texture(threadPath, &cancelled);
            // Decoded already: the upload, while the window is still being built.
            if (!made->loadFailed && (upload = awaitUploadContext()) && upload->makeCurrent()) {
                made->loadElsewhere();
                upload->release();
            }
        }
        dropUploadContext();
        uploadedHere = made->isLoaded();
        texture = made;
        usable.store(!made->loadFailed, std::memory_order_release);
        finished.store(true, std::memory_order_release);
    });
}

UploadContext* TexturePreload::awaitUploadContext() {
    if (!expectsUploadContext)
        return nullptr;
    std::unique_lock<std::mutex> lock(offering);
    offerMade.wait_for(lock, std::chrono::milliseconds(offerWaitMs), [this] {
        return offered || cancelled.load(std::memory_order_acquire);
    });
    return cancelled.load(std::memory_order_acquire) ? nullptr : uploadContext;
}

void TexturePreload::dropUploadContext() {
    UploadContext* dropped;
    {
        std::lock_guard<std::mutex> lock(offering);
        contextDone = true;
        dropped = uploadContext;
        uploadContext = nullptr;
    }
    delete dropped;
}

void TexturePreload::offerUploadContext(UploadContext* context) {
    offeredOne = context != nullptr;
    {
        std::lock_guard<std::mutex> lock(offering);
        offered = true;
        if (!contextDone) {
            uploadContext = context;
            context = nullptr;
        }
    }
    offerMade.notify_all();
    delete context;  // the picture is decoded and uploaded, or failed, already
}

TexturePreload::~TexturePreload() {
    cancel();
    join();
    delete texture;
    // Offered after the thread had ended, or never asked for.
    dropUploadContext();
}

void TexturePreload::join() {
    std::lock_guard<std::mutex> lock(joining);
    if (thread.joinable())
        thread.join();
}

Texture* TexturePreload::take(const wxString& wanted) {
    join();
    std::lock_guard<std::mutex> lock(joining);
    Texture* result = taken || wanted != path ? nullptr : texture;
    if (!result) {
        delete texture;
        usable.store(false, std::memory_order_release);
    }
    texture = nullptr;
    taken = true;
    return result;
}

bool TexturePreload::uploaded() const {
    return finished.load(std::memory_order_acquire) && uploadedHere &&
           usable.load(std::memory_order_acquire);
}

void TexturePreload::cancel() {
    {
        // Under the lock, so that a wait for the offer cannot miss it.
        std::lock_guard<std::mutex> lock(offering);
        cancelled.store(true, std::memory_order_release);
    }
    offerMade.notify_all();
}

bool TexturePreload::reserveStorage(size_t maxBytes) {
    // The preload makes its storage itself then.
    if (offeredOne)
        settled = true;
    if (settled)
        return false;
    if (finished.load(std::memory_order_acquire)) {
        // Storage that no picture will fill is not kept.
        if (reserved && !usable.load(std::memory_order_acquire))
            Texture::releaseReservation();
        settled = true;
        return false;
    }
    if (reserved || !sidesKnown.load(std::memory_order_acquire))
        return true;
    // A larger picture, or one over the limit (which its upload reports), keeps the upload
    // that it would have had.
    const size_t bytes = size_t(width) * size_t(height) * size_t(bytesPerPixel);
    if (bytes > maxBytes || !ImageLimits::checkTextureSide(width, height).empty() ||
        !Texture::reserve(width, height, bytesPerPixel)) {
        settled = true;
        return false;
    }
    reserved = true;
    return true;
}
