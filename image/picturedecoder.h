#pragma once

#include <atomic>
#include <cstddef>

#include <wx/string.h>

#include "image/picturefailure.h"

class JpegDecoder;
class PictureHeader;

// Turns one picture file into the rows a texture takes: RGB or RGBA (a JPEG always as RGBA
// with an opaque fourth byte), the bottom row first,
// rows without gaps, in one buffer from PixelBuffer. Every picture must keep the bounds of
// ImageLimits, checked from its header before any pixel is decoded, and have sides that are
// powers of two. JPEG goes through JpegDecoder (any warning is a failure); other formats
// through the toolkit's image handlers, after their sides are read from the header (PNG,
// BMP, GIF); a format whose sides cannot be read first is refused when the file alone is
// larger than the budget. Nothing is logged: a failure's reason is in failureReason, its
// kind in failure.
// The cancel flag (not owned; may be null) ends a JPEG decode within a batch of rows.
// One thread uses a decoder.
class PictureDecoder {
public:
    explicit PictureDecoder(const wxString& path, const std::atomic<bool>* cancel = nullptr);
    ~PictureDecoder();

    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // Decodes and keeps the pixels. False with failureReason (and perhaps cancelled) set.
    bool decode();
    // Applies the same rules and decodes the whole picture without keeping it; a JPEG is
    // decoded a batch of rows at a time, so this needs little memory.
    bool check();
    // Reads the header alone and applies the rules that it can tell, for a caller that needs
    // the sides before the pixels: true with width, height and bytesPerPixel set. Only a
    // JPEG's header tells the bytes per pixel; any other format gives false.
    bool readSides();

    // Hands the pixels over; the caller releases them with PixelBuffer::release(pixels,
    // byteCount()). Null when there are none.
    unsigned char* takePixels();
    size_t byteCount() const { return size_t(width) * size_t(height) * size_t(bytesPerPixel); }

    // Empty when the file at `path` is a usable picture, else the reason: what the download
    // manager's worker asks of a finished body.
    static wxString checkFile(const wxString& path, const std::atomic<bool>* cancel);

    static bool isPowerOfTwo(long long side);

    const wxString path;
    int width;
    int height;
    int bytesPerPixel;  // 3 (RGB) or 4 (RGBA; 255 in the fourth byte of a JPEG)
    wxString failureReason;
    PictureFailure failure;
    bool cancelled;

private:
    bool run(bool keep);
    // The checks before any decoder runs (the file is there and not empty), then its first
    // bytes.
    bool readStart(PictureHeader& header);
    bool decodeJpeg(bool keep);
    bool readJpegSides(JpegDecoder& jpeg);
    bool decodeWithToolkit(const PictureHeader& header, bool keep);
    // The bounds and the power-of-two rule for sides known from a header or a decode.
    bool acceptSides(long long w, long long h, int bytes);
    bool fail(PictureFailure kind, const wxString& reason);

    const std::atomic<bool>* cancel;  // not owned
    unsigned char* pixels;            // owned until taken
};
