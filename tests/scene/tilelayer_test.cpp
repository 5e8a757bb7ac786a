#include "scene/tilelayer.h"

#include <string>

#include <gtest/gtest.h>

#include "tiles/tilematrixset.h"

namespace {
const TileMatrixSet& crs84() {
    static const TileMatrixSet set = TileMatrixSet::worldCrs84Quad();
    return set;
}

const TileMatrixSet& gibs() {
    static const TileMatrixSet set =
        TileMatrixSet::load(std::string(TAMSA_SOURCE_DIR) + "/dist/gibs-epsg4326-500m.json");
    return set;
}

// The stand-in's texture is sampled over the wanted tile's patch exactly where that
// tile's drawn part lies in it: its corners' own coordinates land there.
TEST(TileLayer, StandInSamplesTheWantedTilesPartOfTheAncestorsTexture) {
    struct Case {
        const char* name;
        const TileMatrixSet* set;
        TileKey wanted;
        TileKey standIn;
        TextureWindow expected;  // the wanted part in the stand-in's texture
    };
    const Case cases[] = {
        {"itself", &crs84(), {3, 2, 5}, {3, 2, 5}, {0, 1, 0, 1}},
        {"two levels up", &crs84(), {3, 2, 5}, {1, 0, 1}, {0.25, 0.5, 0.25, 0.5}},
        {"one level up, south-east child", &crs84(), {4, 3, 9}, {3, 1, 4}, {0.5, 1, 0, 0.5}},
        {"six levels up", &crs84(), {9, 256, 511}, {3, 4, 7},
         {63.0 / 64, 1, 1 - 1.0 / 64, 1}},
        // 144 degree tiles reaching past 180 E and 90 S, whose part inside the world is
        // the north-west of the 288 degree root's south-west.
        {"GIBS edge tile", &gibs(), {1, 1, 2}, {0, 0, 1}, {0, 0.25, 0.375, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.set->valid()) << c.set->problem();
        const TileLayer::StandInMapping m = TileLayer::standInMapping(*c.set, c.wanted, c.standIn);
        const TextureWindow own = c.set->box(c.wanted).window;
        EXPECT_NEAR(m.offsetS + m.scaleS * own.s0, c.expected.s0, 1e-12);
        EXPECT_NEAR(m.offsetS + m.scaleS * own.s1, c.expected.s1, 1e-12);
        EXPECT_NEAR(m.offsetT + m.scaleT * own.t0, c.expected.t0, 1e-12);
        EXPECT_NEAR(m.offsetT + m.scaleT * own.t1, c.expected.t1, 1e-12);
    }
}
}  // namespace
