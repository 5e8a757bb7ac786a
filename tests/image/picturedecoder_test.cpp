/*
 * Runs files through PictureDecoder in its three ways, decode(), check() and decodeBands(), and
 * compares verdict, reason and pixels with what is expected of each. A whole decode leaves its
 * buffer to takePixels(), whose caller releases it. A banded one calls a BandSink's begin(), then
 * asks it for a buffer and hands that back filled, band after band; BandRecorder puts the picture
 * together again for comparison with the whole decode. The limits are shared by the process, so
 * the fixture restores them after each test.
 */
#include "image/picturedecoder.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>

#include "image/fileidentity.h"
#include "image/imagelimits.h"
#include "image/pixelbuffer.h"
#include "support/pictures.h"
#include "support/testlog.h"

namespace {
struct PictureDecoderTest : testing::Test {
    static void SetUpTestSuite() {
        // The program's one reader: the tests compare with its rows and write JPEGs with it.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
            wxImage::AddHandler(new wxJPEGHandler);
    }
    // GoogleTest calls this even when a failed ASSERT has left the test early, so a tiny budget or
    // texture side set by one test cannot refuse the pictures of the next.
    void TearDown() override {
        ImageLimits::setMemoryBudget(ImageLimits::defaultMemoryBudget);
        ImageLimits::setMaxTextureSide(0);
    }
};

// Linux gives ru_maxrss in KiB. It is the highest value since the process started and does not go
// down when memory is freed, so a difference of two calls shows only growth beyond the earlier
// peak.
long peakResidentKiB() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
}  // namespace

