/*
 * Carries a picture from a file or from memory into an OpenGL texture, with its mip levels. The
 * constructors decode on the calling thread; load() or loadElsewhere() then uploads the base,
 * except for the constructor with an upload context, which uploads while it decodes. A picture
 * file draws from its base alone while a thread builds the smaller levels, which uploadLevels()
 * copies in over several passes; a tile has them ready before load(). The stage field guides this
 * path, and pixels and chain are freed as soon as nothing more needs them. unLoad() deletes the
 * texture name, which the destructor leaves alone.
 */
#include "scene/texture.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <GL/gl.h>

#include "image/imagelimits.h"
#include "image/mipchain.h"
#include "image/picturedecoder.h"
#include "image/pixelbuffer.h"
#include "scene/bandupload.h"
#include "scene/drawingcontext.h"

// At most one reservation exists, shared by all textures; its sides and depth mean something only
// while the name is not 0.
unsigned int Texture::reservedId = 0;
int Texture::reservedWidth = 0;
int Texture::reservedHeight = 0;
int Texture::reservedBytesPerPixel = 0;

namespace {
// Rows of a level uploaded in one call: small enough that a pass stops close to its budget.
const size_t stripBytes = size_t(1) << 20;

// Deletes a texture name that may be 0 and sets it to 0.
void deleteName(unsigned int& name, const char* where) {
    if (name == 0)
        return;
    DrawingContext::checkUpload(where);
    glDeleteTextures(1, &name);
    name = 0;
}

// Draws the bound texture from its base alone, filtered linearly: the levels below are
// not there yet.
void useBaseOnly() {
    // With the last level at 0 the texture counts as complete without any smaller level; an
    // incomplete one would draw as if texturing were off.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}
}  // namespace

unsigned int Texture::formatOf(int bytesPerPixel) {
    return bytesPerPixel == 4 ? GL_RGBA : GL_RGB;
}

void Texture::clearGlErrors() {
    // Each call hands back one recorded error and clears it, so the next check speaks only of the
    // calls made since. The bound ends the loop even if an error keeps coming back.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

void Texture::useLevels(int lastLevel) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, lastLevel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
}

Texture::Texture(const wxString& path, const std::atomic<bool>* cancel)
    : id(0), bytesPerPixel(3), width(0), height(0), pixels(nullptr), loadFailed(false),
      failure(PictureFailure::NoFailure), cancelled(false), kind(Kind::picture) {
    decode(path, cancel);
}

Texture::Texture(const wxString& path, int tileWidth, int tileHeight,
                 const std::atomic<bool>* cancel)
    : id(0), bytesPerPixel(3), width(0), height(0), pixels(nullptr), loadFailed(false),
      failure(PictureFailure::NoFailure), cancelled(false), kind(Kind::tile) {
    const auto wrongSize = [&](int w, int h) {
        fail(PictureFailure::Unsupported,
             wxString::Format("%d x %d pixels, not the tile size %d x %d", w, h, tileWidth,
                              tileHeight));
    };
    // A tile of the wrong size is refused from its header, before the cost of a full decode. When
    // the sides cannot be read, decode() below finds the reason.
    PictureDecoder header(path, cancel);
    if (header.readSides() && (header.width != tileWidth || header.height != tileHeight)) {
        wrongSize(header.width, header.height);
        return;
    }
    decode(path, cancel);
    if (loadFailed)
        return;
    // Checked again because the header test passes over a file whose sides could not be read, and
    // decode() opens the path anew.
    if (width != tileWidth || height != tileHeight) {
        wrongSize(width, height);
        return;
    }
    // Built here, on the decoding thread, so that load() can hand over all levels of a tile at
    // once.
    chain = new MipChain(pixels, width, height, bytesPerPixel, cancel);
    if (!chain->complete()) {
        delete chain;
        chain = nullptr;
        // An incomplete chain may mean a cancel or a lack of memory; the flag tells which reason
        // to report.
        cancelled = cancel && cancel->load(std::memory_order_acquire);
        if (cancelled)
            fail(PictureFailure::Cancelled, "cancelled");
        else
            fail(PictureFailure::NoMemory, "no memory for the mip levels");
    }
}

Texture::Texture(const wxString& path, const std::atomic<bool>* cancel, UploadContext& upload)
    : id(0), bytesPerPixel(4), width(0), height(0), pixels(nullptr), loadFailed(false),
      failure(PictureFailure::NoFailure), cancelled(false), kind(Kind::picture) {
    // The decoder passes its rows to this sink, so pixels stays null and a later load() has
    // nothing to do.
    BandUpload sink(upload, cancel);
    PictureDecoder decoder(path, cancel);
    const bool decoded = decoder.decodeBands(BandUpload::bandRows, sink);
    width = decoder.width;
    height = decoder.height;
    bytesPerPixel = decoder.bytesPerPixel;
    source = decoder.identity;
    // Called after a failed decode too, and before the sink is asked for its failure.
    id = sink.finish(decoded, cancel);
    if (sink.failed()) {
        // The decoder stopped because the upload could not go on: that is the reason.
        fail(sink.failure, sink.failureReason);
        return;
    }
    if (!decoded) {
        cancelled = decoder.cancelled;
        // The sink stops the decode on a cancel too (while it waits for a free buffer).
        if (cancelled)
            fail(PictureFailure::Cancelled, "cancelled");
        else
            fail(decoder.failure, decoder.failureReason);
        return;
    }
    // The levels need no further work: uploadLevels() returns at once for this stage.
    stage = Stage::complete;
}

Texture::Texture(int width, int height, const unsigned char* rgba)
    : id(0), bytesPerPixel(4), width(width), height(height), pixels(nullptr),
      loadFailed(false), failure(PictureFailure::NoFailure), cancelled(false),
      kind(Kind::pixels) {
    // Widened before multiplying: 32768 x 32768 x 4 is 4294967296 bytes, more than a 32-bit int
    // holds.
    const size_t bytes = size_t(width) * size_t(height) * 4;
    pixels = PixelBuffer::allocate(bytes);
    if (!pixels) {
        fail(PictureFailure::NoMemory, "no memory for the pixels");
        return;
    }
    std::memcpy(pixels, rgba, bytes);
}

Texture::~Texture() {
    // Must come first: the thread reads the pixels and writes the chain that are freed next.
    stopLevels();
    delete chain;
    releasePixels();
}

void Texture::decode(const wxString& path, const std::atomic<bool>* cancel) {
    PictureDecoder decoder(path, cancel);
    const bool decoded = decoder.decode();
    width = decoder.width;
    height = decoder.height;
    bytesPerPixel = decoder.bytesPerPixel;
    // The sides and the file's identity are kept for a failed decode as well, so that the caller
    // can tell which file it was.
    source = decoder.identity;
    if (!decoded) {
        cancelled = decoder.cancelled;
        fail(decoder.failure, decoder.failureReason);
        return;
    }
    pixels = decoder.takePixels();
}

void Texture::releasePixels() {
    // The size is worked out again from the fields, so they must not change between the allocation
    // and this call.
    PixelBuffer::release(pixels, size_t(width) * size_t(height) * size_t(bytesPerPixel));
    pixels = nullptr;
}

void Texture::fail(PictureFailure kind, const wxString& reason) {
    releasePixels();
    loadFailed = true;
    // The parameter hides the member of the same name: this is the failure's kind, not the
    // texture's.
    failure = kind;
    failureReason = reason;
}

// Tells whether the upload just made failed, and if so drops the name, chain and pixels. Call
// clearGlErrors() before the upload, or an older error would be blamed on it. With the pixels
// gone, load() does not try again.
bool Texture::refusedByOpenGL() {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return false;
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &id);
    id = 0;
    delete chain;
    chain = nullptr;
    fail(PictureFailure::OverBounds,
         wxString::Format("%d x %d pixels were refused by OpenGL (error 0x%x; its texture "
                          "limit is %d x %d)", width, height, unsigned(error), int(side), int(side)));
    return true;
}

