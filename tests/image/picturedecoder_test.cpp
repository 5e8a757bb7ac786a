#include "image/picturedecoder.h"

#include <sys/resource.h>

#include <gtest/gtest.h>
#include <wx/image.h>

#include "image/imagelimits.h"
#include "image/pixelbuffer.h"
#include "support/pictures.h"
#include "support/testlog.h"

namespace {
wxString picture(const char* name) {
    return testPicture(name);
}

struct PictureDecoderTest : testing::Test {
    static void SetUpTestSuite() {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
            wxImage::AddHandler(new wxJPEGHandler);
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
    }
    void TearDown() override {
        ImageLimits::setMemoryBudget(ImageLimits::defaultMemoryBudget);
        ImageLimits::setMaxTextureSide(0);
    }
};

long peakResidentKiB() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
}  // namespace

TEST_F(PictureDecoderTest, EachPictureOfTheTableGivesItsOutcome) {
    struct Case {
        const char* name;
        const char* file;
        int width, height, bytesPerPixel;  // 0 x 0: refused
        const char* reason;                // a fragment of the refusal's reason
    };
    const Case cases[] = {
        // A JPEG gives four bytes per pixel, the fourth 255.
        {"1 x 1 JPEG", "1x1.jpg", 1, 1, 4, ""},
        {"2048 x 1024 JPEG", "2048x1024.jpg", 2048, 1024, 4, ""},
        {"4096 x 2048 JPEG, its pages faulted in while it is written", "4096x2048.jpg", 4096,
         2048, 4, ""},
        {"xplanet's own Blue Marble", "/usr/share/xplanet/images/earth.jpg", 2048, 1024, 4, ""},
        {"progressive JPEG", "progressive.jpg", 512, 256, 4, ""},
        {"grey-scale JPEG, expanded to RGB", "grey.jpg", 256, 128, 4, ""},
        {"PNG without alpha", "rgb.png", 64, 32, 3, ""},
        {"PNG with alpha", "alpha.png", 64, 32, 4, ""},
        {"CMYK JPEG", "cmyk.jpg", 0, 0, 0, "CMYK JPEG pictures are not supported"},
        {"JPEG cut at 50 %", "cut-50.jpg", 0, 0, 0, "Premature end of JPEG file"},
        {"JPEG cut at 99 %", "cut-99.jpg", 0, 0, 0, "Premature end of JPEG file"},
        {"JPEG with a corrupt scan", "corrupt-scan.jpg", 0, 0, 0, "Corrupt JPEG data"},
        {"JPEG declaring 65500 x 65500", "declares-65500x65500.jpg", 0, 0, 0,
         "65500 x 65500 pixels exceed the memory budget (16 GiB needed, 1.0 GiB allowed)"},
        {"PNG declaring 100000 x 100000", "declares-100000x100000.png", 0, 0, 0,
         "100000 x 100000 pixels exceed the memory budget (37 GiB needed, 1.0 GiB allowed)"},
        {"missing file", "no-such-file.jpg", 0, 0, 0, "no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString path = c.file[0] == '/' ? wxString(c.file) : picture(c.file);
        for (bool keep : {true, false}) {
            SCOPED_TRACE(keep ? "decode" : "check");
            PictureDecoder decoder(path);
            const bool ok = keep ? decoder.decode() : decoder.check();
            EXPECT_FALSE(decoder.cancelled);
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
            PixelBuffer::release(pixels, decoder.byteCount());
        }
    }
}

TEST_F(PictureDecoderTest, TheBombsAreRefusedFromTheirHeadersWithoutTheMemoryTheyDeclare) {
    const long before = peakResidentKiB();
    for (const char* file : {"declares-65500x65500.jpg", "declares-100000x100000.png"}) {
        SCOPED_TRACE(file);
        PictureDecoder decoder(picture(file));
        EXPECT_FALSE(decoder.decode());
        EXPECT_TRUE(decoder.failureReason.Contains("exceed the memory budget")) << decoder.failureReason;
    }
    // They declare 12 and 37 GiB; not even a megabyte of it may be touched.
    EXPECT_LT(peakResidentKiB() - before, 1024);
}

TEST_F(PictureDecoderTest, TheBudgetAndAKnownTextureSideAreCheckedBeforeDecoding) {
    struct Case {
        const char* name;
        unsigned long long budget;
        int side;
        const char* reason;
    };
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
        PictureDecoder decoder(picture("2048x1024.jpg"));
        EXPECT_FALSE(decoder.decode());
        EXPECT_EQ(decoder.failureReason, c.reason);
    }
    // Exactly at both limits is allowed.
    ImageLimits::setMemoryBudget(2048ULL * 1024 * 4);
    ImageLimits::setMaxTextureSide(2048);
    PictureDecoder decoder(picture("2048x1024.jpg"));
    EXPECT_TRUE(decoder.decode()) << decoder.failureReason;
}

TEST_F(PictureDecoderTest, FilesThatAreNoPictureGiveTheirReasonAndLogNothing) {
    ScopedCapturingLog capture;
    const wxString dir = wxString(TAMSA_TEST_PICTURES_DIR) + "/";
    struct Case {
        const char* name;
        const char* file;
        const char* reason;
    };
    // A text file and a cut PNG go to the toolkit's handlers, which complain into the log
    // unless told not to; the JPEG decoder would print libjpeg's warnings.
    const Case cases[] = {
        {"a text file", "../CMakeCache.txt", "not a decodable image"},
        {"a JPEG cut in its scan data", "cut-50.jpg", "Premature end of JPEG file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureDecoder decoder(dir + c.file);
        EXPECT_FALSE(decoder.decode());
        EXPECT_EQ(decoder.failureReason, c.reason);
    }
    wxLog::FlushActive();
    EXPECT_TRUE(capture.log().entries().empty());
}
