#include "image/mipchain.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace {
using Bytes = std::vector<unsigned char>;

Bytes levelOf(const MipChain& chain, int level) {
    const unsigned char* p = chain.pixels(level);
    return Bytes(p, p + size_t(chain.width(level)) * chain.height(level) * chain.bytesPerPixel);
}
}  // namespace

// Every level of small pictures, worked out by hand: the 2 x 2 mean rounded to nearest
// (halves up), three weighted texels along an odd side, a side of 1 kept.
TEST(MipChain, EachLevelIsTheRoundedBoxMeanOfTheLevelAbove) {
    struct Case {
        const char* name;
        int width, height, bytesPerPixel;
        Bytes base;
        std::vector<Bytes> levels;  // 1, 2, ...
    };
    const Case cases[] = {
        {"2 x 2 RGBA", 2, 2, 4,
         {0, 0, 255, 10, 1, 0, 255, 20, 2, 1, 255, 30, 3, 1, 254, 40},
         {{2, 1, 255, 25}}},
        {"a quarter rounds down, a half up", 2, 2, 1, {0, 0, 1, 1}, {{1}}},
        {"a quarter over rounds down", 2, 2, 1, {0, 0, 0, 1}, {{0}}},
        {"4 x 2 RGB", 4, 2, 3,
         {10, 0, 0, 20, 0, 0, 100, 0, 0, 200, 0, 0,
          30, 0, 8, 40, 0, 8, 100, 0, 0, 200, 0, 1},
         {{25, 0, 4, 150, 0, 0}, {88, 0, 2}}},
        // 3 = 2 * 1 + 1: weights 1, 1, 1 over 3.
        {"3 x 3", 3, 3, 1, {0, 9, 0, 9, 0, 9, 0, 9, 0}, {{4}}},
        // 5 = 2 * 2 + 1: texel 0 takes 2, 2, 1 of the first three, texel 1 1, 2, 2 of the last.
        {"5 x 1", 5, 1, 1, {10, 20, 30, 40, 50}, {{18, 42}, {30}}},
        {"1 x 4", 1, 4, 1, {0, 1, 100, 200}, {{1, 150}, {76}}},
        {"1 x 1 has no level below", 1, 1, 4, {1, 2, 3, 4}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MipChain chain(c.base.data(), c.width, c.height, c.bytesPerPixel);
        ASSERT_TRUE(chain.complete());
        ASSERT_EQ(chain.levelCount(), int(c.levels.size()));
        for (int level = 1; level <= chain.levelCount(); ++level) {
            SCOPED_TRACE(level);
            EXPECT_EQ(levelOf(chain, level), c.levels[level - 1]);
        }
    }
}

// Even sides take the vector path four texels at a time and a plain loop for the rest of a
// row; both must round every byte as (a + b + c + d + 2) / 4, the sums up to 4 x 255.
TEST(MipChain, EvenSidesRoundEveryByteAsTheFormula) {
    uint32_t seed = 12345;
    auto random = [&seed](int, int, int) {
        seed = seed * 1664525u + 1013904223u;
        return (unsigned char)(seed >> 24);
    };
    struct Case {
        const char* name;
        int width, height, bytesPerPixel;
        std::function<unsigned char(int x, int y, int c)> texel;
    };
    const Case cases[] = {
        {"random RGBA", 64, 8, 4, random},
        {"random RGBA, 13 texels below: a row's tail", 26, 4, 4, random},
        {"random RGB", 34, 4, 3, random},
        {"all 255", 32, 4, 4, [](int, int, int) { return (unsigned char)255; }},
        {"sums of 2 mod 4 round up", 32, 4, 4,
         [](int x, int y, int c) { return (unsigned char)((x + y) % 2 ? 2 * c + 1 : 2 * c); }},
        {"sums of 1 and 3 mod 4", 32, 4, 4,
         [](int x, int y, int c) {
             return (unsigned char)(x % 2 && y % 2 ? 254 - c : 255 - (c % 2));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int b = c.bytesPerPixel;
        Bytes base(size_t(c.width) * c.height * b);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int ch = 0; ch < b; ++ch)
                    base[(size_t(y) * c.width + x) * b + ch] = c.texel(x, y, ch);
        const int w = c.width / 2, h = c.height / 2;
        Bytes expected(size_t(w) * h * b);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < b; ++ch) {
                    auto at = [&](int dx, int dy) {
                        return unsigned(base[(size_t(2 * y + dy) * c.width + 2 * x + dx) * b + ch]);
                    };
                    expected[(size_t(y) * w + x) * b + ch] =
                        (unsigned char)((at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1) + 2) / 4);
                }
        const MipChain chain(base.data(), c.width, c.height, b);
        ASSERT_TRUE(chain.complete());
        EXPECT_EQ(levelOf(chain, 1), expected);
        // A part of the level (its second row) halves as the whole does.
        Bytes part(size_t(w) * b);
        MipChain::halveRowPairs(base.data() + size_t(2) * c.width * b, c.width, b, 1, part.data());
        EXPECT_TRUE(std::equal(part.begin(), part.end(), expected.begin() + size_t(w) * b));
    }
}

