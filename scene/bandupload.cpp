/*
 * Carries decoded bands from the decoding thread to a thread of its own, which fills an OpenGL
 * texture and its mip levels while the decode goes on. begin() starts that thread, bandBuffer()
 * lends a buffer, bandDone() queues it, and run() uploads it and returns it to the spares, so a
 * slow upload holds the decoder back. Queue, spares and failure are shared under one lock, with
 * one condition variable for their changes. finish() ends the thread and gives the texture's name,
 * or 0.
 */
#include "scene/bandupload.h"

#include <algorithm>
#include <chrono>

#include <GL/gl.h>

#include "image/imagelimits.h"
#include "image/mipchain.h"
#include "image/mipstream.h"
#include "image/pixelbuffer.h"
#include "scene/drawingcontext.h"
#include "scene/texture.h"
#include "scene/uploadcontext.h"

namespace {
bool raised(const std::atomic<bool>* flag) {
    return flag && flag->load(std::memory_order_acquire);
}

// A wait for a free buffer looks at the cancel flag this often: a close must not wait for
// the storage to be made.
const auto cancelLook = std::chrono::milliseconds(10);
}  // namespace

BandUpload::BandUpload(UploadContext& context, const std::atomic<bool>* cancel)
    : context(context), cancel(cancel) {}

// A thread still joinable must be joined before its std::thread is destroyed, and before the
// buffers go, since it may be reading one. `all` holds lent, queued and spare buffers alike, so
// none is missed.
BandUpload::~BandUpload() {
    if (thread.joinable())
        finish(false, nullptr);
    for (unsigned char* buffer : all)
        PixelBuffer::release(buffer, bandBytes);
}

bool BandUpload::failed() const {
    return hasFailed;
}

// The caller holds the lock. The first failure is kept, as later ones may only follow from it, and
// the notification wakes whichever thread is waiting.
void BandUpload::fail(PictureFailure kind, const wxString& reason) {
    if (hasFailed)
        return;
    hasFailed = true;
    failure = kind;
    failureReason = reason;
    changed.notify_all();
}

bool BandUpload::begin(int w, int h, int bytes) {
    const wxString bound = ImageLimits::checkTextureSide(w, h);
    if (!bound.empty()) {
        std::lock_guard<std::mutex> guard(lock);
        fail(PictureFailure::OverBounds, bound);
        return false;
    }
    width = w;
    height = h;
    bytesPerPixel = bytes;
    bandBytes = size_t(w) * size_t(std::min(h, bandRows)) * size_t(bytes);
    // At least two, however wide the picture: one band can then be filled while another is
    // uploaded.
    maxBuffers = std::max<size_t>(2, maxBufferBytes / bandBytes);
    thread = std::thread([this] { run(); });
    return true;
}

// Prefers a spare buffer, then makes a new one up to maxBuffers, then waits. New memory is thus
// taken only when the upload lags behind the decode.
unsigned char* BandUpload::bandBuffer() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        if (hasFailed || raised(cancel))
            return nullptr;
        if (!spare.empty()) {
            unsigned char* buffer = spare.back();
            spare.pop_back();
            return buffer;
        }
        if (all.size() < maxBuffers) {
            unsigned char* made = PixelBuffer::allocate(bandBytes);
            if (!made) {
                fail(PictureFailure::NoMemory, "no memory for a band of rows");
                return nullptr;
            }
            all.push_back(made);
            return made;
        }
        // The wait is timed because raising the cancel flag notifies nobody; the loop then looks
        // at it again.
        changed.wait_for(guard, cancelLook);
    }
}

// True means only that the band is queued: an upload error shows at a later call or in finish().
bool BandUpload::bandDone(unsigned char* band, int firstRow, int rows) {
    std::lock_guard<std::mutex> guard(lock);
    if (hasFailed)
        return false;
    queued.push_back(Band{band, firstRow, rows});
    changed.notify_all();
    return true;
}

// Returns 0 when no thread was started or it was joined already. `endCancel` must outlive the
// call, as the thread reads it while making the last levels.
unsigned BandUpload::finish(bool decoded, const std::atomic<bool>* endCancel) {
    if (!thread.joinable())
        return 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        ending = true;
        keep = decoded;
        tailCancel = endCancel;
        changed.notify_all();
    }
    thread.join();
    // After the join no other thread writes these, so they are read without the lock.
    return hasFailed ? 0 : name;
}