// Uploads the base on the drawing context, then finishes according to the kind: plain pixels need
// no levels, a tile uploads its chain at once, and a picture starts the thread that builds one.
// Calling it again is harmless, as a name or missing pixels ends it early.
void Texture::load() {
    // Uploaded already: the picture keeps its pixels for its chain meanwhile.
    if (!pixels || id != 0)
        return;
    // The limit may have become known only after the decode (the start-up preload runs
    // before the canvas has a context).
    const wxString bound = ImageLimits::checkTextureSide(width, height);
    if (!bound.empty()) {
        if (kind == Kind::picture)
            releaseReservation();
        delete chain;
        chain = nullptr;
        fail(PictureFailure::OverBounds, bound);
        return;
    }
    DrawingContext::check("Texture::load");
    clearGlErrors();
    if (kind == Kind::picture && isReserved(width, height, bytesPerPixel)) {
        // Its storage was made while the pixels decoded: only the rows are copied now.
        id = reservedId;
        // The name now belongs to this texture; left here, releaseReservation() would delete it
        // while it is being drawn.
        reservedId = 0;
        glBindTexture(GL_TEXTURE_2D, id);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, formatOf(bytesPerPixel),
                        GL_UNSIGNED_BYTE, pixels);
    } else {
        // The one picture file drawn is not the reservation's shape: nothing will fill it.
        if (kind == Kind::picture)
            releaseReservation();
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        define(width, height, bytesPerPixel, pixels, kind != Kind::pixels);
    }
    if (refusedByOpenGL())
        return;
    switch (kind) {
    case Kind::pixels:
        releasePixels();
        break;
    case Kind::tile:
        // Neighbouring tiles must not blend in each other's far edge.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        // Clamping also stops linear filtering at the border from wrapping round to the opposite
        // side of the same tile.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        for (int level = 1; level <= chain->levelCount(); ++level)
            glTexImage2D(GL_TEXTURE_2D, level, bytesPerPixel, chain->width(level),
                         chain->height(level), 0, formatOf(bytesPerPixel), GL_UNSIGNED_BYTE,
                         chain->pixels(level));
        // The first check covered the base alone; a refused level drops the whole tile.
        if (refusedByOpenGL())
            return;
        settleLevels(chain->levelCount());
        break;
    case Kind::picture:
        // define() has set a mipmap filter for the full chain, whose levels are not there yet;
        // without this the picture would not draw until they are.
        useBaseOnly();
        startLevels();
        break;
    }
}

