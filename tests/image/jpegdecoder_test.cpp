/*
 * Decodes test JPEGs into buffers the tests own and checks where a raised cancel flag stops the
 * decode and what the fourth byte of a pixel holds. readHeader() comes first, since a buffer is
 * sized from the sides it finds, then decode() fills that buffer with 3 or 4 bytes per pixel. The
 * cancel flag is the caller's atomic, passed by pointer, so that another thread can raise it while
 * decode() runs.
 */
#include "image/jpegdecoder.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include "image/pixelbuffer.h"
#include "support/pictures.h"

TEST(JpegDecoder, ACancelDuringTheDecodeOfABigPictureStopsItPartWay) {
    std::atomic<bool> cancel(false);
    JpegDecoder cancellable(testPicture("16384x8192.jpg"), &cancel);
    ASSERT_TRUE(cancellable.readHeader()) << cancellable.failureReason;
    ASSERT_EQ(cancellable.width, 16384);
    ASSERT_EQ(cancellable.height, 8192);
    const size_t bytes = size_t(16384) * 8192 * 3;
    unsigned char* pixels = PixelBuffer::allocate(bytes);
    ASSERT_NE(pixels, nullptr);

    // The worker writes this and the test reads it only after join(), so a plain bool is enough.
    // It starts true so that the false expected below has to come from decode().
    bool decoded = true;
    std::thread worker([&] { decoded = cancellable.decode(pixels, 3); });
    // Some rows first, so that the cancel meets a decode under way.
    wxStopWatch watch;
    // The limit of 20 seconds ends the wait if the decode fails early or makes no headway; the
    // check for at least 256 rows below then fails.
    while (cancellable.rowsDecoded() < 256 && watch.Time() < 20000)
        wxMilliSleep(1);
    cancel.store(true, std::memory_order_release);
    worker.join();
    PixelBuffer::release(pixels, bytes);

    EXPECT_FALSE(decoded);
    EXPECT_TRUE(cancellable.cancelled);
    EXPECT_EQ(cancellable.failureReason, "cancelled");
    EXPECT_GE(cancellable.rowsDecoded(), 256);
    // Stopped by what it decoded: well short of the whole picture.
    EXPECT_LT(cancellable.rowsDecoded(), 8192 / 2);
}

TEST(JpegDecoder, ACancelBeforeTheDecodeStopsItBeforeAnyRow) {
    // A progressive file reads all its scans inside jpeg_start_decompress, where only the
    // progress monitor sees the flag.
    for (const char* name : {"progressive.jpg", "2048x1024.jpg"}) {
        SCOPED_TRACE(name);
        std::atomic<bool> cancel(true);
        JpegDecoder decoder(testPicture(name), &cancel);
        ASSERT_TRUE(decoder.readHeader()) << decoder.failureReason;
        std::vector<unsigned char> pixels(size_t(decoder.width) * decoder.height * 3);
        EXPECT_FALSE(decoder.decode(pixels.data(), 3));
        EXPECT_TRUE(decoder.cancelled);
        EXPECT_EQ(decoder.rowsDecoded(), 0);
    }
}

TEST(JpegDecoder, FourBytesPerPixelGiveTheSameColoursWithAnOpaqueFourthByte) {
    JpegDecoder rgb(testPicture("2048x1024.jpg"));
    JpegDecoder rgbx(testPicture("2048x1024.jpg"));
    ASSERT_TRUE(rgb.readHeader());
    ASSERT_TRUE(rgbx.readHeader());
    const size_t count = size_t(rgb.width) * rgb.height;
    std::vector<unsigned char> three(count * 3), four(count * 4);
    ASSERT_TRUE(rgb.decode(three.data(), 3)) << rgb.failureReason;
    ASSERT_TRUE(rgbx.decode(four.data(), 4)) << rgbx.failureReason;
    // Differences are counted and checked once, so a wrong decode gives one failure instead of up
    // to two million.
    size_t unlike = 0;
    for (size_t i = 0; i < count; ++i) {
        if (four[4 * i] != three[3 * i] || four[4 * i + 1] != three[3 * i + 1] ||
            four[4 * i + 2] != three[3 * i + 2] || four[4 * i + 3] != 255)
            ++unlike;
    }
    EXPECT_EQ(unlike, 0u);
}