bool BandUpload::makeStorage() {
    DrawingContext::checkUpload("BandUpload::makeStorage");
    // Errors left by earlier calls would otherwise be taken by the glGetError() below for a
    // refusal of this storage.
    Texture::clearGlErrors();
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    Texture::define(width, height, bytesPerPixel, nullptr, true);
    // The storage has room for every level already: this only names them.
    const int last = MipChain::levelsBelow(width, height);
    // As an internal format, a plain number from 1 to 4 is OpenGL's old component count, so 4
    // means RGBA.
    for (int level = 1; level <= last; ++level)
        glTexImage2D(GL_TEXTURE_2D, level, bytesPerPixel, MipChain::sideAt(width, level),
                     MipChain::sideAt(height, level), 0, Texture::formatOf(bytesPerPixel),
                     GL_UNSIGNED_BYTE, nullptr);
    return glGetError() == GL_NO_ERROR;
}

// Relies on the texture that makeStorage() left bound. glTexSubImage2D has read its client memory
// by the time it returns, so the band can be reused and the next push() may overwrite the stream's
// rows.
void BandUpload::sendBand(const Band& band, MipStream& stream) {
    const GLenum format = GLenum(Texture::formatOf(bytesPerPixel));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, band.firstRow, width, band.rows, format,
                    GL_UNSIGNED_BYTE, band.pixels);
    for (const MipStream::Rows& rows : stream.push(band.pixels, band.firstRow))
        glTexSubImage2D(GL_TEXTURE_2D, rows.level, 0, rows.firstRow, rows.width, rows.rows,
                        format, GL_UNSIGNED_BYTE, rows.pixels);
}

void BandUpload::run() {
    if (!context.makeCurrent()) {
        std::lock_guard<std::mutex> guard(lock);
        fail(PictureFailure::Unsupported, "the upload context could not be made current");
        return;
    }
    MipStream stream(width, height, bytesPerPixel, bandRows);
    const bool made = makeStorage();
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!made) {
            GLint side = 0;
            glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
            fail(PictureFailure::OverBounds,
                 wxString::Format("%d x %d pixels were refused by OpenGL (its texture limit is "
                                  "%d x %d)", width, height, int(side), int(side)));
        } else if (!stream.ready()) {
            fail(PictureFailure::NoMemory, "no memory for the mip levels");
        }
    }
    bool whole = false;
    for (;;) {
        Band band{};
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [this] { return !queued.empty() || ending || hasFailed; });
            // A failure goes first and abandons what is queued. Otherwise the queue is emptied
            // before the end is noticed, so finish() never cuts off a delivered band.
            if (hasFailed)
                break;
            if (queued.empty()) {
                whole = keep;
                break;
            }
            band = queued.front();
            queued.pop_front();
        }
        // Sent without the lock, so that the decoder can take and queue buffers during the upload.
        sendBand(band, stream);
        const bool refused = glGetError() != GL_NO_ERROR;
        std::lock_guard<std::mutex> guard(lock);
        // The buffer goes back even after a refusal; the notification below wakes a decoder
        // waiting for one.
        spare.push_back(band.pixels);
        if (refused)
            fail(PictureFailure::OverBounds, "the picture's rows were refused by OpenGL");
        changed.notify_all();
    }
    if (whole) {
        // The smallest levels, made from the last streamed one at once.
        const int last = MipChain::levelsBelow(width, height);
        // The tail's rows point into memory that the stream owns, so the stream has to live until
        // they are uploaded.
        const std::vector<MipStream::Rows> tail = stream.finish(tailCancel);
        whole = stream.finished();
        for (const MipStream::Rows& rows : tail)
            glTexSubImage2D(GL_TEXTURE_2D, rows.level, 0, rows.firstRow, rows.width, rows.rows,
                            Texture::formatOf(bytesPerPixel), GL_UNSIGNED_BYTE, rows.pixels);
        Texture::useLevels(last);
        std::lock_guard<std::mutex> guard(lock);
        // A cancel here records no failure: the stream is unfinished, the texture is deleted below
        // and finish() returns 0 while failed() stays false.
        if (glGetError() != GL_NO_ERROR)
            fail(PictureFailure::OverBounds, "the picture's levels were refused by OpenGL");
        else if (!whole && !raised(tailCancel))
            fail(PictureFailure::NoMemory, "no memory for the mip levels");
        whole = whole && !hasFailed;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // An incomplete texture is deleted while the context is still current, which the GL call
    // needs; the zeroed name is what finish() then returns.
    if (!whole && name != 0) {
        glDeleteTextures(1, &name);
        name = 0;
    }
    context.release();
}
