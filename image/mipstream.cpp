/*
 * Builds a picture's mip levels by repeated halving as its bands arrive. The constructor lays out
 * one allocation as a slot per level, push() halves the band into level 1, that into level 2 and
 * so on, and finish() hands the last streamed level (the base itself when none is streamed) to a
 * MipChain for the rest. That level is the only pixel data gathered across bands, so finish()
 * gives right pixels only after every band was pushed.
 */
#include "image/mipstream.h"

#include <algorithm>
#include <cstring>

#include <wx/debug.h>

#include "image/mipchain.h"
#include "image/picturedecoder.h"
#include "image/pixelbuffer.h"

namespace {
// Counts doublings from 1: 64 gives 6 and 1 gives 0. A value between two powers rounds up, so 5
// would give 3.
int log2Of(int powerOfTwo) {
    int log = 0;
    while ((1 << log) < powerOfTwo)
        ++log;
    return log;
}
}  // namespace

// Members initialize in the order they are declared: bandHeight has to stay before streamed, and
// streamed before bands, because each is computed from the one before it.
MipStream::MipStream(int width, int height, int bytesPerPixel, int bandRows)
    : bytesPerPixel(bytesPerPixel), baseWidth(width), baseHeight(height),
      bandHeight(std::min(bandRows, height)), streamed(log2Of(bandHeight)), bytes(0),
      buffers(nullptr), bands(size_t(streamed) + 1, nullptr), chain(nullptr), done(false) {
    wxASSERT_MSG(PictureDecoder::isPowerOfTwo(width) && PictureDecoder::isPowerOfTwo(height) &&
                     PictureDecoder::isPowerOfTwo(bandRows),
                 "MipStream takes sides and a band height that are powers of two");
    // A band of each streamed level but the last, which is kept whole for finish().
    std::vector<size_t> sizes(bands.size());
    // At 4096 x 2048 RGBA with 64-row bands, level 1 takes 2048 x 32 x 4 bytes = 256 KiB and level
    // 5 takes 1 KiB; level 6, whole at 64 x 32, takes 8 KiB.
    for (int level = 1; level < streamed; ++level)
        sizes[size_t(level)] = bytesOf(level, bandHeight >> level);
    sizes[size_t(streamed)] = bytesOf(streamed, MipChain::sideAt(height, streamed));
    for (size_t size : sizes)
        bytes += size;
    buffers = PixelBuffer::allocate(bytes);
    if (!buffers)
        return;
    unsigned char* at = buffers;
    // With streamed levels, entry 0 has size zero and shares its address with entry 1; bands[0] is
    // used only when nothing is streamed.
    for (size_t level = 0; level < bands.size(); ++level) {
        bands[level] = at;
        at += sizes[level];
    }
}

MipStream::~MipStream() {
    delete chain;
    PixelBuffer::release(buffers, bytes);
}

size_t MipStream::bytesOf(int level, int rows) const {
    return size_t(MipChain::sideAt(baseWidth, level)) * size_t(rows) * size_t(bytesPerPixel);
}

size_t MipStream::byteCount() const {
    return (buffers ? bytes : 0) + (chain ? chain->byteCount() : 0);
}

const std::vector<MipStream::Rows>& MipStream::push(const unsigned char* band, int firstRow) {
    given.clear();
    if (!buffers)
        return given;
    wxASSERT_MSG(firstRow >= 0 && firstRow % bandHeight == 0 && firstRow < baseHeight,
                 "MipStream::push takes whole bands, each at a multiple of the band height");
    if (streamed == 0) {
        std::memcpy(bands[0] + bytesOf(0, firstRow), band, bytesOf(0, bandHeight));
        return given;
    }
    // Each level is made from the one just written, so the levels must go in rising order. A
    // 64-row band at firstRow 128 gives rows 64 to 95 of level 1 and the single row 2 of level 6.
    const unsigned char* above = band;
    for (int level = 1; level <= streamed; ++level) {
        const int rows = bandHeight >> level;
        const int first = firstRow >> level;
        unsigned char* below = bands[size_t(level)];
        if (level == streamed)
            below += bytesOf(level, first);
        MipChain::halveRowPairs(above, MipChain::sideAt(baseWidth, level - 1), bytesPerPixel,
                                rows, below);
        given.push_back(Rows{level, MipChain::sideAt(baseWidth, level), first, rows, below});
        above = below;
    }
    return given;
}

std::vector<MipStream::Rows> MipStream::finish(const std::atomic<bool>* cancel) {
    std::vector<Rows> rest;
    if (!buffers)
        return rest;
    delete chain;
    chain = nullptr;
    done = false;
    if (MipChain::levelsBelow(baseWidth, baseHeight) > streamed) {
        // A level's chain holds the levels below the base's: its level j is level streamed + j.
        chain = new MipChain(bands[size_t(streamed)], MipChain::sideAt(baseWidth, streamed),
                             MipChain::sideAt(baseHeight, streamed), bytesPerPixel, cancel);
        if (!chain->complete()) {
            delete chain;
            chain = nullptr;
            return rest;
        }
        for (int level = 1; level <= chain->levelCount(); ++level)
            rest.push_back(Rows{streamed + level, chain->width(level), 0, chain->height(level),
                                chain->pixels(level)});
    }
    done = true;
    return rest;
}
