#include "scene/tiletexturecache.h"

#include <vector>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include "scene/texture.h"
#include "support/glwindow.h"
#include "support/pictures.h"

namespace {
// A real JPEG tile of 2 x 2 pixels: 16 bytes and 4 for its 1 x 1 level.
const size_t tileBytes = 20;

Texture* newTile() {
    Texture* tile = new Texture(testPicture("2x2.jpg"), 2, 2);
    EXPECT_FALSE(tile->loadFailed) << tile->failureReason;
    EXPECT_EQ(tile->textureBytes(), tileBytes);
    return tile;
}

class TileTextureCacheTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(window.ready); }
    // One pass: uploads, then draws `keys`.
    static void pass(TileTextureCache& cache, const std::vector<TileKey>& keys) {
        cache.upload();
        for (const TileKey& key : keys)
            cache.drawn(key);
    }
    GLWindow window;
};
}  // namespace

// Room for three tiles: a fourth and a fifth push out the tiles drawn least recently, while
// the tiles in view, and those of levels 0 and 1, stay.
TEST_F(TileTextureCacheTest, TheTileDrawnLeastRecentlyGoesFirstAndLevelsZeroAndOneStay) {
    TileTextureCache cache(3 * tileBytes, 1000);
    const TileKey a{2, 1, 1}, b{3, 2, 2}, c{4, 3, 3}, d{5, 4, 4}, e{6, 5, 5};
    for (const TileKey& key : {a, b, c})
        cache.add(key, newTile());
    pass(cache, {});  // all three uploaded, none drawn
    ASSERT_EQ(cache.uploadedBytes(), 3 * tileBytes);
    const unsigned int nameOfB = cache.find(b)->id;
    pass(cache, {a, c});
    pass(cache, {c});
    pass(cache, {c});

    cache.add(d, newTile());
    pass(cache, {c, d});  // b was drawn least recently: never
    EXPECT_EQ(cache.takeDropped(), std::vector<TileKey>{b});
    EXPECT_EQ(cache.find(b), nullptr);
    EXPECT_EQ(glIsTexture(nameOfB), GL_FALSE) << "its OpenGL texture is still there";
    cache.add(e, newTile());
    pass(cache, {c, d, e});
    EXPECT_EQ(cache.takeDropped(), std::vector<TileKey>{a});
    EXPECT_EQ(cache.uploadedBytes(), 3 * tileBytes);

    // The whole globe's cover comes in over the budget and never goes.
    const TileKey root{0, 0, 0}, child{1, 0, 1}, deep{7, 6, 6};
    cache.add(root, newTile());
    cache.add(child, newTile());
    pass(cache, {});
    EXPECT_NE(cache.find(root), nullptr);
    EXPECT_NE(cache.find(child), nullptr);
    EXPECT_EQ(cache.uploadedBytes(), 5 * tileBytes);
    pass(cache, {});
    cache.add(deep, newTile());
    pass(cache, {deep});
    // The deeper ones go, least recently drawn and deepest first, until deep fits beside
    // the two that always stay.
    const std::vector<TileKey> gone = cache.takeDropped();
    EXPECT_EQ(gone, (std::vector<TileKey>{e, d, c}));
    EXPECT_NE(cache.find(root), nullptr);
    EXPECT_NE(cache.find(child), nullptr);
    EXPECT_NE(cache.find(deep), nullptr);
    EXPECT_EQ(cache.uploadedBytes(), 3 * tileBytes);
    expectNoGlError("uploads and evictions");
    cache.clear();
}

// What the pass before drew is in view: a tile that finds no other room waits, and the
// cache says it is full, rather than punch a hole in the view.
TEST_F(TileTextureCacheTest, ATileWaitsWhenEveryTileHeldIsInView) {
    TileTextureCache cache(2 * tileBytes, 1000);
    const TileKey a{3, 0, 0}, b{3, 0, 1}, c{3, 1, 0};
    cache.add(a, newTile());
    cache.add(b, newTile());
    pass(cache, {a, b});
    cache.add(c, newTile());
    pass(cache, {a, b});
    EXPECT_TRUE(cache.full());
    EXPECT_EQ(cache.find(c), nullptr);
    EXPECT_TRUE(cache.holds(c));
    EXPECT_EQ(cache.waitingCount(), 1u);
    pass(cache, {b});  // a went out of view in the pass before this one's upload
    pass(cache, {b, c});
    EXPECT_FALSE(cache.full());
    EXPECT_NE(cache.find(c), nullptr);
    EXPECT_EQ(cache.takeDropped(), std::vector<TileKey>{a});
    cache.clear();
    EXPECT_EQ(cache.uploadedBytes(), 0u);
    expectNoGlError("a full cache");
}

// With no time to spare a pass still uploads one tile, so a burst spreads over passes.
TEST_F(TileTextureCacheTest, UploadsSpreadOverPassesWithinTheirTimeBudget) {
    TileTextureCache cache(TileTextureCache::defaultBudgetBytes, 0);
    for (int col = 0; col < 3; ++col)
        cache.add(TileKey{4, 0, col}, newTile());
    EXPECT_TRUE(cache.upload());
    EXPECT_NE(cache.find(TileKey{4, 0, 0}), nullptr) << "in the order they came";
    EXPECT_EQ(cache.find(TileKey{4, 0, 1}), nullptr);
    EXPECT_TRUE(cache.upload());
    EXPECT_FALSE(cache.upload());
    EXPECT_EQ(cache.uploadedBytes(), 3 * tileBytes);
    // A tile added again is replaced, its old texture let go.
    const unsigned int old = cache.find(TileKey{4, 0, 2})->id;
    cache.add(TileKey{4, 0, 2}, newTile());
    EXPECT_EQ(glIsTexture(old), GL_FALSE);
    EXPECT_EQ(cache.find(TileKey{4, 0, 2}), nullptr);
    EXPECT_EQ(cache.uploadedBytes(), 2 * tileBytes);
    EXPECT_FALSE(cache.upload());
    EXPECT_TRUE(cache.takeDropped().empty());
    expectNoGlError("uploads over passes");
    cache.clear();
}
