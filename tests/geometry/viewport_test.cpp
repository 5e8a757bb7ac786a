/*
 * Checks the aspect ratio and diagonal that Viewport derives from its whole-number width and
 * height, and that both constructors fill the same four fields.
 */
#include "geometry/viewport.h"

#include <cmath>

#include <gtest/gtest.h>
#include <wx/gdicmn.h>

TEST(Viewport, AspectRatioAndDiagonal) {
    struct Case { const char* name; int width, height; double aspect, diagonal; };
    const Case cases[] = {
        {"camera start", 1, 1, 1, 1.4142135623730951},
        {"800 by 600", 800, 600, 4.0 / 3.0, 1000},
        {"portrait", 3, 4, 0.75, 5},
        {"integer ratio is not truncated", 1280, 1024, 1.25, std::sqrt(1280.0 * 1280 + 1024.0 * 1024)},
        {"sides whose squares overflow an int", 60000, 80000, 0.75, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Viewport v(0, 0, c.width, c.height);
        EXPECT_EQ(v.getAspectRatio(), c.aspect);
        EXPECT_EQ(v.getDiagonal(), c.diagonal);
    }
    // A height of 0 is not rejected: the floating-point division yields infinity, or NaN when the
    // width is 0 too, and callers have to expect both.
    EXPECT_TRUE(std::isinf(Viewport(0, 0, 10, 0).getAspectRatio()));
    EXPECT_TRUE(std::isnan(Viewport(0, 0, 0, 0).getAspectRatio()));
}

TEST(Viewport, ConstructorsSetTheFields) {
    const Viewport fromNumbers(10, 20, 800, 600);
    // This constructor takes the size first and the position after it, unlike the one with four
    // numbers.
    const Viewport fromSize(wxSize(800, 600), 10, 20);
    for (const Viewport* v : {&fromNumbers, &fromSize}) {
        EXPECT_EQ(v->x, 10);
        EXPECT_EQ(v->y, 20);
        EXPECT_EQ(v->width, 800);
        EXPECT_EQ(v->height, 600);
    }
}
