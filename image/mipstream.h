#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

class MipChain;

// The smaller levels of a picture that comes a band of rows at a time, top band first, as
// PictureDecoder::decodeBands gives it, made as the bands come: byte for byte MipChain's
// levels of the whole picture, without the whole picture ever held. Each band of the base
// gives its rows of levels 1 .. streamedLevels() at once, the levels that a band's height
// halves evenly (64 rows: 6 levels); only those rows are held, overwritten by the next band,
// and the last of these levels whole (a 4096th of the base at 64 rows). finish() makes the
// rest from it with MipChain. Sides and band heights are powers of two, so that a band
// covers whole rows of every streamed level. Plain C++ with no OpenGL; one thread uses a
// stream (the decoding thread). Owns its buffers.
class MipStream {
public:
    // width, height: powers of two; bandRows: a power of two dividing height (or >= height,
    // when the one band is the whole picture). bandRows 1 streams no level and keeps the base
    // whole.
    MipStream(int width, int height, int bytesPerPixel, int bandRows);
    ~MipStream();

    MipStream(const MipStream&) = delete;
    MipStream& operator=(const MipStream&) = delete;

    // False when its (small) memory could not be had: push() and finish() then give nothing.
    bool ready() const { return buffers != nullptr; }
    // Levels 1 .. streamedLevels() come out of push().
    int streamedLevels() const { return streamed; }

    // Rows of one level, bottom-up like the base, the lowest being row `firstRow` of that
    // level counted from its bottom; `width` x bytesPerPixel bytes a row, without gaps.
    struct Rows {
        int level;
        int width;
        int firstRow;
        int rows;
        const unsigned char* pixels;
    };
    // The next base band (bottom-up, lowest row firstRow, as decodeBands gives it): the rows
    // of levels 1 .. streamedLevels() that it completes, level by level, valid until the
    // next call.
    const std::vector<Rows>& push(const unsigned char* band, int firstRow);
    // After the last band: the remaining levels streamedLevels() + 1 ..
    // MipChain::levelsBelow(width, height), each whole (firstRow 0), valid until the stream
    // is destroyed. On a raised `cancel` (not owned; may be null) or without memory it gives
    // none and finished() stays false; with no level left it gives none and finished() is
    // true.
    std::vector<Rows> finish(const std::atomic<bool>* cancel = nullptr);
    // finish() has given every level below the streamed ones.
    bool finished() const { return done; }

    // The memory it holds.
    size_t byteCount() const;

    const int bytesPerPixel;

private:
    // The bytes of `rows` rows of `level`.
    size_t bytesOf(int level, int rows) const;

    const int baseWidth;
    const int baseHeight;
    const int bandHeight;  // the rows of every band: bandRows, or the height when it is lower
    const int streamed;
    size_t bytes;            // of `buffers`
    unsigned char* buffers;  // owned: a band of levels 1 .. streamed - 1, then the last whole
    // Into `buffers`: [l] a band of level l, [streamed] that level whole (the base when 0).
    std::vector<unsigned char*> bands;
    std::vector<Rows> given;  // push()'s answer
    MipChain* chain;          // owned; the levels below the streamed ones, once finish() made them
    bool done;
};
