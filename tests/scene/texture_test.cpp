#include "scene/texture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/image.h>

#include "image/imagelimits.h"
#include "image/mipchain.h"
#include "support/glwindow.h"
#include "support/pictures.h"
#include "support/testlog.h"

namespace {
const wxString earthPath = earthPicture();

// Real pictures made from xplanet's Blue Marble at build time (tests/support/make_pictures.py).
class TextureFiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        useStderrLog();
        // The program's one reader: the pixels are compared with its rows.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
            wxImage::AddHandler(new wxJPEGHandler);
    }

    static wxString path(const char* name) { return testPicture(name); }
};

// A bounded wait for a flag that another thread raises.
bool waitFor(const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!flag.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

// Level `level` of the bound texture, read back as rows without gaps.
std::vector<unsigned char> levelOf(int level, int bytesPerPixel) {
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
    std::vector<unsigned char> texels(size_t(width) * height * bytesPerPixel);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, bytesPerPixel == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE,
                  texels.data());
    return texels;
}

// Every level of the bound texture is the chain's, level 0 the base.
void expectLevels(const std::vector<unsigned char>& base, int width, int height,
                  int bytesPerPixel) {
    const MipChain chain(base.data(), width, height, bytesPerPixel);
    ASSERT_TRUE(chain.complete());
    EXPECT_TRUE(levelOf(0, bytesPerPixel) == base) << "the base level is the picture";
    for (int level = 1; level <= chain.levelCount(); ++level) {
        SCOPED_TRACE(level);
        const unsigned char* expected = chain.pixels(level);
        const size_t bytes = size_t(chain.width(level)) * chain.height(level) * bytesPerPixel;
        EXPECT_TRUE(levelOf(level, bytesPerPixel) ==
                    std::vector<unsigned char>(expected, expected + bytes));
    }
}

// Every texture row must be the image row counted from the bottom.
void expectBottomUpCopyOf(const wxString& file, const Texture& texture) {
    EXPECT_EQ(rowsUnlikeTheToolkit(file, texture.pixels, texture.width, texture.height,
                                   texture.bytesPerPixel),
              0);
}
}  // namespace

TEST_F(TextureFiles, TheBlueMarbleJpegDecodesToBottomUpOpaqueRgbaRows) {
    Texture texture(earthPath);
    ASSERT_FALSE(texture.loadFailed) << texture.failureReason;
    EXPECT_TRUE(texture.failureReason.empty());
    EXPECT_EQ(texture.width, 2048);
    EXPECT_EQ(texture.height, 1024);
    EXPECT_EQ(texture.bytesPerPixel, 4);  // RGBA, opaque: what OpenGL takes fastest
    EXPECT_EQ(texture.id, 0u);
    EXPECT_FALSE(texture.isLoaded());
    ASSERT_NE(texture.pixels, nullptr);

    wxImage image(earthPath);
    const unsigned char bottomLeft[3] = {image.GetRed(0, 1023), image.GetGreen(0, 1023),
                                         image.GetBlue(0, 1023)};
    EXPECT_EQ(std::memcmp(texture.pixels, bottomLeft, 3), 0);
    EXPECT_EQ(texture.pixels[3], 255);
    expectBottomUpCopyOf(earthPath, texture);
}

TEST_F(TextureFiles, PowerOfTwoSidesOfAnyShapeAreAccepted) {
    const struct {
        const char* name;
        int width, height;
    } cases[] = {{"1x1.jpg", 1, 1}, {"2x2.jpg", 2, 2}, {"1x1024.jpg", 1, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Texture texture(path(c.name));
        ASSERT_FALSE(texture.loadFailed) << texture.failureReason;
        EXPECT_EQ(texture.width, c.width);
        EXPECT_EQ(texture.height, c.height);
        expectBottomUpCopyOf(path(c.name), texture);
    }
}

TEST_F(TextureFiles, UnusableFilesFailWithAReasonAndNoPixels) {
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"5400x2700.jpg", "sides not powers of two (5400 x 2700)"},
        {"1000x1024.jpg", "sides not powers of two (1000 x 1024)"},
        {"1024x1000.jpg", "sides not powers of two (1024 x 1000)"},
        {"header-only.jpg", "Premature end of JPEG file"},
        {"notes.jpg", "not a decodable image"},
        {"rgb.png", "it is a PNG picture; only JPEG pictures are supported"},
        {"empty.jpg", "empty file"},
        {"no-such-file.jpg", "no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Texture texture(path(c.name));
        EXPECT_TRUE(texture.loadFailed);
        EXPECT_EQ(texture.failureReason, c.reason);
        EXPECT_EQ(texture.pixels, nullptr);
        EXPECT_EQ(texture.id, 0u);
    }
}

