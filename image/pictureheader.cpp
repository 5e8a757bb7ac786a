#include "image/pictureheader.h"

#include <cstring>

namespace {
struct Signature {
    PictureHeader::Format format;
    const char* name;
    size_t offset;  // where the bytes stand in the file
    const char* bytes;
    size_t length;
};
// A WebP file is a RIFF container ("RIFF", its size, "WEBP"): its type is at byte 8.
const Signature signatures[] = {
    {PictureHeader::Jpeg, "JPEG", 0, "\xFF\xD8\xFF", 3},
    {PictureHeader::Png, "PNG", 0, "\x89PNG\r\n\x1a\n", 8},
    {PictureHeader::Gif, "GIF", 0, "GIF87a", 6},
    {PictureHeader::Gif, "GIF", 0, "GIF89a", 6},
    {PictureHeader::Bmp, "BMP", 0, "BM", 2},
    {PictureHeader::Tiff, "TIFF", 0, "II*\0", 4},
    {PictureHeader::Tiff, "TIFF", 0, "MM\0*", 4},
    {PictureHeader::WebP, "WebP", 8, "WEBP", 4},
};
}  // namespace

PictureHeader PictureHeader::parse(const unsigned char* b, size_t count) {
    PictureHeader h;
    for (const Signature& s : signatures) {
        if (count >= s.offset + s.length && std::memcmp(b + s.offset, s.bytes, s.length) == 0 &&
            (s.format != WebP || std::memcmp(b, "RIFF", 4) == 0)) {
            h.format = s.format;
            break;
        }
    }
    return h;
}

const char* PictureHeader::nameOf(Format format) {
    for (const Signature& s : signatures)
        if (s.format == format)
            return s.name;
    return "";
}
