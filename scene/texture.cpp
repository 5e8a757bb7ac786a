#include "scene/texture.h"

#include <cmath>
#include <cstring>

#include <GL/gl.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>

namespace {
// Both sides must be powers of two. The logarithm ratio is narrowed to float on purpose:
// log(8)/log(2) is a hair below 3 in double precision, and float absorbs that error.
bool isPowerOfTwo(int side) {
    const float exponent = float(std::log(double(side)) / std::log(2.0));
    return exponent == std::trunc(exponent);
}
}  // namespace

Texture::Texture(const wxString& path)
    : id(0), bytesPerPixel(3), width(0), height(0), pixels(nullptr), loadFailed(false) {
    if (!wxFileExists(path)) {
        loadFailed = true;
        failureReason = "no such file";
        return;
    }

    wxImage image;
    image.LoadFile(path, wxBITMAP_TYPE_ANY, -1);
    width = image.IsOk() ? image.GetWidth() : 0;
    height = image.IsOk() ? image.GetHeight() : 0;
    if (width == 0 || height == 0) {
        loadFailed = true;
        failureReason = wxFileName::GetSize(path) == 0 ? "empty file" : "not a decodable image";
        return;
    }
    if (!isPowerOfTwo(width) || !isPowerOfTwo(height)) {
        loadFailed = true;
        failureReason = wxString::Format("sides not powers of two (%d x %d)", width, height);
        return;
    }

    const unsigned char* rgb = image.GetData();
    const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    bytesPerPixel = alpha ? 4 : 3;
    const size_t imageRow = size_t(width) * 3;
    const size_t textureRow = size_t(width) * bytesPerPixel;
    pixels = new unsigned char[textureRow * height];
    // OpenGL's first row is the image's bottom row.
    for (int i = 0; i < height; ++i) {
        const unsigned char* source = rgb + imageRow * size_t(height - 1 - i);
        unsigned char* target = pixels + textureRow * size_t(i);
        if (!alpha) {
            std::memcpy(target, source, imageRow);
            continue;
        }
        const unsigned char* sourceAlpha = alpha + size_t(width) * size_t(height - 1 - i);
        for (int x = 0; x < width; ++x) {
            target[0] = source[0];
            target[1] = source[1];
            target[2] = source[2];
            target[3] = sourceAlpha[x];
            source += 3;
            target += 4;
        }
    }
}

Texture::~Texture() {
    delete[] pixels;
}

void Texture::load() {
    if (!pixels)
        return;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // rows of any width are stored without padding
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, bytesPerPixel, width, height, 0,
                 bytesPerPixel == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, pixels);
    delete[] pixels;
    pixels = nullptr;
}

void Texture::unLoad() {
    if (id == 0)
        return;
    glDeleteTextures(1, &id);
    id = 0;
}

unsigned int Texture::getId() {
    if (id == 0)
        load();
    return id;
}
