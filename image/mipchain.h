#pragma once

#include <atomic>
#include <cstddef>

// The smaller levels of a picture, for drawing it minified without shimmer: each level
// halves the sides of the one above (rounded down, never below 1) down to 1 x 1, each
// texel the box-filtered mean of the texels above it that it covers, rounded to nearest.
// An even side takes two texels of weight 1; an odd side 2n + 1 takes three with weights
// n - i, n and i + 1 for texel i (a box 2 + 1/n wide), so that no texel above is left out;
// a side of 1 stays 1. Every channel is filtered alike; rows keep the order they come in.
// Plain C++ with no OpenGL: built by the constructor on whichever thread makes the chain,
// read-only afterwards. Owns its levels (from PixelBuffer), never the base.
class MipChain {
public:
    // Builds levels 1 .. levelsBelow(width, height) of `base`: width x height pixels of
    // bytesPerPixel bytes (1 to 4), rows without gaps. `base` is only read. A raised
    // `cancel` (not owned; may be null) ends the build within a few rows: the chain then
    // holds no level and complete() is false; so it is when the memory cannot be had.
    MipChain(const unsigned char* base, int width, int height, int bytesPerPixel,
             const std::atomic<bool>* cancel = nullptr);
    ~MipChain();

    MipChain(const MipChain&) = delete;
    MipChain& operator=(const MipChain&) = delete;

    // The levels below a base of width x height: floor(log2(max(width, height))), 0 for 1 x 1.
    static int levelsBelow(int width, int height);
    // The side of `level` for a base side of `side`.
    static int sideAt(int side, int level);
    // The `pairs` rows below 2 x pairs rows of a level `width` pixels wide whose height is
    // even, the first pair at `from` (rows without gaps), written to `to`: byte for byte the
    // rows that a chain of the whole level makes of them, for a picture that comes in bands.
    static void halveRowPairs(const unsigned char* from, int width, int bytesPerPixel, int pairs,
                              unsigned char* to);

    bool complete() const { return levels != nullptr || count == 0; }
    // Levels held below the base; level 0 is the base itself.
    int levelCount() const { return levels ? count : 0; }
    // For level 1 .. levelCount().
    int width(int level) const { return sideAt(baseWidth, level); }
    int height(int level) const { return sideAt(baseHeight, level); }
    const unsigned char* pixels(int level) const;
    // The bytes of every level held.
    size_t byteCount() const { return levels ? bytes : 0; }

    const int bytesPerPixel;

private:
    // The offset of `level` (1 ..) within `levels`.
    size_t offsetOf(int level) const;

    const int baseWidth;
    const int baseHeight;
    const int count;        // levelsBelow(baseWidth, baseHeight)
    size_t bytes;           // of all levels
    unsigned char* levels;  // owned; level 1 first, each right after the one above
};
