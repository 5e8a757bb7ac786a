#include "geometry/ray.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "geometrytest.h"

namespace {
const double R = 6378137;

// A ray from `origin` whose direction leans from the centre by `angle` radians,
// towards `towards` (square to the origin).
Ray leaning(const Vector& origin, const Vector& towards, double angle) {
    const Vector in = -origin.normalized();
    return Ray(origin, in * std::cos(angle) + towards.normalized() * std::sin(angle));
}
}  // namespace

TEST(Ray, KeepsItsDirectionAtUnitLength) {
    const Ray ray(Vector(1, 2, 3), Vector(0, 0, -5));
    EXPECT_TRUE(vectorNear(ray.origin, Vector(1, 2, 3), 0));
    EXPECT_TRUE(vectorNear(ray.direction, Vector(0, 0, -1), 0));
}

TEST(Ray, GripIsTheFirstHitOrTheNearestPointOfTheOutline) {
    const Vector eye(3 * R, 0, 0);
    // The outline seen from three radii out: asin(1/3) off the centre, on the circle of
    // points P with P · eye = R² around x = R / 3.
    const double edge = std::asin(1.0 / 3);
    struct Case { const char* name; Ray ray; bool hits; Vector expected; };
    const Case cases[] = {
        {"straight at the centre", Ray(eye, Vector(-1, 0, 0)), true, {R, 0, 0}},
        {"straight at the centre, below the eye", Ray(Vector(0, 0, 1.5 * R), Vector(0, 0, -2)), true,
         {0, 0, R}},
        {"oblique hit, the near side", leaning(eye, Vector(0, 1, 0), 0.1), true,
         eye + leaning(eye, Vector(0, 1, 0), 0.1).direction *
                   (3 * R * std::cos(0.1) - R * std::sqrt(1 - 9 * std::sin(0.1) * std::sin(0.1)))},
        {"just past the outline, up", leaning(eye, Vector(0, 0, 1), edge + 0.01), false,
         {R / 3, 0, R * std::sqrt(8.0) / 3}},
        {"far past the outline, sideways", leaning(eye, Vector(0, -1, 0), 1.2), false,
         {R / 3, -R * std::sqrt(8.0) / 3, 0}},
        {"away from the globe, leaning up", leaning(eye, Vector(0, 0, 1), 3.0), false,
         {R / 3, 0, R * std::sqrt(8.0) / 3}},
        {"from inside: where it leaves", Ray(Vector(0, 0, 0), Vector(0, 3, 4)), true,
         {0, 0.6 * R, 0.8 * R}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ray.hits(R), c.hits);
        const Vector grip = c.ray.grip(R);
        EXPECT_TRUE(vectorNear(grip, c.expected, 1e-6));
        EXPECT_NEAR(grip.norm(), R, 1e-6);
    }
}

TEST(Ray, StraightAwayFromTheCentreStillGripsTheOutline) {
    const Vector eye(0, 0, 2 * R);
    const Vector grip = Ray(eye, Vector(0, 0, 1)).grip(R);
    EXPECT_NEAR(grip.norm(), R, 1e-6);
    EXPECT_NEAR(grip * eye, R * R, 1e-6 * R);  // a tangent point: P · eye = R²
}

TEST(Ray, GripMovesContinuouslyAcrossTheOutline) {
    // Sweep the ray over the outline, from hits to misses. Near the outline the hit moves
    // as the square root of the turn: a step of 1e-10 radians moves it by less than
    // sqrt(2e-10) times the eye's distance, where a jump would move it by thousands of km.
    struct Case { const char* name; Vector eye; Vector towards; };
    const Case cases[] = {
        {"high above", Vector(3 * R, 0, 0), Vector(0, 1, 1)},
        {"10 km up", Vector(0, -(R + 10000), 0), Vector(1, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double edge = std::asin(R / c.eye.norm());
        const double step = 1e-10;
        Vector previous = leaning(c.eye, c.towards, edge - 500 * step).grip(R);
        double largest = 0;
        bool crossed = false;
        for (int i = -499; i <= 500; ++i) {
            const Ray ray = leaning(c.eye, c.towards, edge + i * step);
            const Vector grip = ray.grip(R);
            ASSERT_FALSE(std::isnan(grip.x) || std::isnan(grip.y) || std::isnan(grip.z));
            largest = std::max(largest, (grip - previous).norm());
            crossed = crossed || !ray.hits(R);
            previous = grip;
        }
        EXPECT_TRUE(crossed);
        EXPECT_LT(largest, std::sqrt(2 * step) * c.eye.norm());
    }
}
