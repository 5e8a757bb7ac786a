/*
 * Makes mip levels from a picture's bands as they are decoded and compares them byte for byte with
 * the chain made from the whole picture. PictureDecoder::decodeBands drives StreamingSink: begin()
 * sets up the MipStream, each finished band goes to push(), and the rows that come back are
 * gathered in levels. Once the last band is pushed, finish() gives the remaining levels whole, and
 * they go through the same keep().
 */
#include "image/mipstream.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "image/mipchain.h"
#include "image/picturedecoder.h"
#include "image/pixelbuffer.h"
#include "support/pictures.h"

namespace {
using Bytes = std::vector<unsigned char>;

// Streams a picture's bands, as decodeBands gives them, through a MipStream and keeps every
// level whole from the rows it gives, checking that each row comes once, bands top first.
struct StreamingSink : PictureDecoder::BandSink {
    explicit StreamingSink(int bandRows) : bandRows(bandRows) {}

    bool begin(int w, int h, int bytes) override {
        stream.reset(new MipStream(w, h, bytes, bandRows));
        band.resize(size_t(std::min(bandRows, h)) * w * bytes);
        // One entry more than there are levels below the base, so that a level's number is its
        // index; entry 0 stays empty. In nextRow, -1 marks a level that has had no rows yet.
        levels.assign(size_t(MipChain::levelsBelow(w, h)) + 1, Bytes());
        nextRow.assign(levels.size(), -1);
        width = w;
        height = h;
        return stream->ready();
    }
    unsigned char* bandBuffer() override { return band.data(); }
    bool bandDone(unsigned char* pixels, int firstRow, int) override {
        const std::vector<MipStream::Rows>& rows = stream->push(pixels, firstRow);
        // Each push gives rows for every streamed level. The ASSERT macros return void and cannot
        // be used in a method returning bool, so a mismatch here is recorded and the decode goes
        // on.
        EXPECT_EQ(int(rows.size()), stream->streamedLevels());
        for (const MipStream::Rows& r : rows)
            keep(r);
        return true;
    }
    void keep(const MipStream::Rows& r) {
        Bytes& level = levels[size_t(r.level)];
        const int levelHeight = MipChain::sideAt(height, r.level);
        const size_t rowBytes = size_t(r.width) * stream->bytesPerPixel;
        level.resize(rowBytes * levelHeight);
        // Each band's rows lie right below the ones before: from the top row down to 0.
        int& next = nextRow[size_t(r.level)];
        // The first rows of a level must end at its full height and later ones where the last
        // began. With 256 rows given 16 at a time, firstRow is 240 (240 + 16 = 256), then 224 (224
        // + 16 = 240), and so on to 0.
        if (next < 0)
            next = levelHeight;
        EXPECT_EQ(r.firstRow + r.rows, next) << "level " << r.level;
        next = r.firstRow;
        EXPECT_EQ(r.width, MipChain::sideAt(width, r.level));
        std::copy(r.pixels, r.pixels + rowBytes * r.rows, level.begin() + rowBytes * r.firstRow);
    }

    const int bandRows;
    std::unique_ptr<MipStream> stream;
    Bytes band;
    std::vector<Bytes> levels;  // [l]: level l, whole
    std::vector<int> nextRow;   // [l]: the row above the lowest given so far
    int width = 0, height = 0;
};
}  // namespace

TEST(MipStream, LevelsMadeBandByBandAreTheWholePicturesChain) {
    struct Case {
        const char* name;
        wxString file;
        int bandRows;
        // The levels push() gives: as many as the times a band's rows, at most the picture's
        // height, can be halved down to one. Bands of 16 give 4; bands of 1024 on a picture 256
        // high count as 256 and give 8.
        int streamed;
    };
    const Case cases[] = {
        {"Blue Marble, bands of 16", earthPicture(), 16, 4},
        {"Blue Marble, bands of 64", earthPicture(), 64, 6},
        {"taller than wide: its width is 1 before the end", testPicture("256x1024.jpg"), 64, 6},
        {"one column", testPicture("1x1024.jpg"), 16, 4},
        {"one band for the whole picture", testPicture("512x256.jpg"), 1024, 8},
        {"bands of one row: the base kept whole", testPicture("512x256.jpg"), 1, 0},
        {"1 x 1: no level", testPicture("1x1.jpg"), 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureDecoder whole(c.file);
        ASSERT_TRUE(whole.decode()) << whole.failureReason;
        unsigned char* pixels = whole.takePixels();
        const MipChain chain(pixels, whole.width, whole.height, whole.bytesPerPixel);
        // The chain holds its levels in memory of its own, so the base can go before they are
        // compared.
        PixelBuffer::release(pixels, whole.byteCount());
        ASSERT_TRUE(chain.complete());

        StreamingSink sink(c.bandRows);
        PictureDecoder banded(c.file);
        ASSERT_TRUE(banded.decodeBands(c.bandRows, sink)) << banded.failureReason;
        MipStream& stream = *sink.stream;
        EXPECT_EQ(stream.streamedLevels(), c.streamed);
        const std::vector<MipStream::Rows> rest = stream.finish();
        EXPECT_TRUE(stream.finished());
        // finish() gives just the levels push() did not: a 2048 x 1024 picture has 11, so with
        // bands of 64 it gives 5, numbered 7 to 11. A level's place in the list must match its
        // number.
        ASSERT_EQ(int(rest.size()), chain.levelCount() - c.streamed);
        for (const MipStream::Rows& r : rest) {
            EXPECT_EQ(r.level, c.streamed + 1 + int(&r - rest.data()));
            EXPECT_EQ(r.firstRow, 0);
            EXPECT_EQ(r.rows, chain.height(r.level));
            sink.keep(r);
        }
        for (int level = 1; level <= chain.levelCount(); ++level) {
            SCOPED_TRACE(level);
            EXPECT_EQ(sink.nextRow[size_t(level)], 0) << "every row came";
            const Bytes& kept = sink.levels[size_t(level)];
            ASSERT_EQ(kept.size(), size_t(chain.width(level)) * chain.height(level) * 4);
            EXPECT_TRUE(std::equal(kept.begin(), kept.end(), chain.pixels(level)));
        }
    }
}

TEST(MipStream, ARaisedCancelLeavesTheRestUnmade) {
    const int width = 512, height = 256;
    // The same plain band serves for all sixteen pushes: the mean of equal bytes is that byte, so
    // even the last level must read 200.
    const Bytes band(size_t(width) * 16 * 4, 200);
    MipStream stream(width, height, 4, 16);
    ASSERT_TRUE(stream.ready());
    for (int first = height - 16; first >= 0; first -= 16)
        stream.push(band.data(), first);
    const size_t streaming = stream.byteCount();
    std::atomic<bool> cancel(true);
    EXPECT_TRUE(stream.finish(&cancel).empty());
    EXPECT_FALSE(stream.finished());
    EXPECT_EQ(stream.byteCount(), streaming) << "no level of the rest is held";
    // Asked again without the cancel, it makes them.
    const std::vector<MipStream::Rows> rest = stream.finish();
    EXPECT_TRUE(stream.finished());
    ASSERT_EQ(rest.size(), 5u);  // 32 x 16 down to 1 x 1
    EXPECT_EQ(rest.back().pixels[0], 200);
}