TEST_F(PictureDecoderTest, EachPictureOfTheTableGivesItsOutcome) {
    // Files that are not pictures at all, and an intact one of the wrong size, made here.
    struct Folder {
        // CreateTempFileName creates an empty file to claim a unique name. It has to go before a
        // folder can be made under that name.
        Folder() : path(wxFileName::CreateTempFileName("tamsa-pictures")) {
            wxRemoveFile(path);
            wxMkdir(path);
        }
        // As a destructor this also clears the folder when a failed ASSERT returns from the test.
        // The recursive flag is needed because the folder still holds the pictures made below.
        ~Folder() { wxFileName::Rmdir(path, wxPATH_RMDIR_RECURSIVE); }
        const wxString path;
    } folder;
    const wxString& scratch = folder.path;
    ASSERT_TRUE(wxDirExists(scratch));
    // Both temporaries close their files by the end of their statement, so the contents are on
    // disk before a decoder opens them.
    wxFFile(scratch + "/empty.jpg", "wb").Close();
    wxFFile(scratch + "/login.jpg", "wb").Write(wxString("<!DOCTYPE html><html>Log in</html>\n"));
    // Saving needs the JPEG handler that SetUpTestSuite registers. The file is a sound JPEG, so
    // its sides are the only thing to refuse.
    ASSERT_TRUE(wxImage(1000, 500).SaveFile(scratch + "/1000x500.jpg", wxBITMAP_TYPE_JPEG));

    // The kind decides what a cache does with the file: a Broken one is set aside and
    // fetched again, the others stay. Only a JPEG is ever decoded.
    struct Case {
        const char* name;
        wxString file;
        int width, height, bytesPerPixel;  // 0 x 0: refused
        PictureFailure failure;
        const char* reason;                // a fragment of the refusal's reason
    };
    const PictureFailure none = PictureFailure::NoFailure;
    const Case cases[] = {
        // A JPEG gives four bytes per pixel, the fourth 255.
        {"1 x 1 JPEG", testPicture("1x1.jpg"), 1, 1, 4, none, ""},
        {"2048 x 1024 JPEG", testPicture("2048x1024.jpg"), 2048, 1024, 4, none, ""},
        {"4096 x 2048 JPEG, its pages faulted in while it is written", testPicture("4096x2048.jpg"),
         4096, 2048, 4, none, ""},
        {"xplanet's own Blue Marble", earthPicture(), 2048, 1024, 4, none, ""},
        {"progressive JPEG", testPicture("progressive.jpg"), 512, 256, 4, none, ""},
        {"grey-scale JPEG, expanded to RGB", testPicture("grey.jpg"), 256, 128, 4, none, ""},
        {"an intact PNG", testPicture("rgb.png"), 0, 0, 0, PictureFailure::Unsupported,
         "it is a PNG picture; only JPEG pictures are supported"},
        {"CMYK JPEG", testPicture("cmyk.jpg"), 0, 0, 0, PictureFailure::Unsupported,
         "CMYK JPEG pictures are not supported"},
        {"JPEG cut at 50 %", testPicture("cut-50.jpg"), 0, 0, 0, PictureFailure::Broken,
         "Premature end of JPEG file"},
        {"JPEG cut at 99 %", testPicture("cut-99.jpg"), 0, 0, 0, PictureFailure::Broken,
         "Premature end of JPEG file"},
        {"JPEG with a corrupt scan", testPicture("corrupt-scan.jpg"), 0, 0, 0, PictureFailure::Broken,
         "Corrupt JPEG data"},
        {"an empty file", scratch + "/empty.jpg", 0, 0, 0, PictureFailure::Broken, "empty file"},
        {"a login page", scratch + "/login.jpg", 0, 0, 0, PictureFailure::Broken,
         "not a decodable image"},
        {"sides not powers of two", scratch + "/1000x500.jpg", 0, 0, 0,
         PictureFailure::NotPowerOfTwo, "sides not powers of two (1000 x 500)"},
        {"JPEG declaring 65500 x 65500", testPicture("declares-65500x65500.jpg"), 0, 0, 0,
         PictureFailure::OverBounds,
         "65500 x 65500 pixels exceed the memory budget (16 GiB needed, 1.0 GiB allowed)"},
        {"missing file", testPicture("no-such-file.jpg"), 0, 0, 0, PictureFailure::Missing,
         "no such file"},
        {"a folder", scratch, 0, 0, 0, PictureFailure::Missing, "no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString& path = c.file;
        // Both ways must reach the same verdict and reason for each file. They differ only in that
        // decode() has pixels to hand over and check() has none. Each run gets a fresh decoder, so
        // nothing carries over from the run before.
        for (bool keep : {true, false}) {
            SCOPED_TRACE(keep ? "decode" : "check");
            PictureDecoder decoder(path);
            const bool ok = keep ? decoder.decode() : decoder.check();
            EXPECT_FALSE(decoder.cancelled);
            EXPECT_EQ(int(decoder.failure), int(c.failure)) << decoder.failureReason;
            // What was judged is the file at the path, as it was opened.
            EXPECT_EQ(decoder.identity.known(), c.failure != PictureFailure::Missing);
            if (decoder.identity.known()) {
                EXPECT_TRUE(decoder.identity == FileIdentity::ofPath(path));
            }
            // A refused file must leave no buffer behind, even where decoding had begun before the
            // fault was met, as with a cut scan. The reason is matched as a fragment because some
            // cases give only part of the text.
            if (c.width == 0) {
                EXPECT_FALSE(ok);
                EXPECT_TRUE(decoder.failureReason.Contains(c.reason)) << decoder.failureReason;
                EXPECT_EQ(decoder.takePixels(), nullptr);
                continue;
            }
            ASSERT_TRUE(ok) << decoder.failureReason;
            EXPECT_TRUE(decoder.failureReason.empty());
            EXPECT_EQ(decoder.width, c.width);
            EXPECT_EQ(decoder.height, c.height);
            EXPECT_EQ(decoder.bytesPerPixel, c.bytesPerPixel);
            unsigned char* pixels = decoder.takePixels();
            if (!keep) {
                EXPECT_EQ(pixels, nullptr) << "a check keeps no pixels";
                continue;
            }
            ASSERT_NE(pixels, nullptr);
            EXPECT_EQ(rowsUnlikeTheToolkit(decoder.path, pixels, decoder.width, decoder.height,
                                           decoder.bytesPerPixel),
                      0);
            // takePixels() hands the buffer over, so the test has to release it, with the byte
            // count it was allocated for. The decoder still knows that count after giving the
            // pixels away.
            PixelBuffer::release(pixels, decoder.byteCount());
        }
    }
}

TEST_F(PictureDecoderTest, ABombIsRefusedFromItsHeaderWithoutTheMemoryItDeclares) {
    // Taken before the decoder exists, so that everything it touches counts. The picture would
    // need 65500 x 65500 x 4 = 17,161,000,000 bytes, about 16 GiB, while the growth allowed below
    // is 1024 KiB.
    const long before = peakResidentKiB();
    PictureDecoder decoder(testPicture("declares-65500x65500.jpg"));
    EXPECT_FALSE(decoder.decode());
    EXPECT_TRUE(decoder.failureReason.Contains("exceed the memory budget")) << decoder.failureReason;
    // It declares 16 GiB; not even a megabyte of it may be touched.
    EXPECT_LT(peakResidentKiB() - before, 1024);
}

TEST_F(PictureDecoderTest, TheBudgetAndAKnownTextureSideAreCheckedBeforeDecoding) {
    struct Case {
        const char* name;
        unsigned long long budget;
        int side;
        const char* reason;
    };
    // The budget is compared in bytes, not in the rounded figures of the message: 2048 x 1024 x 4
    // is 8,388,608 and the budget 8,388,607, so the picture is refused although both print as 8.0
    // MiB. In the second case the budget is ample and only the width of 2048 breaks a limit.
    const Case cases[] = {
        {"budget one byte short", 2048ULL * 1024 * 4 - 1, 0,
         "2048 x 1024 pixels exceed the memory budget (8.0 MiB needed, 8.0 MiB allowed)"},
        {"texture side 1024", ImageLimits::defaultMemoryBudget, 1024,
         "2048 x 1024 pixels exceed the OpenGL texture limit of 1024 x 1024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageLimits::setMemoryBudget(c.budget);
        ImageLimits::setMaxTextureSide(c.side);
        PictureDecoder decoder(testPicture("2048x1024.jpg"));
        EXPECT_FALSE(decoder.decode());
        EXPECT_EQ(decoder.failureReason, c.reason);
    }
    // Exactly at both limits is allowed.
    ImageLimits::setMemoryBudget(2048ULL * 1024 * 4);
    ImageLimits::setMaxTextureSide(2048);
    PictureDecoder decoder(testPicture("2048x1024.jpg"));
    EXPECT_TRUE(decoder.decode()) << decoder.failureReason;
}

TEST_F(PictureDecoderTest, FilesThatAreNoPictureGiveTheirReasonAndLogNothing) {
    // The capture has to be in place before the first decoder runs, or an early message would go
    // to another log target and be missed.
    ScopedCapturingLog capture;
    struct Case {
        const char* name;
        const char* file;
        const char* reason;
    };
    // libjpeg prints its warnings unless told not to.
    const Case cases[] = {
        {"a text file", "../CMakeCache.txt", "not a decodable image"},
        {"a JPEG cut in its scan data", "cut-50.jpg", "Premature end of JPEG file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureDecoder decoder(testPicture(c.file));
        EXPECT_FALSE(decoder.decode());
        EXPECT_EQ(decoder.failureReason, c.reason);
    }
    // A wxLog target may hold messages back until it is flushed. Without this the list could be
    // empty merely because a message had not arrived yet.
    wxLog::FlushActive();
    EXPECT_TRUE(capture.log().entries().empty());
}

namespace {
// Keeps each band where decode() puts its rows, from buffers handed out in turn from two,
// and what decodeBands told it; stops or raises a cancel at a band when told to.
struct BandRecorder : PictureDecoder::BandSink {
    // AtBuffer compares atBand with the buffers handed out so far, so 2 refuses the third band.
    // AtBandDone and CancelAtBandDone count the band just recorded, so 3 acts on the third. Never
    // and AtBegin do not use atBand.
    enum Stop { Never, AtBegin, AtBuffer, AtBandDone, CancelAtBandDone };
    explicit BandRecorder(Stop stop = Never, int atBand = 0, std::atomic<bool>* cancel = nullptr)
        : stop(stop), atBand(atBand), cancel(cancel) {}

    bool begin(int w, int h, int bytes) override {
        ++begun;
        width = w;
        height = h;
        bytesPerPixel = bytes;
        // A band higher than the picture is cut to the picture's height: with 4096 rows asked for
        // and 256 there, each buffer holds 256. Filling picture with zeros gives rows that never
        // come a fixed value for the comparison.
        for (std::vector<unsigned char>& buffer : buffers)
            buffer.assign(size_t(std::min(bandRows, h)) * w * bytes, 0);
        picture.assign(size_t(w) * h * bytes, 0);
        return stop != AtBegin;
    }
    unsigned char* bandBuffer() override {
        if (stop == AtBuffer && asked == atBand)
            return nullptr;
        // The buffers alternate, so a decoder that kept writing to the first one it was given
        // would be caught in bandDone().
        return buffers[asked++ % 2].data();
    }
    bool bandDone(unsigned char* band, int firstRow, int rows) override {
        // The buffer handed out for this band, and no other.
        EXPECT_EQ(band, buffers[done.size() % 2].data());
        done.push_back({firstRow, rows});
        const size_t rowBytes = size_t(width) * bytesPerPixel;
        // A range outside the picture is recorded but not copied, since the copy would write past
        // the end of picture. The comparison of done with the expected bands then reports it.
        if (firstRow >= 0 && rows > 0 && firstRow + rows <= height)
            std::copy(band, band + rowBytes * rows, picture.begin() + rowBytes * firstRow);
        // A cancel raised here still returns true, so only the shared flag can stop the decode.
        // That keeps it apart from a sink that returns false: the decoder gives "cancelled" for
        // the first and "stopped" for the second.
        if (stop == CancelAtBandDone && int(done.size()) == atBand)
            cancel->store(true, std::memory_order_release);
        return !(stop == AtBandDone && int(done.size()) == atBand);
    }

    const Stop stop;
    const int atBand;  // 1 for the first band
    std::atomic<bool>* const cancel;
    // Has to match the band height passed to decodeBands, because begin() sizes the buffers by it;
    // a smaller value would let the decoder write past their end.
    int bandRows = 64;
    int begun = 0, asked = 0, width = 0, height = 0, bytesPerPixel = 0;
    std::vector<unsigned char> buffers[2];
    std::vector<unsigned char> picture;
    std::vector<std::pair<int, int>> done;  // firstRow, rows of each band
};
}  // namespace

TEST_F(PictureDecoderTest, BandsHoldTheRowsOfTheWholeDecodeTopBandFirst) {
    struct Case {
        const char* name;
        wxString file;
        int bandRows;
    };
    const Case cases[] = {
        {"Blue Marble, bands of 16", earthPicture(), 16},
        {"Blue Marble, bands of 64", earthPicture(), 64},
        {"Blue Marble, one band as high as the picture", earthPicture(), 1024},
        {"a band higher than the picture", testPicture("512x256.jpg"), 4096},
        {"one column", testPicture("1x1024.jpg"), 64},
        {"1 x 1", testPicture("1x1.jpg"), 64},
        {"progressive", testPicture("progressive.jpg"), 32},
        {"grey-scale, expanded to RGB", testPicture("grey.jpg"), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureDecoder whole(c.file);
        ASSERT_TRUE(whole.decode()) << whole.failureReason;
        BandRecorder recorder;
        recorder.bandRows = c.bandRows;
        PictureDecoder banded(c.file);
        ASSERT_TRUE(banded.decodeBands(c.bandRows, recorder)) << banded.failureReason;
        EXPECT_EQ(banded.failure, PictureFailure::NoFailure);
        EXPECT_TRUE(banded.identity == whole.identity);
        EXPECT_EQ(banded.takePixels(), nullptr) << "no whole picture is kept";

        ASSERT_EQ(recorder.begun, 1);
        EXPECT_EQ(recorder.width, whole.width);
        EXPECT_EQ(recorder.height, whole.height);
        EXPECT_EQ(recorder.bytesPerPixel, whole.bytesPerPixel);
        // With 1024 rows in bands of 64 the expected first rows are 960, 896 and so on down to 0,
        // sixteen bands in all. The height is a power of two and so are the band heights, so the
        // last band is full too. A band of 4096 on 256 rows becomes the single band {0, 256}.
        const int rows = std::min(c.bandRows, whole.height);
        std::vector<std::pair<int, int>> expected;
        for (int first = whole.height - rows; first >= 0; first -= rows)
            expected.push_back({first, rows});
        EXPECT_EQ(recorder.done, expected);
        EXPECT_EQ(recorder.asked, int(expected.size()));
        unsigned char* pixels = whole.takePixels();
        // The lengths agree because the sides and bytes per pixel were compared above. std::equal
        // takes only a start for the second range and would read past its end if the whole picture
        // were smaller.
        EXPECT_TRUE(std::equal(recorder.picture.begin(), recorder.picture.end(), pixels));
        PixelBuffer::release(pixels, whole.byteCount());
    }
}

TEST_F(PictureDecoderTest, BandsOfABrokenFileOrAStoppedDecodeFail) {
    using Stop = BandRecorder::Stop;
    struct Case {
        const char* name;
        wxString file;
        Stop stop;
        int atBand;
        PictureFailure failure;
        const char* reason;
        int bandsDone;  // -1: some, not all
        bool cancelled;
    };
    const wxString earth = earthPicture();
    // The number of bands a picture 1024 rows high gives at the 64 rows per band used below.
    const int all = 1024 / 64;
    const Case cases[] = {
        {"cut at 50 %", testPicture("cut-50.jpg"), Stop::Never, 0, PictureFailure::Broken,
         "Premature end of JPEG file", -1, false},
        {"every row there, the end cut", testPicture("cut-after-rows.jpg"), Stop::Never, 0,
         PictureFailure::Broken, "Premature end of JPEG file", all, false},
        {"a corrupt scan", testPicture("corrupt-scan.jpg"), Stop::Never, 0,
         PictureFailure::Broken, "Corrupt JPEG data", -1, false},
        {"sides not powers of two, the sink never begun", testPicture("1000x1024.jpg"),
         Stop::Never, 0, PictureFailure::NotPowerOfTwo, "sides not powers of two", 0, false},
        {"a cancel raised after band 3", earth, Stop::CancelAtBandDone, 3,
         PictureFailure::Cancelled, "cancelled", 3, true},
        {"the sink stops at its start", earth, Stop::AtBegin, 0, PictureFailure::Cancelled,
         "stopped", 0, true},
        {"the sink has no buffer for band 3", earth, Stop::AtBuffer, 2, PictureFailure::Cancelled,
         "stopped", 2, true},
        {"the sink stops after band 3", earth, Stop::AtBandDone, 3, PictureFailure::Cancelled,
         "stopped", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> cancel(false);
        // The recorder and the decoder share one flag: the recorder raises it from inside
        // bandDone() and the decoder has to notice it before it finishes another band, so exactly
        // 3 bands are recorded.
        BandRecorder recorder(c.stop, c.atBand, &cancel);
        PictureDecoder decoder(c.file, &cancel);
        // Bands may already have reached the sink when a decode fails. With only the end of the
        // file cut, all 16 arrive and the result is still false, so a sink's owner can rely on
        // what it collected only once decodeBands() has returned true.
        EXPECT_FALSE(decoder.decodeBands(64, recorder));
        EXPECT_EQ(decoder.failure, c.failure);
        EXPECT_TRUE(decoder.failureReason.Contains(c.reason)) << decoder.failureReason;
        EXPECT_EQ(decoder.cancelled, c.cancelled);
        // Sides that break the rules are refused before the sink hears of them.
        EXPECT_EQ(recorder.begun, c.failure == PictureFailure::NotPowerOfTwo ? 0 : 1);
        if (c.bandsDone >= 0) {
            EXPECT_EQ(int(recorder.done.size()), c.bandsDone);
        } else {
            EXPECT_LT(int(recorder.done.size()), all);
        }
    }
}
