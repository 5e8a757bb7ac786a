#pragma once

#include <atomic>
#include <cstdio>

#include <wx/string.h>

#include "image/picturefailure.h"

// One JPEG file decoded strictly with libjpeg(-turbo): every warning of the library (a file
// cut short, corrupt data) ends the decode as a failure with the library's text as the
// reason, and nothing is printed. readHeader() comes first and reads only the headers, so
// that the caller can check the sides before any pixel is decoded; decode() then writes RGB
// (or RGBX) rows straight into the caller's buffer, bottom-up, as OpenGL takes them, or
// wherever the caller's RowSink puts each batch of rows (a band of a texture). The
// default IDCT and upsampling are kept, so the pixels equal the toolkit's decode of the file.
// A cancel flag (not owned; may be null) is checked between batches of rows and in libjpeg's
// progress monitor, which also runs while a progressive file's scans are read in.
// One thread uses a decoder; rowsDecoded() may be read from any thread.
class FaultAhead;

class JpegDecoder {
public:
    JpegDecoder(const wxString& path, const std::atomic<bool>* cancel = nullptr);
    // Reads a file that the caller has open, from where it stands; the caller closes it.
    JpegDecoder(FILE* file, const std::atomic<bool>* cancel = nullptr);
    ~JpegDecoder();

    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Reads the headers and sets width and height. False with failureReason set when the
    // file is no usable JPEG (not readable, a warning, a CMYK or unknown colour space).
    bool readHeader();
    // After readHeader: decodes the whole image into `pixels` (width x height x
    // bytesPerPixel bytes, 3 for RGB or 4 for RGBX with X = 255), its bottom row first.
    // With null pixels every row is decoded and dropped: a full check of the file.
    // `ahead` (not owned; may be null) faults the pixels' pages in before the rows reach them.
    bool decode(unsigned char* pixels, int bytesPerPixel, FaultAhead* ahead = nullptr);

    // Where the other decode() puts its rows, a batch at a time from the picture's top down;
    // called on the decoding thread.
    class RowSink {
    public:
        virtual ~RowSink() = default;
        // Before rows first .. first + count - 1 (counted from the top) are decoded: where
        // each goes, width x bytesPerPixel bytes, in rows[0 .. count - 1]. False stops.
        virtual bool rowsAt(int first, int count, unsigned char** rows) = 0;
        // Those rows are in. False stops.
        virtual bool rowsDone(int first, int count) = 0;
    };
    static constexpr int defaultBatchRows = 32;
    // After readHeader: decodes every row into the sink's rows, batchRows at a time (the
    // last batch may be shorter), then reads on to the end of the file. A sink that stops
    // the decode fails it as Cancelled, with cancelled set and the reason "stopped".
    bool decode(int bytesPerPixel, RowSink& sink, int batchRows = defaultBatchRows);

    // Rows finished so far, for watching a decode from another thread.
    int rowsDecoded() const { return rows.load(std::memory_order_acquire); }

    int width;
    int height;
    wxString failureReason;
    PictureFailure failure;  // the kind of the failure; NoFailure until one happens
    bool cancelled;  // the failure was the cancel flag, not the file

private:
    struct State;
    bool fail(PictureFailure kind, const wxString& reason);
    bool stopped();
    bool decodeRows(int bytesPerPixel, RowSink& sink, unsigned char** targets, unsigned batchRows);

    State* state;  // owned; libjpeg's structures, kept out of this header
    const std::atomic<bool>* cancel;  // not owned
    std::atomic<int> rows;
};
