#include "scene/texturepreload.h"

#include "image/imagelimits.h"
#include "image/picturedecoder.h"
#include "scene/texture.h"

TexturePreload::TexturePreload(const wxString& path)
    : path(path.Clone()), cancelled(false), width(0), height(0), bytesPerPixel(0),
      sidesKnown(false), finished(false), usable(false), texture(nullptr), taken(false) {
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
        Texture* made = new Texture(threadPath, &cancelled);
        texture = made;
        usable.store(!made->loadFailed, std::memory_order_release);
        finished.store(true, std::memory_order_release);
    });
}

TexturePreload::~TexturePreload() {
    cancel();
    join();
    delete texture;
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

void TexturePreload::cancel() {
    cancelled.store(true, std::memory_order_release);
}

bool TexturePreload::reserveStorage(size_t maxBytes) {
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
