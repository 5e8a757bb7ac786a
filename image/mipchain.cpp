#include "image/mipchain.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/pixelbuffer.h"

namespace {
// Rows of a level between two looks at the cancel flag.
const int rowsPerLook = 32;

// The texels above that texel i of the level below covers along one side, and their weights.
struct Taps {
    int first;
    int count;
    unsigned weight[3];
};

std::vector<Taps> tapsAlong(int from) {
    const int to = MipChain::sideAt(from, 1);
    std::vector<Taps> taps(static_cast<size_t>(to));
    for (int i = 0; i < to; ++i) {
        if (from == 1)
            taps[i] = Taps{0, 1, {1, 0, 0}};
        else if (from % 2 == 0)
            taps[i] = Taps{2 * i, 2, {1, 1, 0}};
        else
            taps[i] = Taps{2 * i, 3, {unsigned(to - i), unsigned(to), unsigned(i + 1)}};
    }
    return taps;
}

// The sum of the weights along a side of `from` texels.
unsigned weightAlong(int from) {
    return from == 1 ? 1 : (from % 2 == 0 ? 2 : unsigned(from));
}

bool raised(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_acquire);
}

// Both sides even: the plain 2 x 2 mean, by far the common case (sides are powers of two).
template <int B>
bool halveEven(const unsigned char* from, int width, int height, unsigned char* to,
               const std::atomic<bool>* cancel) {
    const int w = width / 2;
    const int h = height / 2;
    const size_t rowBytes = size_t(width) * B;
    for (int y = 0; y < h; ++y) {
        if (y % rowsPerLook == 0 && raised(cancel))
            return false;
        const unsigned char* upper = from + size_t(2 * y) * rowBytes;
        const unsigned char* lower = upper + rowBytes;
        unsigned char* out = to + size_t(y) * w * B;
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < B; ++c)
                out[c] = (unsigned char)((unsigned(upper[c]) + upper[B + c] + lower[c] +
                                          lower[B + c] + 2) >> 2);
            upper += 2 * B;
            lower += 2 * B;
            out += B;
        }
    }
    return true;
}

// Any sides: the weighted taps along each.
bool halveAny(const unsigned char* from, int width, int height, int bytesPerPixel,
              unsigned char* to, const std::atomic<bool>* cancel) {
    const std::vector<Taps> across = tapsAlong(width);
    const std::vector<Taps> down = tapsAlong(height);
    // Up to (2^16)^2 x 255: more than 32 bits.
    const uint64_t total = uint64_t(weightAlong(width)) * weightAlong(height);
    const size_t rowBytes = size_t(width) * bytesPerPixel;
    unsigned char* out = to;
    for (size_t y = 0; y < down.size(); ++y) {
        if (y % rowsPerLook == 0 && raised(cancel))
            return false;
        const Taps& ty = down[y];
        for (const Taps& tx : across) {
            for (int c = 0; c < bytesPerPixel; ++c) {
                uint64_t sum = 0;
                for (int i = 0; i < ty.count; ++i) {
                    const unsigned char* row = from + size_t(ty.first + i) * rowBytes;
                    for (int j = 0; j < tx.count; ++j)
                        sum += uint64_t(ty.weight[i]) * tx.weight[j] *
                               row[size_t(tx.first + j) * bytesPerPixel + c];
                }
                *out++ = (unsigned char)((sum + total / 2) / total);
            }
        }
    }
    return true;
}

bool halve(const unsigned char* from, int width, int height, int bytesPerPixel,
           unsigned char* to, const std::atomic<bool>* cancel) {
    if (width % 2 == 0 && height % 2 == 0) {
        if (bytesPerPixel == 4)
            return halveEven<4>(from, width, height, to, cancel);
        if (bytesPerPixel == 3)
            return halveEven<3>(from, width, height, to, cancel);
    }
    return halveAny(from, width, height, bytesPerPixel, to, cancel);
}
}  // namespace

int MipChain::levelsBelow(int width, int height) {
    int levels = 0;
    for (int side = std::max(width, height); side > 1; side /= 2)
        ++levels;
    return levels;
}

int MipChain::sideAt(int side, int level) {
    return std::max(1, side >> level);
}

MipChain::MipChain(const unsigned char* base, int width, int height, int bytesPerPixel,
                   const std::atomic<bool>* cancel)
    : bytesPerPixel(bytesPerPixel), baseWidth(width), baseHeight(height),
      count(levelsBelow(width, height)), bytes(0), levels(nullptr) {
    if (count == 0)
        return;
    bytes = offsetOf(count + 1);
    levels = PixelBuffer::allocate(bytes);
    if (!levels)
        return;
    const unsigned char* above = base;
    for (int level = 1; level <= count; ++level) {
        unsigned char* below = levels + offsetOf(level);
        if (!halve(above, sideAt(width, level - 1), sideAt(height, level - 1), bytesPerPixel,
                   below, cancel)) {
            PixelBuffer::release(levels, bytes);
            levels = nullptr;
            return;
        }
        above = below;
    }
}

MipChain::~MipChain() {
    PixelBuffer::release(levels, bytes);
}

size_t MipChain::offsetOf(int level) const {
    size_t offset = 0;
    for (int l = 1; l < level; ++l)
        offset += size_t(sideAt(baseWidth, l)) * size_t(sideAt(baseHeight, l)) * bytesPerPixel;
    return offset;
}

const unsigned char* MipChain::pixels(int level) const {
    return levels + offsetOf(level);
}
