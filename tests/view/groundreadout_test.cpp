/*
 * Runs tables of named cases through GroundReadout's functions: the position and height text, the
 * scale bar, the direction to north and the labels of the latitude and longitude grid. The tests
 * share no state and can run in any order; SCOPED_TRACE adds the row's name to a failure. The grid
 * test works backwards from the result: a label's pixel becomes a ray through Camera::rayThrough,
 * the ray a ground point, the point a latitude and longitude, and these must give back the label's
 * own text.
 */
#include "view/groundreadout.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/quaternion.h"
#include "geometry/viewport.h"
#include "view/camera.h"

namespace {
const double pi = 3.14159265358979323846;
}

// The decimals of the degrees grow as the height falls: two at 20 000 km, three at 1 234 km, four
// at 500 km and five at 50 km. The height itself is in whole kilometres far up, in tenths below
// 100 km and in metres below 10 km.
TEST(GroundReadout, WritesThePositionAndTheHeightRoundedByTheHeight) {
    struct Case {
        const char* name;
        // When false, the text holds the height alone, whatever latitude and longitude are passed.
        bool onGround;
        // Degrees, north and east positive, then metres.
        double latitude, longitude, height;
        const char* expected;  // UTF-8
    };
    // Rounding comes before the hemisphere letter: -179.99996 becomes -180.0000 at four decimals
    // and is then written as 180 E, and -0.0001 becomes zero and is written N or E. The height's
    // form is chosen before rounding, so 99 999 m still has its decimal, as 100.0 km.
    const Case cases[] = {
        {"the start", true, 0, 0, 6378137, "0.000° N  0.000° E   height 6 378 km"},
        {"north and east", true, 12.3454, 45.6776, 1234000, "12.345° N  45.678° E   height 1 234 km"},
        {"south and west, far out", true, -33.8688, -151.2093, 20000e3,
         "33.87° S  151.21° W   height 20 000 km"},
        {"the antimeridian from the east", true, 10, 180, 500e3,
         "10.0000° N  180.0000° E   height 500 km"},
        {"the antimeridian from the west", true, -10, -180, 500e3,
         "10.0000° S  180.0000° E   height 500 km"},
        {"just west of it, rounded onto it", true, 1, -179.99996, 500e3,
         "1.0000° N  180.0000° E   height 500 km"},
        {"a hair south of the equator", true, -0.0001, -0.0001, 2000e3,
         "0.000° N  0.000° E   height 2 000 km"},
        {"the north pole, low", true, 90, 0, 50e3, "90.00000° N  0.00000° E   height 50.0 km"},
        {"the south pole", true, -90, 0, 12345, "90.00000° S  0.00000° E   height 12.3 km"},
        {"below 10 km", true, 45.5, 7.25, 9876.4, "45.50000° N  7.25000° E   height 9 876 m"},
        {"just under a step", true, 1, 2, 99999, "1.00000° N  2.00000° E   height 100.0 km"},
        {"off the globe", false, 0, 0, 30000e3, "height 30 000 km"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GroundReadout::text(c.onGround, c.latitude, c.longitude, c.height).utf8_string(),
                  c.expected);
    }
}

