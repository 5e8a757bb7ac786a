#include "image/pictureheader.h"

#include <cstdio>
#include <cstring>

#include <wx/ffile.h>

namespace {
const size_t headerBytes = 32;

unsigned long bigEndian32(const unsigned char* p) {
    return (unsigned long)p[0] << 24 | (unsigned long)p[1] << 16 | (unsigned long)p[2] << 8 | p[3];
}

unsigned littleEndian16(const unsigned char* p) {
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}

long littleEndian32(const unsigned char* p) {
    const unsigned long u = (unsigned long)p[0] | (unsigned long)p[1] << 8 |
                            (unsigned long)p[2] << 16 | (unsigned long)p[3] << 24;
    return long(int(u));  // signed: a BMP's height is negative for top-down rows
}
}  // namespace

PictureHeader PictureHeader::read(const wxString& path) {
    unsigned char bytes[headerBytes] = {};
    wxFFile file(path, "rb");
    if (!file.IsOpened())
        return PictureHeader();
    const size_t count = file.Read(bytes, sizeof bytes);
    return parse(bytes, count);
}

PictureHeader PictureHeader::parse(const unsigned char* b, size_t count) {
    PictureHeader h;
    if (count >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
        h.format = Jpeg;
    } else if (count >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) {
        h.format = Png;
        // The first chunk is IHDR: length, type, then width and height.
        if (count >= 24 && std::memcmp(b + 12, "IHDR", 4) == 0) {
            h.width = (long long)bigEndian32(b + 16);
            h.height = (long long)bigEndian32(b + 20);
            h.sidesKnown = true;
        }
    } else if (count >= 2 && b[0] == 'B' && b[1] == 'M') {
        h.format = Bmp;
        if (count >= 26) {
            const unsigned long infoSize = (unsigned long)littleEndian32(b + 14);
            if (infoSize == 12) {  // the old OS/2 header: 16-bit sides
                h.width = littleEndian16(b + 18);
                h.height = littleEndian16(b + 20);
            } else {
                h.width = littleEndian32(b + 18);
                h.height = littleEndian32(b + 22);
                if (h.height < 0)
                    h.height = -h.height;
            }
            h.sidesKnown = h.width >= 0;
        }
    } else if (count >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) {
        h.format = Gif;
        if (count >= 10) {
            h.width = littleEndian16(b + 6);
            h.height = littleEndian16(b + 8);
            h.sidesKnown = true;
        }
    }
    return h;
}