// libjpeg would fill the missing lower part of a picture cut in its scan data and only
// warn: such a file is refused with the decoder's own text, never drawn partly grey.
TEST_F(TextureFiles, AJpegCutInItsScanDataIsRefusedWithTheDecodersReason) {
    Texture texture(path("cut-50.jpg"));  // cut in half
    EXPECT_TRUE(texture.loadFailed);
    EXPECT_FALSE(texture.cancelled);
    EXPECT_EQ(texture.failureReason, "Premature end of JPEG file");
    EXPECT_EQ(texture.pixels, nullptr);
}

TEST_F(TextureFiles, ARaisedCancelFlagStopsTheDecodeAsCancelledNotAsABadFile) {
    std::atomic<bool> cancel(true);
    Texture texture(earthPath, &cancel);
    EXPECT_TRUE(texture.loadFailed);
    EXPECT_TRUE(texture.cancelled);
    EXPECT_EQ(texture.failureReason, "cancelled");
    EXPECT_EQ(texture.pixels, nullptr);
}

// Upload, under a real context.
class TextureUpload : public TextureFiles {
protected:
    void SetUp() override { ASSERT_TRUE(window.ready); }
    void TearDown() override { ImageLimits::setMaxTextureSide(0); }
    GLWindow window;
};

TEST_F(TextureUpload, TheFirstGetIdUploadsThePicturesBaseOnceToBeDrawnFromItAlone) {
    Texture texture(earthPath);
    ASSERT_FALSE(texture.loadFailed);
    const unsigned int first = texture.getId();
    expectNoGlError("the first getId");
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(texture.isLoaded());
    EXPECT_TRUE(texture.levelsPending()) << "its chain follows";
    EXPECT_EQ(glIsTexture(first), GL_TRUE);

    GLint bound = 0, minFilter = 0, magFilter = 0, wrapS = 0, maxLevel = -1, width = 0,
          height = 0, alpha = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), first);  // left bound after the upload
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &alpha);
    EXPECT_EQ(minFilter, GL_LINEAR);
    EXPECT_EQ(maxLevel, 0);
    EXPECT_EQ(magFilter, GL_LINEAR);  // OpenGL's defaults are kept
    EXPECT_EQ(wrapS, GL_REPEAT);
    EXPECT_EQ(width, 2048);
    EXPECT_EQ(height, 1024);
    EXPECT_EQ(alpha, 8);  // opaque, and drawn with GL_REPLACE without blending

    // A second call makes no OpenGL call at all: the binding stays where we put it.
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(texture.getId(), first);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    expectNoGlError("the second getId");
    texture.unLoad();
}

// The first pass draws the base alone; the chain, built meanwhile on a thread of the
// texture's own, comes in over the passes after, and only the last raises the level range.
TEST_F(TextureUpload, ThePicturesChainFollowsItsFirstUploadOverLaterPasses) {
    Texture texture(earthPath);
    ASSERT_FALSE(texture.loadFailed);
    const std::vector<unsigned char> base(texture.pixels, texture.pixels + 2048 * 1024 * 4);
    std::atomic<bool> built(false);
    texture.levelsBuilt = [&built] { built.store(true); };
    ASSERT_NE(texture.getId(), 0u);
    ASSERT_TRUE(waitFor(built)) << "the chain was never built";

    // A budget of nothing uploads one strip of rows a pass.
    int passes = 0;
    for (; passes < 100 && texture.uploadLevels(0); ++passes) {
        EXPECT_EQ(texture.pixels, nullptr) << "the chain holds what is left to upload";
        GLint maxLevel = -1;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
        EXPECT_EQ(maxLevel, 0) << "pass " << passes;
    }
    expectNoGlError("the level uploads");
    EXPECT_GT(passes, 1) << "the levels did not spread over passes";
    EXPECT_FALSE(texture.levelsPending());
    EXPECT_EQ(texture.pixels, nullptr);
    GLint maxLevel = -1, minFilter = 0, bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), texture.id);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    EXPECT_EQ(maxLevel, 11);  // 1 x 1
    EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);
    expectLevels(base, 2048, 1024, 4);
    EXPECT_FALSE(texture.uploadLevels(4)) << "nothing is left";
    expectNoGlError("reading the levels back");
    texture.unLoad();
}

