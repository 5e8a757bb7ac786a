#pragma once

#include <atomic>

#include <wx/string.h>

#include "image/fileidentity.h"
#include "image/picturefailure.h"

// One image file as an OpenGL texture, in two stages: the constructor decodes the file
// (PictureDecoder: bounded, strict, bottom-up RGB or RGBA rows) without any OpenGL call, so
// it runs on the update thread or the start-up preload; the first getId() uploads the rows
// on the GUI thread (into the reservation, when one of its shape was made) and releases the
// pixel copy. Owns its pixels until the upload, but never deletes the OpenGL texture by
// itself (see unLoad).
class Texture {
public:
    // `cancel` (not owned; may be null) ends a decode under way: the texture then fails
    // with `cancelled` set.
    explicit Texture(const wxString& path, const std::atomic<bool>* cancel = nullptr);
    // A texture of width x height RGBA pixels, copied; for drawing that reads no file.
    Texture(int width, int height, const unsigned char* rgba);
    ~Texture();

    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // The next three need the OpenGL context current. An upload that the texture-side
    // limit or OpenGL itself refuses fails the texture as a decode would: loadFailed set,
    // the reason given, the pixels released and the name 0, so nothing draws untextured.
    void load();
    void unLoad();
    unsigned int getId();

    bool isLoaded() const { return id != 0; }

    // The storage of a texture of width x height pixels made ahead of its pixels
    // (glTexImage2D without data): Mesa clears new texture memory page by page, about a
    // tenth of a second for 8192 x 4096, which can pass while the picture still decodes.
    // The next load() of a texture made from a file takes it when the shape is its own,
    // copying only the rows, and releases it otherwise; textures made from pixels (the
    // status text, the warm-up) leave it alone. One reservation at a time; reserve() gives false when OpenGL
    // refused it. GUI thread, context current (isReserved and hasReservation excepted).
    static bool reserve(int width, int height, int bytesPerPixel);
    static void releaseReservation();
    static bool isReserved(int width, int height, int bytesPerPixel);
    static bool hasReservation();

    unsigned int id;         // OpenGL texture name; 0 while none exists
    int bytesPerPixel;       // 4: RGBA, the fourth byte 255 for a picture file
    int width;
    int height;
    unsigned char* pixels;   // owned (PixelBuffer); rows bottom-up, tightly packed; null when not held
    bool loadFailed;
    // Why loadFailed was set ("no such file", "not a decodable image", "empty file",
    // "it is a PNG picture; ...", "sides not powers of two (5400 x 2700)", a bound, the JPEG
    // decoder's own text), for the caller to report; empty otherwise.
    wxString failureReason;
    PictureFailure failure;  // the kind of failure behind loadFailed; NoFailure otherwise
    bool cancelled;          // the decode was stopped: a failure that says nothing of the file
    // The file that was read, as it was opened: what the pixels or the failure are true of.
    // Unknown when no file was there, and for a texture made from pixels.
    FileIdentity source;

private:
    const bool fromFile;  // made from a picture file, not from pixels in memory
    void releasePixels();
    void fail(PictureFailure kind, const wxString& reason);
    // Gives the bound texture its shape, filled with `data` or, when null, left to be filled.
    static void define(int width, int height, int bytesPerPixel, const unsigned char* data);

    // The reservation: a texture name, 0 when none, and its shape. GUI thread only.
    static unsigned int reservedId;
    static int reservedWidth;
    static int reservedHeight;
    static int reservedBytesPerPixel;
};
