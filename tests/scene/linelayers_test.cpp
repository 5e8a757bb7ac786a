#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>
#include <wx/filefn.h>

#include "scene/coastlinelayer.h"
#include "scene/graticulelayer.h"
#include "scene/spherelines.h"
#include "scene/world.h"
#include "support/scratchdirectory.h"

namespace {
const double earth = 6371000;
const double degree = 3.141592653589793 / 180;

Vector above(double latitude, double longitude, double height) {
    const double r = earth + height;
    return Vector(r * std::cos(latitude * degree) * std::cos(longitude * degree),
                  r * std::cos(latitude * degree) * std::sin(longitude * degree),
                  r * std::sin(latitude * degree));
}
}  // namespace

TEST(GraticuleLayer, SpacingFollowsTheHeight) {
    const struct {
        double height;  // metres
        double degrees;
    } cases[] = {{36000e3, 30}, {6000.001e3, 30}, {6000e3, 10}, {2000.001e3, 10}, {2000e3, 5},
                 {600.001e3, 5}, {600e3, 1}, {10e3, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(GraticuleLayer::spacing(c.height), c.degrees) << c.height << " m";
}

TEST(SphereLines, TheVisibleBoxIsTheCapWithinTheHorizon) {
    const struct {
        const char* name;
        Vector eye;
        double south, north, west, east, cap;
    } cases[] = {
        // One radius up: the horizon is 60 degrees of arc away.
        {"over 0 N 0 E", above(0, 0, earth), -60, 60, -60, 60, 60},
        // Wider in longitude away from the equator, where meridians close in.
        {"over 45 N 90 E", above(45, 90, earth), -15, 90, -270, 90, 60},
        {"over 30 N 10 W low", above(30, -10, 10e3), 30 - 3.2, 30 + 3.2, -10 - 3.7, -10 + 3.7, 3.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SphereLines::Box box = SphereLines::visibleBox(c.eye, earth);
        EXPECT_NEAR(box.capRadius, c.cap, 0.05);
        EXPECT_NEAR(box.south, c.south, 0.05);
        EXPECT_NEAR(box.north, c.north, 0.05);
        if (box.east - box.west < 360) {
            EXPECT_NEAR(box.west, c.west, 0.05);
            EXPECT_NEAR(box.east, c.east, 0.05);
        } else {
            EXPECT_EQ(c.east - c.west, 360);  // a pole in sight: every longitude
        }
    }
}

// The grid's lines lie on the sphere, within the cap, on multiples of the spacing.
TEST(GraticuleLayer, BuildsOnlyTheLinesInSight) {
    SphereLines lines;
    const Vector eye = above(20, 40, 300e3);
    const SphereLines::Box box = SphereLines::visibleBox(eye, earth);
    GraticuleLayer::build(lines, box, GraticuleLayer::spacing(300e3), earth);
    ASSERT_FALSE(lines.empty());
    for (size_t s = 0; s < lines.firsts.size(); ++s) {
        if (lines.counts[s] < 2)
            continue;
        const float* a = &lines.positions[3 * size_t(lines.firsts[s])];
        const float* b = &lines.positions[3 * size_t(lines.firsts[s] + lines.counts[s] - 1)];
        const Vector p(a[0], a[1], a[2]), q(b[0], b[1], b[2]);
        EXPECT_NEAR(p.norm(), earth, 1);
        const double latP = std::asin(p.z / p.norm()) / degree, latQ = std::asin(q.z / q.norm()) / degree;
        const double lonP = std::atan2(p.y, p.x) / degree, lonQ = std::atan2(q.y, q.x) / degree;
        // A meridian keeps its longitude, a parallel its latitude: either is a whole degree.
        const bool meridian = std::abs(lonP - lonQ) < 1e-3;
        const double fixed = meridian ? lonP : latP;
        EXPECT_NEAR(fixed, std::round(fixed), 1e-3) << s;
        EXPECT_GE(std::min(latP, latQ), box.south - 1e-3);
        EXPECT_LE(std::max(latP, latQ), box.north + 1e-3);
    }
}

TEST(CoastlineLayer, TheResolutionFollowsTheHeightAndFallsBackToWhatIsInstalled) {
    ScratchDirectory scratch("tamsa-coast-");
    // Only crude and intermediate "installed": empty files are enough to be found.
    for (const char* name : {"binned_GSHHS_c.nc", "binned_GSHHS_i.nc"}) {
        FILE* f = std::fopen((scratch.path + name).utf8_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    World world("Earth", earth);
    CoastlineLayer* some = new CoastlineLayer("c", &world, earth, std::string(scratch.path.utf8_str()));
    CoastlineLayer* none = new CoastlineLayer("n", &world, earth, std::string(scratch.path.utf8_str()) + "none");
    world.children = {some, none};
    const struct {
        double height;
        int wanted;     // index into c, l, i, h, f
        int used;
    } cases[] = {{20000e3, 0, 0}, {5000e3, 1, 0}, {1000e3, 2, 2}, {300e3, 3, 2}, {50e3, 4, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(CoastlineLayer::wantedResolution(c.height), c.wanted) << c.height;
        EXPECT_EQ(some->resolutionFor(c.height), c.used) << c.height;
        EXPECT_EQ(none->resolutionFor(c.height), -1) << c.height;
    }
    EXPECT_TRUE(some->hasData());
    EXPECT_FALSE(none->hasData());
    SphereLines coast, borders;
    EXPECT_FALSE(none->build(above(0, 0, 1e6), SphereLines::visibleBox(above(0, 0, 1e6), earth),
                             coast, borders));
    EXPECT_TRUE(coast.empty());
}

// Over the Strait of Gibraltar from 500 km up, in the installed files: the lines are the
// bins' near the eye, on the sphere, borders included.
TEST(CoastlineLayer, BuildsTheCoastsAndBordersInSightFromTheInstalledFiles) {
    if (!wxFileExists("/usr/share/gmt-gshhg/binned_GSHHS_i.nc"))
        GTEST_SKIP() << "gmt-gshhg-low is not installed";
    World world("Earth", earth);
    CoastlineLayer* layer = new CoastlineLayer("coast", &world, earth, "/usr/share/gmt-gshhg");
    world.children = {layer};
    SphereLines coast, borders;
    const Vector eye = above(36.14, -5.35, 500e3);
    ASSERT_TRUE(layer->build(eye, SphereLines::visibleBox(eye, earth), coast, borders));
    ASSERT_FALSE(coast.empty());
    ASSERT_FALSE(borders.empty());  // Spain, Portugal, Morocco
    double nearest = 1e9;
    const Vector gibraltar = above(36.14, -5.35, 0);
    const double horizon = std::acos(earth / eye.norm());
    for (size_t p = 0; p < coast.pointCount(); ++p) {
        const Vector point(coast.positions[3 * p], coast.positions[3 * p + 1], coast.positions[3 * p + 2]);
        EXPECT_NEAR(point.norm(), earth, 1);
        nearest = std::min(nearest, (point - gibraltar).norm());
        // Whole bins are taken, so a little past the horizon, never far.
        const double arc = std::acos(std::min(1.0, (point.x * gibraltar.x + point.y * gibraltar.y +
                                                    point.z * gibraltar.z) / (point.norm() * gibraltar.norm())));
        EXPECT_LT(arc, horizon + 10 * degree) << p;
    }
    EXPECT_LT(nearest, 5e3);
}