TEST_F(TextureUpload, APictureUnloadedBeforeItsLevelsAreInGivesThemUpForGood) {
    Texture texture(testPicture("4096x2048.jpg"));
    ASSERT_FALSE(texture.loadFailed) << texture.failureReason;
    ASSERT_NE(texture.getId(), 0u);
    ASSERT_TRUE(texture.levelsPending());
    texture.unLoad();  // while its thread builds the chain, most likely
    EXPECT_FALSE(texture.levelsPending());
    EXPECT_EQ(texture.pixels, nullptr);
    EXPECT_FALSE(texture.uploadLevels(4));
    EXPECT_EQ(texture.getId(), 0u) << "uploaded again";
    expectNoGlError("unLoad with levels to come");
}

// A tile is drawn trilinear from its first upload, clamped so that its edge texels never
// blend with the opposite edge's.
TEST_F(TextureUpload, ATileUploadsWithItsWholeChain) {
    const struct {
        const char* name;
        int width, height, lastLevel;
        GLint minFilter;
    } cases[] = {
        {"2x2.jpg", 2, 2, 1, GL_LINEAR_MIPMAP_LINEAR},
        {"512x256.jpg", 512, 256, 9, GL_LINEAR_MIPMAP_LINEAR},
        {"1x1024.jpg", 1, 1024, 10, GL_LINEAR_MIPMAP_LINEAR},
        {"1x1.jpg", 1, 1, 0, GL_LINEAR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Texture tile(path(c.name), c.width, c.height);
        ASSERT_FALSE(tile.loadFailed) << tile.failureReason;
        const std::vector<unsigned char> base(tile.pixels,
                                              tile.pixels + size_t(c.width) * c.height * 4);
        ASSERT_NE(tile.getId(), 0u);
        expectNoGlError("the tile's upload");
        EXPECT_FALSE(tile.levelsPending());
        EXPECT_EQ(tile.pixels, nullptr);
        GLint maxLevel = -1, minFilter = 0, wrapS = 0, wrapT = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
        EXPECT_EQ(maxLevel, c.lastLevel);
        EXPECT_EQ(minFilter, c.minFilter);
        EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
        EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);
        expectLevels(base, c.width, c.height, 4);
        // Four bytes a texel over the whole chain: what the tile cache counts.
        size_t bytes = 0;
        for (int level = 0; level <= c.lastLevel; ++level)
            bytes += size_t(MipChain::sideAt(c.width, level)) * MipChain::sideAt(c.height, level) * 4;
        EXPECT_EQ(tile.textureBytes(), bytes);
        tile.unLoad();
    }
}

