#pragma once

#include <cstddef>

// The format of a picture file, as its first bytes tell it before any decoder runs. Only
// a JPEG is decoded; the other formats known here are intact pictures of a kind the program
// does not take, told apart from bytes that are no picture at all. A plain value; any
// thread.
class PictureHeader {
public:
    enum Format { Unknown, Jpeg, Png, Gif, Bmp, Tiff, WebP };

    // From the first bytes of a file (the first 12 are looked at).
    static PictureHeader parse(const unsigned char* bytes, size_t count);
    // "PNG", "GIF", ...; empty for Unknown.
    static const char* nameOf(Format format);

    Format format = Unknown;
};