TEST(MipChain, SidesHalveRoundedDownToOneByOne) {
    const struct {
        const char* name;
        int width, height;
        std::vector<std::pair<int, int>> sides;  // of levels 1, 2, ...
    } cases[] = {
        {"2048 x 1024", 2048, 1024,
         {{1024, 512}, {512, 256}, {256, 128}, {128, 64}, {64, 32}, {32, 16}, {16, 8}, {8, 4},
          {4, 2}, {2, 1}, {1, 1}}},
        {"1 x 8", 1, 8, {{1, 4}, {1, 2}, {1, 1}}},
        {"7 x 3", 7, 3, {{3, 1}, {1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes base(size_t(c.width) * c.height * 4, 7);
        const MipChain chain(base.data(), c.width, c.height, 4);
        ASSERT_EQ(chain.levelCount(), int(c.sides.size()));
        EXPECT_EQ(MipChain::levelsBelow(c.width, c.height), chain.levelCount());
        size_t bytes = 0;
        for (int level = 1; level <= chain.levelCount(); ++level) {
            SCOPED_TRACE(level);
            EXPECT_EQ(chain.width(level), c.sides[level - 1].first);
            EXPECT_EQ(chain.height(level), c.sides[level - 1].second);
            // A plain colour stays itself: no weight is lost or counted twice.
            EXPECT_EQ(levelOf(chain, level), Bytes(size_t(chain.width(level)) * chain.height(level) * 4, 7));
            bytes += size_t(chain.width(level)) * chain.height(level) * 4;
        }
        EXPECT_EQ(chain.byteCount(), bytes);
    }
}

// Odd sides with weights that do not divide evenly: the mean of a level stays the mean of
// the picture, to within rounding, so no row or column is dropped or doubled.
TEST(MipChain, OddSidesKeepTheMeanOfThePicture) {
    const int width = 7, height = 5;
    Bytes base(width * height);
    double mean = 0;
    for (int i = 0; i < width * height; ++i) {
        base[i] = (unsigned char)(i * 37 % 251);
        mean += base[i];
    }
    mean /= width * height;
    const MipChain chain(base.data(), width, height, 1);
    ASSERT_EQ(chain.levelCount(), 2);  // 3 x 2, then 1 x 1
    const Bytes last = levelOf(chain, 2);
    EXPECT_NEAR(last[0], mean, 1.0);
}

TEST(MipChain, ARaisedCancelLeavesNoLevels) {
    const Bytes base(size_t(256) * 256 * 4, 1);
    std::atomic<bool> cancel(true);
    const MipChain chain(base.data(), 256, 256, 4, &cancel);
    EXPECT_FALSE(chain.complete());
    EXPECT_EQ(chain.levelCount(), 0);
    EXPECT_EQ(chain.byteCount(), 0u);
}