TEST_F(TextureFiles, ATileThatIsNotOfTheTileSizeIsRefused) {
    const struct {
        const char* name;
        int width, height;
        PictureFailure failure;
        const char* reason;
    } cases[] = {
        // Told by the JPEG's header, before any pixel is decoded.
        {"512x256.jpg", 256, 256, PictureFailure::Unsupported,
         "512 x 256 pixels, not the tile size 256 x 256"},
        // Another format: refused by its first bytes, whatever its size.
        {"2x2.png", 4, 4, PictureFailure::Unsupported,
         "it is a PNG picture; only JPEG pictures are supported"},
        {"notes.jpg", 256, 256, PictureFailure::Broken, "not a decodable image"},
        {"no-such-file.jpg", 256, 256, PictureFailure::Missing, "no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Texture tile(path(c.name), c.width, c.height);
        EXPECT_TRUE(tile.loadFailed);
        EXPECT_EQ(tile.failure, c.failure);
        EXPECT_EQ(tile.failureReason, c.reason);
        EXPECT_EQ(tile.pixels, nullptr);
    }
}

// Rows of 4 bytes upload as stored only with byte (or 4-byte) alignment; 8 was set before.
TEST_F(TextureUpload, UploadedTexelsAreThePixelsWhateverTheUnpackAlignment) {
    Texture texture(path("1x1024.jpg"));
    ASSERT_FALSE(texture.loadFailed);
    ASSERT_EQ(texture.bytesPerPixel, 4);
    const size_t size = size_t(texture.width) * texture.height * texture.bytesPerPixel;
    const std::vector<unsigned char> expected(texture.pixels, texture.pixels + size);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    ASSERT_NE(texture.getId(), 0u);
    GLint unpack = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    EXPECT_EQ(unpack, 1);
    std::vector<unsigned char> texels(size + 16, 0xAB);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    expectNoGlError("reading the texels back");
    EXPECT_EQ(std::vector<unsigned char>(texels.begin(), texels.begin() + size), expected);
    texture.unLoad();
}

// Storage made ahead of the pixels is filled by the next upload when the shape is its own,
// and released by it otherwise: never kept, never drawn in place of a picture.
TEST_F(TextureUpload, AReservationIsFilledByAnUploadOfItsShapeAndReleasedByAnyOther) {
    const struct {
        const char* name;
        int width, height, bytesPerPixel;
        int textureLimit;  // faked after the decode; 0 for the real one
        bool filled;
    } cases[] = {
        {"the picture's shape", 2048, 1024, 4, 0, true},
        {"another height", 2048, 512, 4, 0, false},
        {"three bytes per pixel", 2048, 1024, 3, 0, false},
        {"a picture refused at its upload", 2048, 1024, 4, 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Texture texture(earthPath);  // 2048 x 1024, four bytes per pixel
        ASSERT_FALSE(texture.loadFailed) << texture.failureReason;
        const size_t size = size_t(texture.width) * texture.height * texture.bytesPerPixel;
        const std::vector<unsigned char> expected(texture.pixels, texture.pixels + size);
        ASSERT_TRUE(Texture::reserve(c.width, c.height, c.bytesPerPixel));
        EXPECT_TRUE(Texture::isReserved(c.width, c.height, c.bytesPerPixel));
        GLint bound = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0) << "the reservation is left unbound";
        ImageLimits::setMaxTextureSide(c.textureLimit);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

        const unsigned int id = texture.getId();
        expectNoGlError("the upload");
        EXPECT_FALSE(Texture::hasReservation());
        if (c.textureLimit != 0) {
            EXPECT_EQ(id, 0u);
            EXPECT_TRUE(texture.loadFailed);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            EXPECT_EQ(bound, 0) << "nothing to draw was bound";
            ImageLimits::setMaxTextureSide(0);
            continue;
        }
        ASSERT_NE(id, 0u);
        GLint width = 0, height = 0, minFilter = 0, unpack = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
        EXPECT_EQ(width, 2048);
        EXPECT_EQ(height, 1024);
        EXPECT_EQ(minFilter, GL_LINEAR);
        EXPECT_EQ(unpack, 1);
        std::vector<unsigned char> texels(size, 0xAB);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        expectNoGlError("reading the texels back");
        EXPECT_TRUE(texels == expected) << "every texel is the picture's";
        texture.unLoad();
    }
}

// The status text and the warm-up upload while the picture still decodes: their textures
// neither take the picture's storage nor release it.
TEST_F(TextureUpload, ATextureMadeFromPixelsLeavesTheReservationAlone) {
    const unsigned char rgba[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255,
                                           0, 0, 255, 255, 255, 255, 255, 255};
    for (int side : {2, 4}) {
        SCOPED_TRACE(side == 2 ? "the same shape" : "another shape");
        ASSERT_TRUE(Texture::reserve(side, side, 4));
        Texture texture(2, 2, rgba);
        ASSERT_NE(texture.getId(), 0u);
        EXPECT_TRUE(Texture::isReserved(side, side, 4));
        std::vector<unsigned char> texels(sizeof rgba, 0xAB);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        EXPECT_TRUE(std::memcmp(texels.data(), rgba, sizeof rgba) == 0);
        texture.unLoad();
        Texture::releaseReservation();
        expectNoGlError("a texture from pixels beside a reservation");
    }
}

TEST_F(TextureUpload, AReservationThatOpenGLRefusesIsNone) {
    GLint real = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &real);
    ASSERT_LT(real, 32768) << "this implementation takes the test's wide reservation";
    EXPECT_FALSE(Texture::reserve(32768, 1, 4));
    EXPECT_FALSE(Texture::hasReservation());
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    expectNoGlError("a refused reservation");
}

