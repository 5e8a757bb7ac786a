#pragma once

#include <wx/string.h>

// What the first bytes of a picture file tell before any decoder runs: its format and,
// for PNG (IHDR), BMP and GIF, its sides. JPEG sides are read by JpegDecoder, whose
// header parser also handles the markers that may come before the frame header.
// A plain value; read() touches only the first few dozen bytes of the file. Any thread.
class PictureHeader {
public:
    enum Format { Unknown, Jpeg, Png, Bmp, Gif };

    // Reads the start of the file at `path`; a file that cannot be read is Unknown.
    static PictureHeader read(const wxString& path);
    // The same from bytes in memory (at least the first 30 are looked at).
    static PictureHeader parse(const unsigned char* bytes, size_t count);

    Format format = Unknown;
    bool sidesKnown = false;  // width and height below come from the header
    long long width = 0;
    long long height = 0;
};
