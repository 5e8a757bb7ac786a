#pragma once

#include <wx/string.h>

// One image file as an OpenGL texture, in two stages: the constructor decodes the file
// into bottom-up RGB or RGBA rows without any OpenGL call (it runs on the update thread);
// the first getId() uploads them on the GUI thread and releases the pixel copy. Owns its
// pixels until the upload, but never deletes the OpenGL texture by itself (see unLoad).
class Texture {
public:
    explicit Texture(const wxString& path);
    ~Texture();

    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // The next three need the OpenGL context current.
    void load();
    void unLoad();
    unsigned int getId();

    bool isLoaded() const { return id != 0; }

    unsigned int id;         // OpenGL texture name; 0 while none exists
    int bytesPerPixel;       // 3 (RGB) or 4 (RGBA)
    int width;
    int height;
    unsigned char* pixels;   // owned; rows bottom-up, tightly packed; null when not held
    bool loadFailed;
    // Why loadFailed was set ("no such file", "not a decodable image", "empty file",
    // "sides not powers of two (5400 x 2700)"), for the caller to report; empty otherwise.
    wxString failureReason;
};