// The bar is the longest length of 1, 2 or 5 times a power of ten that fits in 150 pixels. At 40 m
// a pixel 150 pixels span 6000 m, so 5000 m is taken, 125 pixels long. Neighbouring lengths differ
// by a factor of 2.5 at most, and 150 / 2.5 = 60 gives the lower bound.
TEST(GroundReadout, TheScaleBarIsARoundLengthOf60To150Pixels) {
    struct Case {
        const char* name;
        double metresPerPixel;
        double metres;
        int pixels;
        const char* label;
    };
    // The two rows near 2000 km stand on either side of a change: at 13 300 m a pixel 150 pixels
    // are 1995 km, too short for 2000 km, while at 13 340 m they are 2001 km.
    const Case cases[] = {
        {"a metre a pixel", 1, 100, 100, "100 m"},
        {"half a metre", 0.5, 50, 100, "50 m"},
        {"40 m", 40, 5000, 125, "5 km"},
        {"just under 2000 km", 13.3e3, 1000e3, 75, "1 000 km"},
        {"just over 2000 km", 13.34e3, 2000e3, 150, "2 000 km"},
        {"far out", 100e3, 10000e3, 100, "10 000 km"},
        {"a centimetre", 0.01, 1, 100, "1 m"},
        {"none for nothing", 0, 0, 0, ""},
        {"none for a negative", -3, 0, 0, ""},
        {"none for NaN", std::nan(""), 0, 0, ""},
        {"none for infinity", INFINITY, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GroundReadout::ScaleBar bar = GroundReadout::scaleBar(c.metresPerPixel);
        EXPECT_DOUBLE_EQ(bar.metres, c.metres);
        EXPECT_EQ(bar.pixels, c.pixels);
        EXPECT_EQ(bar.label.utf8_string(), c.label);
    }
    // Every resolution from centimetres to a thousand kilometres a pixel.
    for (double mpp = 0.01; mpp < 1e6; mpp *= 1.07) {
        const GroundReadout::ScaleBar bar = GroundReadout::scaleBar(mpp);
        SCOPED_TRACE(mpp);
        EXPECT_GE(bar.pixels, GroundReadout::minBarPixels);
        EXPECT_LE(bar.pixels, GroundReadout::maxBarPixels);
        // The 1e-9 guards against a logarithm just below a whole number: 2.9999999999999 for 1000
        // m would floor to 2 and give a mantissa of 10.
        const double mantissa = bar.metres / std::pow(10.0, std::floor(std::log10(bar.metres) + 1e-9));
        EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 ||
                    std::fabs(mantissa - 5) < 1e-9)
            << bar.metres;
    }
}

