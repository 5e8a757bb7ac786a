#include "scene/texture.h"

#include <cstring>

#include <GL/gl.h>

#include "image/imagelimits.h"
#include "image/picturedecoder.h"
#include "image/pixelbuffer.h"
#include "scene/drawingcontext.h"

unsigned int Texture::reservedId = 0;
int Texture::reservedWidth = 0;
int Texture::reservedHeight = 0;
int Texture::reservedBytesPerPixel = 0;

namespace {
GLenum formatOf(int bytesPerPixel) {
    return bytesPerPixel == 4 ? GL_RGBA : GL_RGB;
}

// Deletes a texture name that may be 0 and sets it to 0.
void deleteName(unsigned int& name, const char* where) {
    if (name == 0)
        return;
    DrawingContext::check(where);
    glDeleteTextures(1, &name);
    name = 0;
}

// Earlier errors are not the next call's.
void clearGlErrors() {
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}
}  // namespace

Texture::Texture(const wxString& path, const std::atomic<bool>* cancel)
    : id(0), bytesPerPixel(3), width(0), height(0), pixels(nullptr), loadFailed(false),
      failure(PictureFailure::NoFailure), cancelled(false), fromFile(true) {
    PictureDecoder decoder(path, cancel);
    const bool decoded = decoder.decode();
    width = decoder.width;
    height = decoder.height;
    bytesPerPixel = decoder.bytesPerPixel;
    source = decoder.identity;
    if (!decoded) {
        cancelled = decoder.cancelled;
        fail(decoder.failure, decoder.failureReason);
        return;
    }
    pixels = decoder.takePixels();
}

Texture::Texture(int width, int height, const unsigned char* rgba)
    : id(0), bytesPerPixel(4), width(width), height(height), pixels(nullptr),
      loadFailed(false), failure(PictureFailure::NoFailure), cancelled(false), fromFile(false) {
    const size_t bytes = size_t(width) * size_t(height) * 4;
    pixels = PixelBuffer::allocate(bytes);
    if (!pixels) {
        fail(PictureFailure::NoMemory, "no memory for the pixels");
        return;
    }
    std::memcpy(pixels, rgba, bytes);
}

Texture::~Texture() {
    releasePixels();
}

void Texture::releasePixels() {
    PixelBuffer::release(pixels, size_t(width) * size_t(height) * size_t(bytesPerPixel));
    pixels = nullptr;
}

void Texture::fail(PictureFailure kind, const wxString& reason) {
    releasePixels();
    loadFailed = true;
    failure = kind;
    failureReason = reason;
}

void Texture::load() {
    if (!pixels)
        return;
    // The limit may have become known only after the decode (the start-up preload runs
    // before the canvas has a context).
    const wxString bound = ImageLimits::checkTextureSide(width, height);
    if (!bound.empty()) {
        if (fromFile)
            releaseReservation();
        fail(PictureFailure::OverBounds, bound);
        return;
    }
    DrawingContext::check("Texture::load");
    clearGlErrors();
    if (fromFile && isReserved(width, height, bytesPerPixel)) {
        // Its storage was made while the pixels decoded: only the rows are copied now.
        id = reservedId;
        reservedId = 0;
        glBindTexture(GL_TEXTURE_2D, id);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, formatOf(bytesPerPixel),
                        GL_UNSIGNED_BYTE, pixels);
    } else {
        // The one picture file drawn is not the reservation's shape: nothing will fill it.
        if (fromFile)
            releaseReservation();
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        define(width, height, bytesPerPixel, pixels);
    }
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        GLint side = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &id);
        id = 0;
        fail(PictureFailure::OverBounds,
             wxString::Format("%d x %d pixels were refused by OpenGL (error 0x%x; its texture "
                              "limit is %d x %d)", width, height, unsigned(error), int(side), int(side)));
        return;
    }
    releasePixels();
}

void Texture::unLoad() {
    deleteName(id, "Texture::unLoad");
}

void Texture::define(int width, int height, int bytesPerPixel, const unsigned char* data) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // rows of any width are stored without padding
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, bytesPerPixel, width, height, 0, formatOf(bytesPerPixel),
                 GL_UNSIGNED_BYTE, data);
}

bool Texture::reserve(int width, int height, int bytesPerPixel) {
    releaseReservation();
    DrawingContext::check("Texture::reserve");
    clearGlErrors();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    define(width, height, bytesPerPixel, nullptr);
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

bool Texture::isReserved(int width, int height, int bytesPerPixel) {
    return reservedId != 0 && reservedWidth == width && reservedHeight == height &&
           reservedBytesPerPixel == bytesPerPixel;
}

bool Texture::hasReservation() {
    return reservedId != 0;
}

unsigned int Texture::getId() {
    if (id == 0)
        load();
    return id;
}
