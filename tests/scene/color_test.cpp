/*
 * Puts toolkit colours into Color, reads them back as float and byte arrays, and compares the
 * channels in the order red, green, blue, alpha. Float channels run from 0 to 255 just as the
 * bytes do, so an opaque alpha reads 255 and not 1.
 */
#include "scene/color.h"

#include <gtest/gtest.h>

TEST(Color, ConversionsGiveTheChannelBytesUnscaled) {
    const struct {
        const char* name;
        wxColour colour;
        float rgba[4];
    } cases[] = {
        {"opaque white", wxColour(255, 255, 255), {255, 255, 255, 255}},
        {"pure red", wxColour(255, 0, 0), {255, 0, 0, 255}},
        {"mixed, half transparent", wxColour(12, 34, 200, 128), {12, 34, 200, 128}},
        {"transparent black", wxColour(0, 0, 0, 0), {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Color colour(c.colour);
        // No row expects -1, or the 1 that fills the byte arrays below, so a channel left
        // unwritten shows as a mismatch.
        float floats[4] = {-1, -1, -1, -1};
        colour.toRgba(floats);
        unsigned char rgba[5] = {1, 1, 1, 1, 77};
        colour.toRgba(rgba);
        unsigned char rgb[4] = {1, 1, 1, 77};
        colour.toRgb(rgb);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(floats[i], c.rgba[i]) << "channel " << i;
            EXPECT_EQ(rgba[i], c.rgba[i]) << "channel " << i;
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rgb[i], c.rgba[i]) << "channel " << i;
        EXPECT_EQ(rgba[4], 77);  // nothing written past the four bytes
        EXPECT_EQ(rgb[3], 77);   // nor past the three
    }
}

TEST(Color, AssignmentTakesOverEveryChannelOfAToolkitColour) {
    Color colour(1, 2, 3, 4);
    Color& result = (colour = wxColour(200, 100, 50, 25));
    EXPECT_EQ(&result, &colour);
    unsigned char rgba[4] = {};
    colour.toRgba(rgba);
    EXPECT_EQ(rgba[0], 200);
    EXPECT_EQ(rgba[1], 100);
    EXPECT_EQ(rgba[2], 50);
    EXPECT_EQ(rgba[3], 25);
    EXPECT_EQ(colour, wxColour(200, 100, 50, 25));

    // A colour made from three arguments is opaque, so alpha has to rise from 25 to 255 here
    // instead of keeping the value of the first assignment.
    colour = wxColour(0, 0, 255);
    EXPECT_EQ(colour.Blue(), 255);
    EXPECT_EQ(colour.Red(), 0);
    EXPECT_EQ(colour.Alpha(), wxALPHA_OPAQUE);
}
