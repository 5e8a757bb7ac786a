#include "scene/texturepreload.h"

#include <chrono>
#include <memory>
#include <thread>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include "scene/texture.h"
#include "support/glwindow.h"
#include "support/pictures.h"
#include "support/testlog.h"

namespace {
// About half a second of decoding: the texture's storage is made while it runs.
const char* const slowPicture = "8192x4096-progressive.jpg";
const size_t slowPictureBytes = size_t(8192) * 4096 * 4;
const int attempts = 3;

// Asks the preload to reserve, as the canvas does after each pass, until it has made the
// storage of the slow picture or has nothing left to do; true when the storage is there.
bool reserveWhileDecoding(TexturePreload& preload, size_t maxBytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (preload.reserveStorage(maxBytes) && std::chrono::steady_clock::now() < deadline) {
        if (Texture::isReserved(8192, 4096, 4))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Texture::isReserved(8192, 4096, 4);
}

// Calls reserveStorage until it gives false, as the canvas's passes go on doing.
void settle(TexturePreload& preload) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (preload.reserveStorage(slowPictureBytes) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class TexturePreloadStorage : public testing::Test {
protected:
    static void SetUpTestSuite() { useStderrLog(); }
    void SetUp() override { ASSERT_TRUE(window.ready); }
    void TearDown() override { Texture::releaseReservation(); }
    GLWindow window;
};
}  // namespace

// The storage made while the picture decodes is the one its upload fills.
TEST_F(TexturePreloadStorage, StorageMadeDuringTheDecodeTakesThePictureAtItsUpload) {
    const wxString path = testPicture(slowPicture);
    // A loaded machine may let the decode end before the storage is made: tried again.
    std::unique_ptr<TexturePreload> preload;
    for (int attempt = 0; attempt < attempts && !Texture::hasReservation(); ++attempt) {
        preload.reset(new TexturePreload(path));
        reserveWhileDecoding(*preload, slowPictureBytes);
    }
    ASSERT_TRUE(Texture::isReserved(8192, 4096, 4)) << "the decode always ended first";
    std::unique_ptr<Texture> texture(preload->take(path));
    ASSERT_TRUE(texture);
    ASSERT_FALSE(texture->loadFailed) << texture->failureReason;
    EXPECT_TRUE(Texture::isReserved(8192, 4096, 4)) << "kept until the upload";

    const unsigned int id = texture->getId();
    ASSERT_NE(id, 0u);
    EXPECT_FALSE(Texture::hasReservation()) << "taken by the upload";
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    EXPECT_EQ(width, 8192);
    EXPECT_EQ(height, 4096);
    EXPECT_FALSE(preload->reserveStorage(slowPictureBytes)) << "nothing left to do";
    expectNoGlError("the upload into the storage");
    texture->unLoad();
}

// Storage that no picture will fill is released; a picture over the size given is left to
// its upload.
TEST_F(TexturePreloadStorage, StorageIsReleasedWhenNoPictureComesAndNotMadeForALargeOne) {
    const struct {
        const char* name;
        size_t maxBytes;
        bool cancel;   // the window closes during the decode
        bool dropped;  // the layer asks for another file
        bool reserved;
    } cases[] = {
        {"the decode cancelled", slowPictureBytes, true, false, true},
        {"the picture taken for another path", slowPictureBytes, false, true, true},
        {"larger than the size given", slowPictureBytes - 1, false, false, false},
    };
    const wxString path = testPicture(slowPicture);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool shown = false;  // the attempt reached the case: storage made, decode still running
        for (int attempt = 0; attempt < attempts && !shown; ++attempt) {
            TexturePreload preload(path);
            const bool reserved = reserveWhileDecoding(preload, c.maxBytes);
            if (c.cancel)
                preload.cancel();
            if (c.dropped) {
                EXPECT_EQ(preload.take(path + ".other"), nullptr);
            }
            settle(preload);
            const std::unique_ptr<Texture> texture(preload.take(path));
            shown = reserved == c.reserved && (!c.cancel || (texture && texture->cancelled));
            if (!shown) {
                Texture::releaseReservation();
                continue;
            }
            EXPECT_FALSE(preload.reserveStorage(c.maxBytes));
            EXPECT_FALSE(Texture::hasReservation());
            GLint bound = -1;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            EXPECT_EQ(bound, 0) << "nothing was left bound to draw";
            expectNoGlError("settling the storage");
        }
        EXPECT_TRUE(shown) << "the decode always ended first";
    }
}
