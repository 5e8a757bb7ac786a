/*
 * Runs the window placement rules over tables of rectangles: where a first window goes, whether a
 * given rectangle may be used as it is, and where one that lies off every display is moved. The
 * displays are passed in as plain numbers, full area first and work area second, so the outcome
 * does not depend on the screen of the machine. The calls are independent of each other and share
 * nothing but the constant pair of displays.
 */
#include "app/windowplace.h"

#include <string>

#include <gtest/gtest.h>

namespace {
std::string text(const wxRect& r) {
    return std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
           " x " + std::to_string(r.height);
}

// A full HD display with a panel along its top, and a smaller one to its right whose top
// edges line up.
const std::vector<WindowPlace::Display> twoDisplays = {
    {{0, 0, 1920, 1080}, {0, 27, 1920, 1053}},
    {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}},
};
}  // namespace

// Width and height grow in steps of 4 and 3, so the ratio stays exact after rounding down. Under
// the panel, two thirds of 1920 x 1053 is 1280 x 702, which holds 320 steps across but 234 down;
// the smaller count gives 936 x 702. Centring adds the work area's origin: x = (1920 - 936) / 2 =
// 492, y = 27 + (1053 - 702) / 2 = 202.
TEST(WindowPlace, FirstIs1024By768OrTheLargest4By3InTwoThirdsOfTheWorkAreaCentred) {
    struct Case { const char* name; wxRect workArea, expected; };
    const Case cases[] = {
        {"a large display", {0, 0, 2560, 1440}, {768, 336, 1024, 768}},
        {"two thirds just hold 1024 x 768", {0, 0, 1536, 1152}, {256, 192, 1024, 768}},
        {"the tests' virtual display: the width decides", {0, 0, 1280, 1024}, {214, 192, 852, 639}},
        {"full HD under a panel: the height decides", {0, 27, 1920, 1053}, {492, 202, 936, 702}},
        {"a second display right of the first", {1920, 0, 1280, 800}, {2206, 134, 708, 531}},
        {"absurdly small", {0, 0, 30, 20}, {7, 4, 16, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxRect place = WindowPlace::first(c.workArea);
        EXPECT_EQ(place, c.expected) << text(place);
        // Cross-multiplied, because an integer division would let a size slightly off 4:3 pass.
        EXPECT_EQ(place.width * 3, place.height * 4);
    }
}

// The size is held against the work area of a display that the rectangle overlaps, not against the
// whole desktop. The last case covers 920 columns of the larger display and 880 of the smaller;
// its width of 1800 passes by the larger one's 1920, though the smaller has just 1280.
TEST(WindowPlace, FitsTakesOnlyASaneSizePartlyOnADisplayWithinItsWorkArea) {
    struct Case { const char* name; wxRect rect; bool fits; };
    const Case cases[] = {
        {"the first start's window", {492, 202, 936, 702}, true},
        {"the smallest size", {100, 100, 200, 150}, true},
        {"a pixel narrower", {100, 100, 199, 150}, false},
        {"a pixel lower", {100, 100, 200, 149}, false},
        {"a negative size", {100, 100, -500, -330}, false},
        {"999999 x 999999", {0, 0, 999999, 999999}, false},
        {"the work area itself", {0, 27, 1920, 1053}, true},
        {"the display, taller than its work area", {0, 0, 1920, 1080}, false},
        {"partly off the top-left corner", {-100, -50, 500, 330}, true},
        {"below and right of every display", {5000, 4000, 500, 330}, false},
        {"above and left of every display", {-3000, -2000, 500, 330}, false},
        {"below the smaller display, beside the larger", {2000, 1050, 500, 330}, false},
        {"on the smaller display, too wide for it", {1950, 10, 1600, 800}, false},
        {"across both, mostly on the larger one, too wide for the smaller", {1000, 100, 1800, 900}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowPlace::fits(c.rect, twoDisplays), c.fits);
    }
    // With no display there is nothing to overlap, so even an ordinary size is refused.
    EXPECT_FALSE(WindowPlace::fits({0, 0, 800, 600}, {})) << "no display at all";
}

// A rectangle that overlaps a display keeps its place, even if just a corner shows. Otherwise it
// moves the least distance that brings it inside, and its size is kept: 100 x 100 from far below
// and right lands at x = 1920 + 1280 - 100 = 3100 and y = 1024 - 100 = 924. One too large for the
// work area is aligned to its top-left corner instead.
TEST(WindowPlace, OntoDisplaysMovesARectangleOffEveryDisplayIntoTheNearestWorkArea) {
    struct Case { const char* name; wxRect rect, expected; };
    const Case cases[] = {
        {"on a display: as it is", {100, 100, 800, 600}, {100, 100, 800, 600}},
        {"partly on one: as it is", {-700, -500, 800, 600}, {-700, -500, 800, 600}},
        {"far below and right: the smaller display's bottom-right corner",
         {32767, 32767, 100, 100}, {3100, 924, 100, 100}},
        {"above and left: the larger one's work area, top-left", {-3000, -2000, 100, 100},
         {0, 27, 100, 100}},
        {"below the larger display: straight up into its work area", {500, 1500, 100, 100},
         {500, 980, 100, 100}},
        {"below the smaller one: straight up into it", {2500, 1200, 100, 100}, {2500, 924, 100, 100}},
        {"larger than the work area: at its top-left", {-5000, 100, 2000, 1200}, {0, 27, 2000, 1200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxRect moved = WindowPlace::ontoDisplays(c.rect, twoDisplays);
        EXPECT_EQ(moved, c.expected) << text(moved);
    }
}