// The angle is in radians from the view's up, positive to the right. It comes from the parts of
// the northward direction along right and up: rolled 30 degrees these are sin 30 and cos 30, hence
// pi / 6. Where both parts vanish, or at a pole, there is no angle.
TEST(GroundReadout, NorthPointsToThePoleAsTheViewShowsIt) {
    const double s = std::sin(pi / 6), c = std::cos(pi / 6);  // 30 degrees
    const double h = std::sqrt(0.5);
    struct Case {
        const char* name;
        // The ground point needs no unit length, as the row with {0, 0, 2} shows; right and up are
        // the view's unit axes in world coordinates.
        Vector ground, right, up;
        double angle;  // NaN: no direction
    };
    const Case cases[] = {
        {"the start: north up", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0},
        {"rolled 30 degrees: north to the right", {1, 0, 0}, {0, c, s}, {0, -s, c}, pi / 6},
        {"rolled the other way", {1, 0, 0}, {0, c, -s}, {0, s, c}, -pi / 6},
        {"yawed a quarter turn: north to the left", {1, 0, 0}, {0, 0, -1}, {0, 1, 0}, -pi / 2},
        {"upside down", {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, pi},
        {"over 45 degrees north, north up", {h, 0, h}, {0, 1, 0}, {-h, 0, h}, 0},
        {"over the south pole", {0, 0, -1}, {0, 1, 0}, {1, 0, 0}, NAN},
        {"over the north pole", {0, 0, 2}, {0, 1, 0}, {1, 0, 0}, NAN},
        {"looking along the meridian: north straight ahead", {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, NAN},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const double angle = GroundReadout::northAngle(k.ground, k.right, k.up);
        // NaN equals nothing, itself included, so it needs its own check. The remainder takes out
        // whole turns, so pi and -pi both pass for the view upside down.
        if (std::isnan(k.angle))
            EXPECT_TRUE(std::isnan(angle)) << angle;
        else
            EXPECT_NEAR(std::remainder(angle - k.angle, 2 * pi), 0, 1e-9);
    }
}

TEST(GroundReadout, GridLabelsSitWhereTheirLinesMeetTheBottomAndLeftEdges) {
    const double earth = 6371000;
    const Viewport viewport(0, 0, 1024, 768);
    const double focal = viewport.getDiagonal();
    const Quaternion start(-0.5, -0.5, -0.5, 0.5);  // from +x towards the centre, north up
    // The eye `height` above `latitude` degrees north on the prime meridian, north up.
    auto over = [&](double latitude, double height, Vector& eye, Quaternion& orientation) {
        // One tilt moves the eye and turns the view with it, so the centre stays straight ahead at
        // any latitude, even past 90 degrees.
        const Quaternion tilt(Vector(0, 1, 0), latitude * pi / 180);
        eye = tilt * Vector(earth + height, 0, 0);
        orientation = start * tilt;
    };
    struct Case {
        const char* name;
        double latitude, height, step;
        std::vector<const char*> texts;  // UTF-8; meridians left to right, then parallels top down
    };
    // With a focal length of 1280 pixels the globe's radius on screen is about 739 pixels at the
    // start, beyond all edges, but only about 117 when far out, well inside the 384 from the
    // middle to the bottom.
    const Case cases[] = {
        {"the start", 0, earth, 30, {"30° W", "0°", "30° E", "0°"}},
        {"close in", 20, 300e3, 1, {"1° W", "0°", "1° E", "20° N"}},
        // The globe is smaller than the window: no line reaches an edge on it.
        {"far out", 0, 10 * earth, 30, {}},
        {"by the pole", 84, 600e3, 5,
         {"15° W", "10° W", "5° W", "0°", "5° E", "10° E", "15° E", "85° N"}},
        // Beyond the pole, seen upside down, the bottom edge runs close by it, where the
        // meridians crowd together: each second or third is dropped.
        {"past the pole", 91.2, 600e3, 5,
         {"75° W", "70° W", "60° W", "45° W", "20° W", "20° E", "45° E", "60° E", "70° E",
          "75° E"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vector eye;
        Quaternion orientation;
        over(c.latitude, c.height, eye, orientation);
        // The last three numbers are in pixels: the least gap between meridian labels, the least
        // gap between parallel labels, and the strip at the bottom that parallel labels leave
        // free.
        const std::vector<GroundReadout::GridLabel> labels =
            GroundReadout::gridLabels(eye, orientation, focal, viewport, earth, c.step, 64, 24, 72);
        std::vector<std::string> texts;
        for (const auto& label : labels)
            texts.push_back(label.text.utf8_string());
        EXPECT_EQ(texts, std::vector<std::string>(c.texts.begin(), c.texts.end()));
        for (size_t i = 0; i < labels.size(); ++i) {
            const GroundReadout::GridLabel& label = labels[i];
            SCOPED_TRACE(texts[i]);
            // The line passes between the label's pixel and the one before it.
            Vector ground;
            // The flag serves as a number: a meridian's label is shifted half a pixel in x, a
            // parallel's in y. A ray that misses the globe ends the test, as there is no ground
            // point to go on with.
            ASSERT_TRUE(GroundReadout::groundAt(
                Camera::rayThrough(eye, orientation, focal, viewport, label.x - 0.5 * label.meridian,
                                   label.y - 0.5 * !label.meridian),
                earth, ground));
            double latitude, longitude;
            GroundReadout::latitudeLongitude(ground, latitude, longitude);
            const double value = label.meridian ? longitude : latitude;
            EXPECT_EQ(GroundReadout::gridText(label.meridian, std::round(value / c.step) * c.step),
                      label.text);
            EXPECT_NEAR(std::remainder(value - std::round(value / c.step) * c.step, 360), 0, 0.5);
            EXPECT_EQ(label.meridian ? label.y : label.x, label.meridian ? 767 : 0);
            if (!label.meridian) {
                EXPECT_LT(label.y, 768 - 72) << "among the meridians' labels";
            }
            // The differences are signed, so this checks the order as well as the gap: meridians
            // from left to right, parallels from top to bottom.
            if (i > 0 && labels[i - 1].meridian == label.meridian) {
                EXPECT_GE(label.meridian ? label.x - labels[i - 1].x : label.y - labels[i - 1].y,
                          label.meridian ? 64 : 24);
            }
        }
    }
    // The antimeridian belongs to both hemispheres and gets no letter.
    EXPECT_EQ(GroundReadout::gridText(true, -180).utf8_string(), "180°");
    EXPECT_EQ(GroundReadout::gridText(true, -150).utf8_string(), "150° W");
    EXPECT_EQ(GroundReadout::gridText(false, -10).utf8_string(), "10° S");
}
