#include "scene/texturepreload.h"

#include "scene/texture.h"

TexturePreload::TexturePreload(const wxString& path)
    : path(path.Clone()), cancelled(false), texture(nullptr), taken(false) {
    // The thread gets its own copy of the string: wxString is not shared across threads.
    const wxString threadPath = path.Clone();
    thread = std::thread([this, threadPath] { texture = new Texture(threadPath, &cancelled); });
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
    if (!result)
        delete texture;
    texture = nullptr;
    taken = true;
    return result;
}

void TexturePreload::cancel() {
    cancelled.store(true, std::memory_order_release);
}
