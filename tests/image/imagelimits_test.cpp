/*
 * Sets a memory budget and a texture side for each case and compares the text check() gives for a
 * picture's sides: empty when the picture fits, otherwise the limit it breaks, with the picture's
 * size and what is allowed.
 */
#include "image/imagelimits.h"

#include <gtest/gtest.h>

TEST(ImageLimits, AReasonGivesBothSizes) {
    struct Case {
        const char* name;
        unsigned long long budget;
        int side;
        long long width, height;
        int bytesPerPixel;
        const char* reason;
    };
    const unsigned long long GiB = 1ULL << 30;
    const Case cases[] = {
        {"within both", GiB, 16384, 16384, 8192, 3, ""},
        {"side not known yet", GiB, 0, 16384, 16384, 3, ""},
        {"over the budget", GiB, 0, 65500, 65500, 3,
         "65500 x 65500 pixels exceed the memory budget (12 GiB needed, 1.0 GiB allowed)"},
        {"budget before side", GiB, 4096, 32768, 16384, 3,
         "32768 x 16384 pixels exceed the memory budget (1.5 GiB needed, 1.0 GiB allowed)"},
        {"wider than the texture side", GiB, 4096, 8192, 4096, 3,
         "8192 x 4096 pixels exceed the OpenGL texture limit of 4096 x 4096"},
        {"taller than the texture side", GiB, 4096, 1, 8192, 4,
         "1 x 8192 pixels exceed the OpenGL texture limit of 4096 x 4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageLimits::setMemoryBudget(c.budget);
        ImageLimits::setMaxTextureSide(c.side);
        EXPECT_EQ(ImageLimits::check(c.width, c.height, c.bytesPerPixel), c.reason);
    }
    // The setters are static, so the limits outlive the test and are put back for whatever runs
    // next in the process. A side of 0 applies no texture limit, as the second case shows.
    ImageLimits::setMemoryBudget(ImageLimits::defaultMemoryBudget);
    ImageLimits::setMaxTextureSide(0);
    EXPECT_EQ(ImageLimits::memoryBudget(), GiB);
}
