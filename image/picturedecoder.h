#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>

#include <wx/string.h>

#include "image/fileidentity.h"
#include "image/picturefailure.h"

class JpegDecoder;

// Turns one JPEG file into the rows a texture takes: RGBA with an opaque fourth byte, the
// bottom row first, rows without gaps, in one buffer from PixelBuffer, or a band of rows at a
// time into a caller's buffers, for a picture too big to hold twice. Every picture must
// keep the bounds of ImageLimits, checked from its header before any pixel is decoded, and
// have sides that are powers of two. The file is opened once and read through JpegDecoder
// (any warning is a failure); its identity as opened is kept, so that a cache can tell
// whether the file at the path is still the one judged. A picture of another format (PNG,
// GIF, ...) is intact but unsupported and is never decoded; bytes that are no picture are
// broken. Nothing is logged: a failure's reason is in failureReason, its kind in failure.
// The cancel flag (not owned; may be null) ends a decode within a batch of rows.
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
    // the sides before the pixels: true with width, height and bytesPerPixel set.
    bool readSides();

    // Where decodeBands puts its rows; called on the decoding thread.
    class BandSink {
    public:
        virtual ~BandSink() = default;
        // The sides are known and accepted, before any row is decoded. False stops.
        virtual bool begin(int width, int height, int bytesPerPixel) = 0;
        // A buffer for the next band: bandRows x width x bytesPerPixel bytes. Null stops.
        virtual unsigned char* bandBuffer() = 0;
        // The band's `rows` rows are in `band`, bottom-up like decode()'s whole picture (the
        // band's first row in memory is its lowest), the lowest being row `firstRow` of the
        // picture counted from its bottom: bands come top band first, firstRow falling. The
        // buffer is the sink's again afterwards. False stops.
        virtual bool bandDone(unsigned char* band, int firstRow, int rows) = 0;
    };
    // Decodes as decode() does, with the same rules and the same pixels, but keeps no
    // picture: the rows go a band at a time into the sink's buffers. bandRows: a power of
    // two; every band has that many rows (sides are powers of two) unless the picture is
    // lower than a band, when its one band holds it all. True once every row was delivered
    // and the file read to its end: the last band may have been delivered when the end of
    // the file still fails it (a cut after the last row), so the bands count only then.
    // False as decode() fails (failure, failureReason, cancelled set the same way; the
    // cancel flag is checked between batches of rows); when the sink stopped it, or when
    // bandRows is no power of two: failure Cancelled, cancelled true, reason "stopped".
    bool decodeBands(int bandRows, BandSink& sink);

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
    int bytesPerPixel;  // 4 (RGBA, 255 in the fourth byte)
    wxString failureReason;
    PictureFailure failure;
    bool cancelled;
    // The file that was read, as it was opened; unknown when there was none.
    FileIdentity identity;

private:
    bool run(bool keep);
    // The end of a JPEG decode: its failure, if any, as this decoder's.
    bool finish(const JpegDecoder& jpeg, bool decoded);
    // Opens the file and checks what comes before any decoder runs: it is there, it is not
    // empty, and its first bytes are a JPEG's.
    bool open();
    bool readJpegSides(JpegDecoder& jpeg);
    // The bounds and the power-of-two rule for sides known from a header or a decode.
    bool acceptSides(long long w, long long h, int bytes);
    bool fail(PictureFailure kind, const wxString& reason);
    // The caller's sink (or its band height) stopped the decode.
    bool stopped();

    const std::atomic<bool>* cancel;  // not owned
    FILE* file;                       // owned; null until open() has opened it
    unsigned char* pixels;            // owned until taken
};