TEST_F(TextureUpload, AFailedTextureGivesNameZeroWithoutTouchingOpenGL) {
    for (const char* name : {"notes.jpg", "no-such-file.jpg", "1000x1024.jpg"}) {
        SCOPED_TRACE(name);
        Texture texture(path(name));
        ASSERT_TRUE(texture.loadFailed);
        glBindTexture(GL_TEXTURE_2D, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        EXPECT_EQ(texture.getId(), 0u);
        EXPECT_FALSE(texture.isLoaded());
        GLint bound = -1, unpack = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
        EXPECT_EQ(bound, 0);
        EXPECT_EQ(unpack, 4);
        expectNoGlError("getId on a failed texture");
    }
}

TEST_F(TextureUpload, UnLoadDeletesTheNameForGood) {
    Texture texture(path("1x1.jpg"));
    const unsigned int name = texture.getId();
    ASSERT_NE(name, 0u);
    texture.unLoad();
    expectNoGlError("unLoad");
    EXPECT_FALSE(texture.isLoaded());
    EXPECT_EQ(glIsTexture(name), GL_FALSE);
    // Its pixels went with the upload, so there is nothing to upload again.
    EXPECT_EQ(texture.getId(), 0u);
    texture.unLoad();  // a second unLoad is harmless
    expectNoGlError("getId after unLoad");
}

// The limit as the canvas reads it, or faked: a picture over it is refused, with both
// sizes, before the decode when the limit is known then and at the upload otherwise.
TEST_F(TextureUpload, APictureOverTheTextureSideLimitIsRefusedAndNeverUploaded) {
    GLint real = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &real);
    ASSERT_GE(real, 2048);
    const char* reason = "2048 x 1024 pixels exceed the OpenGL texture limit of 1024 x 1024";

    ImageLimits::setMaxTextureSide(1024);
    Texture known(earthPath);
    EXPECT_TRUE(known.loadFailed);
    EXPECT_EQ(known.failureReason, reason);
    EXPECT_EQ(known.pixels, nullptr) << "refused before any pixel was decoded";

    ImageLimits::setMaxTextureSide(0);
    Texture later(earthPath);
    ASSERT_FALSE(later.loadFailed) << later.failureReason;
    ImageLimits::setMaxTextureSide(1024);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(later.getId(), 0u);
    EXPECT_TRUE(later.loadFailed);
    EXPECT_EQ(later.failureReason, reason);
    EXPECT_EQ(later.pixels, nullptr);
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0) << "no texture was made";
    expectNoGlError("a refused upload");
}

// An implementation that claims more than it takes: OpenGL's own refusal fails the
// texture just the same, and leaves no error behind for the next caller.
TEST_F(TextureUpload, AnUploadThatOpenGLRefusesFailsTheTexture) {
    GLint real = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &real);
    ASSERT_LT(real, 32768) << "this implementation takes the test's wide picture";
    ImageLimits::setMaxTextureSide(65536);
    Texture texture(testPicture("32768x1.jpg"));
    ASSERT_FALSE(texture.loadFailed) << texture.failureReason;
    EXPECT_EQ(texture.getId(), 0u);
    EXPECT_FALSE(texture.isLoaded());
    EXPECT_TRUE(texture.loadFailed);
    EXPECT_TRUE(texture.failureReason.StartsWith("32768 x 1 pixels were refused by OpenGL"))
        << texture.failureReason;
    EXPECT_EQ(texture.pixels, nullptr);
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    expectNoGlError("an upload OpenGL refused");
    EXPECT_EQ(texture.getId(), 0u) << "a failed texture is not tried again";
}