// The counterpart of load() for an upload context: it serves picture files only, leaves the
// reservation alone and starts no thread. The stage is left at waiting, and the first
// uploadLevels() on the drawing context starts the building.
void Texture::loadElsewhere() {
    if (kind != Kind::picture || !pixels || id != 0)
        return;
    const wxString bound = ImageLimits::checkTextureSide(width, height);
    if (!bound.empty()) {
        fail(PictureFailure::OverBounds, bound);
        return;
    }
    DrawingContext::checkUpload("Texture::loadElsewhere");
    clearGlErrors();
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    define(width, height, bytesPerPixel, pixels, true);
    if (refusedByOpenGL())
        return;
    // A picture with no level below its base is finished here and can give up its pixels.
    if (MipChain::levelsBelow(width, height) == 0)
        settleLevels(0);
    else {
        useBaseOnly();
        stage = Stage::waiting;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void Texture::startLevels() {
    if (MipChain::levelsBelow(width, height) == 0) {
        settleLevels(0);
        return;
    }
    stage = Stage::building;
    // The pixels stay until the chain is built: the thread reads them, nobody writes them.
    levelThread = std::thread([this] {
        MipChain* made = nullptr;
        // An exception that left the thread's function would end the program.
        try {
            made = new MipChain(pixels, width, height, bytesPerPixel, &levelsStopped);
        } catch (...) {
            // No memory: the picture stays on its base.
        }
        // Stored before the flag's release, so that uploadLevels(), which loads the flag with
        // acquire first, sees the finished pointer.
        chain = made;
        levelsDone.store(true, std::memory_order_release);
        // This callback runs on the building thread, and is skipped once a stop was asked for.
        if (!levelsStopped.load(std::memory_order_acquire) && levelsBuilt)
            levelsBuilt();
    });
}

// Asks the building to stop and waits for the thread to end. With no thread running it only raises
// the flag, so it may be called more than once.
void Texture::stopLevels() {
    levelsStopped.store(true, std::memory_order_release);
    if (levelThread.joinable())
        levelThread.join();
}

// Ends the work on the levels, with lastLevel as the smallest to draw from and 0 for the base
// alone. The texture must be bound, since the filter calls act on the bound one.
void Texture::settleLevels(int lastLevel) {
    if (lastLevel > 0)
        useLevels(lastLevel);
    else
        useBaseOnly();
    delete chain;
    chain = nullptr;
    releasePixels();
    stage = Stage::complete;
}

// Moves the levels one step on and gives true only when strips are left for another pass. False
// also covers the time while the chain is being built; levelsBuilt, when set, then tells that a
// new call is worthwhile.
bool Texture::uploadLevels(double budgetMs) {
    if (stage == Stage::waiting) {
        startLevels();
        return false;
    }
    if (stage == Stage::building) {
        if (!levelsDone.load(std::memory_order_acquire))
            return false;
        // The flag is raised near the thread's end, so this waits at most for the callback.
        levelThread.join();
        // The chain holds all that is left to upload.
        releasePixels();
        // The chain is null when building it threw; in both cases the picture keeps drawing from
        // its base.
        if (!chain || !chain->complete()) {
            DrawingContext::check("Texture::uploadLevels");
            glBindTexture(GL_TEXTURE_2D, id);
            settleLevels(0);
            return false;
        }
        stage = Stage::uploading;
        nextLevel = 1;
        nextRow = 0;
    }
    if (stage != Stage::uploading)
        return false;
    DrawingContext::check("Texture::uploadLevels");
    const auto start = std::chrono::steady_clock::now();
    clearGlErrors();
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLenum format = GLenum(formatOf(bytesPerPixel));
    const int last = chain->levelCount();
    // The budget is tested after a strip, so every pass makes progress even with a budget of 0.
    do {
        const int w = chain->width(nextLevel);
        const int h = chain->height(nextLevel);
        const size_t rowBytes = size_t(w) * size_t(bytesPerPixel);
        // The storage has room for the level already (see define): this only names it.
        if (nextRow == 0)
            glTexImage2D(GL_TEXTURE_2D, nextLevel, bytesPerPixel, w, h, 0, format,
                         GL_UNSIGNED_BYTE, nullptr);
        // A level 4096 wide at 3 bytes has rows of 12288 bytes, so 85 rows fit in a strip; a
        // height of 2048 takes 25 calls, the last with 8 rows. A row longer than a strip still
        // goes up by itself.
        const int rows = std::min(h - nextRow, std::max(1, int(stripBytes / rowBytes)));
        glTexSubImage2D(GL_TEXTURE_2D, nextLevel, 0, nextRow, w, rows, format, GL_UNSIGNED_BYTE,
                        chain->pixels(nextLevel) + size_t(nextRow) * rowBytes);
        nextRow += rows;
        if (nextRow == h) {
            ++nextLevel;
            nextRow = 0;
        }
    } while (nextLevel <= last && millisecondsSince(start) < budgetMs);
    if (glGetError() != GL_NO_ERROR) {
        // The base is in and stays drawable; the levels are given up.
        settleLevels(0);
        return false;
    }
    // nextLevel and nextRow keep the place for the next pass. Until settleLevels() the last level
    // stays at 0, so half-filled levels are never drawn.
    if (nextLevel <= last)
        return true;
    settleLevels(last);
    return false;
}

void Texture::unLoad() {
    // The thread has to end before its pixels and chain are freed. Setting the stage to complete
    // keeps a later uploadLevels() from working on a deleted name.
    if (id != 0 && levelsPending()) {
        stopLevels();
        delete chain;
        chain = nullptr;
        releasePixels();
        stage = Stage::complete;
    }
    deleteName(id, "Texture::unLoad");
}

size_t Texture::textureBytes() const {
    // Plain pixels are uploaded without levels and count their base alone: 8 x 8 comes to 256
    // bytes.
    const int levels = kind == Kind::pixels ? 0 : MipChain::levelsBelow(width, height);
    size_t bytes = 0;
    for (int level = 0; level <= levels; ++level)
        bytes += size_t(MipChain::sideAt(width, level)) * size_t(MipChain::sideAt(height, level)) *
                 size_t(bytesPerPixel);
    return bytes;
}

// Gives the bound texture its base; null data makes the storage without filling it, as reserve()
// needs. The depth doubles as the internal format, where OpenGL accepts 3 or 4 as a number of
// components.
void Texture::define(int width, int height, int bytesPerPixel, const unsigned char* data,
                     bool withLevels) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // rows of any width are stored without padding
    if (withLevels) {
        // Mesa sizes a texture's storage when its base is defined, for the whole chain only
        // under a mipmap filter; levels defined later into storage of one level made it copy
        // every level into new storage at the next draw (measured for 8192 x 4096: 150 ms
        // for level 1, 30 ms more at the draw).
        useLevels(MipChain::levelsBelow(width, height));
    } else {
        // OpenGL's default filter expects mip levels, and a texture with only a base would be
        // incomplete under it.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    }
    glTexImage2D(GL_TEXTURE_2D, 0, bytesPerPixel, width, height, 0, formatOf(bytesPerPixel),
                 GL_UNSIGNED_BYTE, data);
}

// Makes empty storage ahead of the picture, so that load() only copies rows into it. An earlier
// reservation is dropped first, and after a refusal none is left.
bool Texture::reserve(int width, int height, int bytesPerPixel) {
    releaseReservation();
    DrawingContext::check("Texture::reserve");
    clearGlErrors();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    define(width, height, bytesPerPixel, nullptr, true);
    const bool made = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!made) {
        glDeleteTextures(1, &name);
        return false;
    }
    reservedId = name;
    reservedWidth = width;
    reservedHeight = height;
    reservedBytesPerPixel = bytesPerPixel;
    return true;
}

void Texture::releaseReservation() {
    deleteName(reservedId, "Texture::releaseReservation");
}

// All three must match exactly, because load() fills the storage as it is, without defining it
// anew.
bool Texture::isReserved(int width, int height, int bytesPerPixel) {
    return reservedId != 0 && reservedWidth == width && reservedHeight == height &&
           reservedBytesPerPixel == bytesPerPixel;
}

bool Texture::hasReservation() {
    return reservedId != 0;
}

// Uploads on first use, so it needs the drawing context current; 0 means that there is no texture
// to draw.
unsigned int Texture::getId() {
    if (id == 0)
        load();
    return id;
}
