#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include <wx/string.h>

class Texture;

// The cached picture read and decoded into a Texture on a thread of its own, started by
// start-up as soon as the picture's path is known, so that the decode overlaps the
// toolkit's start-up instead of following the first paint. The image layer's first
// initialisation takes the result, waiting for the decode if it still runs. Owns the
// texture until it is taken. Made and cancelled on the GUI thread, taken on the update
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

    const wxString path;

private:
    void join();

    std::atomic<bool> cancelled;
    Texture* texture;  // owned until taken; written by the thread, read after the join
    bool taken;
    std::mutex joining;
    std::thread thread;
};
