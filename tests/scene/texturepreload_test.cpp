#include "scene/texturepreload.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include "image/mipchain.h"
#include "scene/drawingcontext.h"
#include "scene/texture.h"
#include "scene/uploadcontext.h"
#include "support/glwindow.h"
#include "support/pictures.h"
#include "support/scratchdirectory.h"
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

namespace {
// Every level of a texture as OpenGL holds it, read back through the canvas's context.
std::vector<std::vector<unsigned char>> levelsOf(unsigned int id) {
    std::vector<std::vector<unsigned char>> levels;
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int level = 0;; ++level) {
        GLint width = 0, height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
        if (width == 0 || height == 0 || level > 20)
            break;
        levels.emplace_back(size_t(width) * size_t(height) * 4);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, levels.back().data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return levels;
}

// Brings a picture's levels in as the render passes do, bounded.
void bringLevelsIn(Texture& texture) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (texture.levelsPending() && std::chrono::steady_clock::now() < deadline) {
        if (!texture.uploadLevels(1000))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(texture.levelsPending()) << "the levels never came in";
}

long residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stol(line.substr(6)) / 1024;
    return -1;
}

class TexturePreloadUpload : public testing::Test {
protected:
    static void SetUpTestSuite() { useStderrLog(); }
    void SetUp() override { ASSERT_TRUE(window.ready); }
    GLWindow window;
};
}  // namespace

// The start-up picture goes in on the preload's own threads through a context shared with
// the canvas's: a small one decoded whole, a large one a band at a time straight into its
// storage; either holds, level for level, what the GUI thread's own upload gives. Without a
// shared context the GUI thread uploads as before.
TEST_F(TexturePreloadUpload, ThePreloadsUploadHoldsTheSameLevelsAsTheGuiThreadsOwn) {
    const struct {
        const char* name;
        const char* picture;
        bool sharedContext;
    } cases[] = {
        {"a small picture, decoded whole", "2048x1024.jpg", true},
        {"a large picture, in bands", "8192x4096-progressive.jpg", true},
        {"no shared context to be had", "2048x1024.jpg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString path = testPicture(c.picture);
        std::vector<std::vector<unsigned char>> expected;
        {
            Texture reference(path);
            ASSERT_NE(reference.getId(), 0u) << reference.failureReason;
            bringLevelsIn(reference);
            expected = levelsOf(reference.id);
            reference.unLoad();
        }
        TexturePreload preload(path, true);
        preload.offerUploadContext(c.sharedContext ? UploadContext::create() : nullptr);
        std::unique_ptr<Texture> texture(preload.take(path));
        ASSERT_TRUE(texture);
        ASSERT_FALSE(texture->loadFailed) << texture->failureReason;
        EXPECT_EQ(texture->isLoaded(), c.sharedContext) << "uploaded before any GUI call";
        EXPECT_TRUE(DrawingContext::isCurrent()) << "the canvas's context is still this thread's";
        ASSERT_NE(texture->getId(), 0u);
        bringLevelsIn(*texture);
        const std::vector<std::vector<unsigned char>> levels = levelsOf(texture->id);
        ASSERT_EQ(levels.size(), size_t(MipChain::levelsBelow(texture->width, texture->height) + 1));
        ASSERT_EQ(levels.size(), expected.size());
        for (size_t level = 0; level < levels.size(); ++level)
            EXPECT_TRUE(levels[level] == expected[level]) << "level " << level << " differs";
        texture->unLoad();
        expectNoGlError("the uploads");
    }
}

// A large picture that fails midway (cut short, or the window closing) leaves no texture
// behind and gives its storage back.
TEST_F(TexturePreloadUpload, ALargePictureGivenUpMidwayLeavesNoTextureAndGivesItsMemoryBack) {
    ScratchDirectory scratch("tamsa-preload-");
    const wxString whole = testPicture("16384x8192.jpg");
    const wxString cut = scratch.path + "cut.jpg";
    {
        std::ifstream in(whole.fn_str(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(cut.fn_str(), std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size() / 2));
    }
    const struct {
        const char* name;
        wxString path;
        bool cancel;
    } cases[] = {
        {"the file cut in half", cut, false},
        {"the window closing meanwhile", whole, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long before = residentMiB();
        TexturePreload preload(c.path, true);
        preload.offerUploadContext(UploadContext::create());
        if (c.cancel) {
            // Well inside the decode, which takes most of a second at the least.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            preload.cancel();
        }
        std::unique_ptr<Texture> texture(preload.take(c.path));
        ASSERT_TRUE(texture);
        EXPECT_TRUE(texture->loadFailed);
        EXPECT_FALSE(texture->isLoaded());
        EXPECT_EQ(texture->cancelled, c.cancel) << texture->failureReason;
        EXPECT_FALSE(texture->failureReason.empty());
        // Its storage alone is 683 MiB.
        EXPECT_LT(residentMiB() - before, 64) << "the storage was kept";
        // No texture name of its is left in the objects the canvas shares.
        GLuint probe = 0;
        glGenTextures(1, &probe);
        for (GLuint name = 1; name < probe; ++name)
            EXPECT_FALSE(glIsTexture(name)) << "texture " << name << " is left";
        glDeleteTextures(1, &probe);
        expectNoGlError("giving the picture up");
    }
}
