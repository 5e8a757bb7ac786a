#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

#include <wx/string.h>

#include "image/fileidentity.h"
#include "image/picturefailure.h"

class MipChain;
class UploadContext;

// One picture as an OpenGL texture, in two stages: the constructor decodes the file
// (PictureDecoder: bounded, strict, bottom-up RGB or RGBA rows) without any OpenGL call, so
// it runs on the update thread, the start-up preload or a tile worker; the first getId()
// uploads on the GUI thread (into the reservation, when one of its shape was made). Owns
// its pixels until they are uploaded, but never deletes the OpenGL texture by itself (see
// unLoad).
// Pictures and tiles are drawn with trilinear filtering (GL_LINEAR_MIPMAP_LINEAR over a mip
// chain built on the CPU down to 1 x 1, no anisotropic filtering): nearest sampling
// shimmers while the globe moves. A tile's chain is built by its constructor and uploaded
// with it. The whole-world picture's first upload must not wait for its chain: it is drawn
// from its base level alone (GL_TEXTURE_MAX_LEVEL 0, linear) while a thread of its own
// builds the chain, which uploadLevels() then brings in over the next passes; its pixels are
// released once the chain is built, the chain once it is uploaded.
// Textures made from pixels (the status text, the warm-up) keep one level and GL_NEAREST.
class Texture {
public:
    // The whole-world picture. `cancel` (not owned; may be null) ends a decode under way:
    // the texture then fails with `cancelled` set.
    explicit Texture(const wxString& path, const std::atomic<bool>* cancel = nullptr);
    // A tile: strictly a picture of tileWidth x tileHeight pixels (any other size fails as
    // Unsupported, before its pixels are decoded when the header tells the size), its chain
    // built here as well.
    Texture(const wxString& path, int tileWidth, int tileHeight,
            const std::atomic<bool>* cancel = nullptr);
    // A large whole-world picture at start-up: decoded a band of rows at a time straight into
    // storage made through `upload` (BandUpload's thread has it current meanwhile), its
    // levels made band by band, so that no whole copy of its pixels is ever held. The result
    // is uploaded, every level in and drawn trilinearly, or failed as the first constructor
    // fails; storage given up midway (a cut or corrupt file, a cancel) is deleted again.
    Texture(const wxString& path, const std::atomic<bool>* cancel, UploadContext& upload);
    // A texture of width x height RGBA pixels, copied; for drawing that reads no file.
    Texture(int width, int height, const unsigned char* rgba);
    // Stops the chain's thread, if it runs, and waits for it (a few rows).
    ~Texture();

    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // The next four need the OpenGL context current. An upload that the texture-side
    // limit or OpenGL itself refuses fails the texture as a decode would: loadFailed set,
    // the reason given, the pixels released and the name 0, so nothing draws untextured.
    void load();
    // The whole-world picture's upload on the start-up preload's thread, an UploadContext
    // current there: its base into storage with room for the chain, drawn from the base
    // alone, as load() leaves it; fails as load() does. Its chain is started by the GUI
    // thread's first uploadLevels(), so that the owner may still set levelsBuilt.
    void loadElsewhere();
    // Deletes the name; a picture whose levels were still to come gives them up, so an
    // unloaded texture is never uploaded again.
    void unLoad();
    unsigned int getId();
    // The whole-world picture's chain, before the draw of each pass after the one that made
    // the first upload: uploads built levels, a strip of rows at a time, until budgetMs
    // have passed (at least one strip); once the last is in, raises GL_TEXTURE_MAX_LEVEL to
    // it and switches to trilinear filtering, which the same pass then draws. True while
    // built levels wait for a later pass; false while the chain is still being built
    // (levelsBuilt says when it is) and once nothing is left to do. Leaves the texture bound.
    bool uploadLevels(double budgetMs);

    bool isLoaded() const { return id != 0; }
    // The picture's chain is being built or uploaded: it is drawn from its base meanwhile.
    bool levelsPending() const {
        return stage == Stage::waiting || stage == Stage::building || stage == Stage::uploading;
    }
    // The bytes that the texture takes in OpenGL, its levels included.
    size_t textureBytes() const;

    // Called on the chain's thread once the whole-world picture's chain is built (not when
    // it was stopped), for the owner to ask for a pass; set before the first upload.
    std::function<void()> levelsBuilt;

    // The storage of a texture of width x height pixels made ahead of its pixels
    // (glTexImage2D without data): Mesa clears new texture memory page by page, about a
    // tenth of a second for 8192 x 4096, which can pass while the picture still decodes.
    // The next load() of the whole-world picture takes it when the shape is its own,
    // copying only the rows, and releases it otherwise; other textures leave it alone. It
    // has room for the mip chain. One reservation at a time; reserve() gives false when
    // OpenGL refused it. GUI thread, context current (isReserved and hasReservation excepted).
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
    friend class BandUpload;  // makes and fills the storage with the helpers below

    enum class Kind { picture, tile, pixels };
    // Of the picture's chain: none yet (or none to make), to be started (the base went in
    // on another thread), building on its thread, built and partly uploaded, every level in.
    enum class Stage { none, waiting, building, uploading, complete };

    void decode(const wxString& path, const std::atomic<bool>* cancel);
    void releasePixels();
    void fail(PictureFailure kind, const wxString& reason);
    // Deletes the name and fails the texture when OpenGL reported an error since the last
    // clear; true when it did.
    bool refusedByOpenGL();
    void startLevels();
    void stopLevels();
    // Leaves the picture as drawn from `lastLevel` levels below its base, with its CPU copies
    // released.
    void settleLevels(int lastLevel);
    // Gives the bound texture its shape, filled with `data` or, when null, left to be
    // filled: with one level and GL_NEAREST, or with room for its chain.
    static void define(int width, int height, int bytesPerPixel, const unsigned char* data,
                       bool withLevels);
    // The pixel format of rows of bytesPerPixel bytes (GL_RGBA or GL_RGB).
    static unsigned int formatOf(int bytesPerPixel);
    // Earlier errors are not the next call's.
    static void clearGlErrors();
    // Draws the bound texture from its levels down to lastLevel, trilinearly.
    static void useLevels(int lastLevel);

    const Kind kind;
    Stage stage = Stage::none;
    MipChain* chain = nullptr;  // owned; a tile's from its constructor, the picture's from its thread
    std::thread levelThread;    // builds the picture's chain; joined by the GUI thread
    std::atomic<bool> levelsDone{false};  // the thread's last write (release)
    std::atomic<bool> levelsStopped{false};
    int nextLevel = 1;  // GUI thread: the picture's next level and row to upload
    int nextRow = 0;

    // The reservation: a texture name, 0 when none, and its shape. GUI thread only.
    static unsigned int reservedId;
    static int reservedWidth;
    static int reservedHeight;
    static int reservedBytesPerPixel;
};
