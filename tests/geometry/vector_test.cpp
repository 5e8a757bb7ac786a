/*
 * Checks Vector arithmetic, normalising and the conversions between Cartesian and spherical
 * coordinates, plus the plain pair Vector2. Between two vectors, * is the dot product and / the
 * cross product; with a number they scale. A spherical position is held in the same type, with the
 * radius in x, the latitude in y and the longitude in z, both in radians, so nothing in the type
 * tells the two forms apart. Tolerance 0 is used where the result must be exact, and otherwise the
 * tolerance follows the size of the values.
 */
#include "geometry/vector.h"

#include <cmath>

#include <gtest/gtest.h>

#include "geometry/angle.h"
#include "geometrytest.h"

namespace {
const double pi = 3.141592653589793;
}  // namespace

TEST(Vector, DifferenceConstructorsLeadFromTheFirstPointToTheSecond) {
    const Vector a(1, -2, 3.5), b(-4, 0.5, 10);
    // The second point minus the first: swapping the arguments flips the sign.
    EXPECT_TRUE(vectorNear(Vector(a, b), b - a, 0));
    EXPECT_TRUE(vectorNear(Vector(a, a), Vector(0, 0, 0), 0));

    // The floats are widened before subtracting: a float difference would lose 1e-8.
    const float from[] = {1e-8f, 2.0f, -0.1f};
    const float to[] = {1.0f, 2.0f, 0.3f};
    const Vector d(from, to);
    EXPECT_EQ(d.x, 1.0 - double(1e-8f));
    // Floats just below 1 are about 6e-8 apart, so 1.0f - 1e-8f rounds back to 1.0f. The double
    // difference keeps the small part, which is what tells the two apart.
    EXPECT_NE(d.x, double(1.0f - 1e-8f));
    EXPECT_EQ(d.y, 0.0);
    EXPECT_EQ(d.z, double(0.3f) - double(-0.1f));
}

TEST(Vector, ComponentArithmetic) {
    const Vector a(1, 2, 3), b(4, 5, 6);
    EXPECT_TRUE(vectorNear(-a, Vector(-1, -2, -3), 0));
    EXPECT_TRUE(vectorNear(a + b, Vector(5, 7, 9), 0));
    EXPECT_TRUE(vectorNear(a - b, Vector(-3, -3, -3), 0));
    EXPECT_TRUE(vectorNear(a * 2.5, Vector(2.5, 5, 7.5), 0));
    EXPECT_TRUE(vectorNear(b / 2.0, Vector(2, 2.5, 3), 0));
    Vector c = a;
    c += b;
    EXPECT_TRUE(vectorNear(c, Vector(5, 7, 9), 0));
    // The compound operators build on each other: c is a + b here, so taking a away must bring
    // back b exactly, and scaling by -2 then gives (-8, -10, -12).
    c -= a;
    EXPECT_TRUE(vectorNear(c, b, 0));
    c *= -2;
    EXPECT_TRUE(vectorNear(c, Vector(-8, -10, -12), 0));
    // The copy was modified several times; a must not have moved with it.
    EXPECT_TRUE(vectorNear(a, Vector(1, 2, 3), 0));
}

TEST(Vector, CompoundDivisionMultipliesByTheReciprocalWhileDivisionDividesThreeTimes) {
    // 49 is a value where x * (1 / 49) and x / 49 differ in the last bit.
    ASSERT_NE(49.0 * (1.0 / 49.0), 1.0);
    Vector v(49, 98, -49);
    // The quotient has to be taken before /= changes v. Plain division gives exactly 1, 2 and -1,
    // while the compound form may miss them in the last bit.
    const Vector divided = v / 49.0;
    EXPECT_EQ(divided.x, 1.0);
    EXPECT_EQ(divided.y, 2.0);
    EXPECT_EQ(divided.z, -1.0);
    v /= 49.0;
    EXPECT_EQ(v.x, 49.0 * (1.0 / 49.0));
    EXPECT_EQ(v.y, 98.0 * (1.0 / 49.0));
    EXPECT_EQ(v.z, -49.0 * (1.0 / 49.0));
}

TEST(Vector, DotAndCrossProducts) {
    EXPECT_EQ(Vector(1, 2, 3) * Vector(4, 5, 6), 32.0);
    EXPECT_EQ(Vector(1, 0, 0) * Vector(0, 1, 0), 0.0);

    struct Case { const char* name; Vector a, b, cross; };
    // For the general case the components are 2 * 6 - 3 * 5 = -3, 3 * 4 - 1 * 6 = 6 and 1 * 5 - 2
    // * 4 = -3. The swapped pair x by y and y by x fixes the sign, and a vector with itself gives
    // zero.
    const Case cases[] = {
        {"x by y", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"y by x", {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {"y by z", {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {"z by x", {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {"itself", {2, -3, 5}, {2, -3, 5}, {0, 0, 0}},
        {"general", {1, 2, 3}, {4, 5, 6}, {-3, 6, -3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector cross = c.a / c.b;
        EXPECT_TRUE(vectorNear(cross, c.cross, 0));
        // A cross product is perpendicular to both factors, and with whole numbers this small the
        // dot product is exactly 0.
        EXPECT_EQ(cross * c.a, 0.0);
        EXPECT_EQ(cross * c.b, 0.0);
    }
}

TEST(Vector, IndexReadsAndWritesTheNamedComponents) {
    Vector v(7, 8, 9);
    // Reading through a const reference selects the const index operator; the writes below go
    // through the other one.
    const Vector& constant = v;
    EXPECT_EQ(constant[0], 7.0);
    EXPECT_EQ(constant[1], 8.0);
    EXPECT_EQ(constant[2], 9.0);
    v[0] = -1;
    v[1] = -2;
    v[2] = -3;
    EXPECT_TRUE(vectorNear(v, Vector(-1, -2, -3), 0));
}

TEST(Vector, NormsAndNormalisation) {
    Vector v(3, 4, 0);
    EXPECT_EQ(v.sqNorm(), 25.0);
    EXPECT_EQ(v.norm(), 5.0);
    // Dividing 3 and 4 by 5 needs less tolerance than the in-place version below, which multiplies
    // by the rounded value of 1 / 5.
    EXPECT_TRUE(vectorNear(v.normalized(), Vector(0.6, 0.8, 0), 1e-16));
    // normalized() returns a new vector, so the original still has length 5.
    EXPECT_TRUE(vectorNear(v, Vector(3, 4, 0), 0));
    v.normalize();
    EXPECT_TRUE(vectorNear(v, Vector(0.6, 0.8, 0), 2.3e-16));

    // normalize() goes through /= and normalized() through /, bit for bit.
    Vector w(49, 0, 0);
    EXPECT_EQ(w.normalized().x, 1.0);
    w.normalize();
    EXPECT_EQ(w.x, 49.0 * (1.0 / 49.0));

    Vector zero;
    // This has to be taken before zero is normalised in place. Neither form guards against length
    // 0: 0 / 0 and 0 times infinity are both NaN, so a caller that may hold a zero vector must
    // test for it first.
    const Vector normalizedZero = zero.normalized();
    zero.normalize();
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isnan(normalizedZero[i])) << i;
        EXPECT_TRUE(std::isnan(zero[i])) << i;
    }
}

TEST(Vector, SphericalConversionExamples) {
    struct Case { const char* name; Vector spherical, cartesian; double tolerance; };
    // At latitude 45 and longitude -90, radius 2 gives a height of 2 * sin(45°) = √2 and the same
    // distance from the axis, pointing along -y. The tolerances absorb what is left of cos(pi /
    // 2), about 6e-17 times the radius.
    const Case cases[] = {
        {"latitude 0, longitude 90", {1, 0, pi / 2}, {0, 1, 0}, 1e-16},
        {"north pole", {2, pi / 2, 0}, {0, 0, 2}, 2.5e-16},
        {"south pole", {3, -pi / 2, 0}, {0, 0, -3}, 4e-16},
        {"Earth radius on the x axis", {6378137, 0, 0}, {6378137, 0, 0}, 0},
        {"longitude 180", {1, 0, pi}, {-1, 0, 0}, 2e-16},
        {"longitude -180", {1, 0, -pi}, {-1, 0, 0}, 2e-16},
        {"latitude 45, longitude -90", {2, pi / 4, -pi / 2}, {0, -std::sqrt(2.0), std::sqrt(2.0)}, 4e-16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(vectorNear(c.spherical.sphericalToCartesian(), c.cartesian, c.tolerance));
        const Vector viaAngles = Vector::sphericalToCartesian(
            c.spherical.x, Angle(c.spherical.y, Angle::RADIANS), Angle(c.spherical.z, Angle::RADIANS));
        // Both routes must agree to the last bit, so the overload taking angles may not do its
        // arithmetic differently.
        EXPECT_TRUE(vectorNear(viaAngles, c.spherical.sphericalToCartesian(), 0));
    }
    // Longitudes +180 and -180 name one point, up to the last bits of sin(π).
    EXPECT_TRUE(vectorNear(Vector(1, 0, pi).sphericalToCartesian(),
                           Vector(1, 0, -pi).sphericalToCartesian(), 2.5e-16));
}

TEST(Vector, CartesianToSphericalAtTheAxesAndTheOrigin) {
    struct Case { const char* name; Vector cartesian, spherical; };
    // The longitude is 0 at both poles, where any value would name the same point, and the
    // negative x axis comes out as +π rather than -π. All of these are compared exactly.
    const Case cases[] = {
        {"y axis", {0, 1, 0}, {1, 0, pi / 2}},
        {"x axis", {6378137, 0, 0}, {6378137, 0, 0}},
        {"negative x axis gives +180", {-2, 0, 0}, {2, 0, pi}},
        {"north pole", {0, 0, 5}, {5, pi / 2, 0}},
        {"south pole", {0, 0, -3}, {3, -pi / 2, 0}},
        {"negative y axis", {0, -4, 0}, {4, 0, -pi / 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(vectorNear(c.cartesian.cartesianToSpherical(), c.spherical, 0));
    }
    const Vector origin = Vector(0, 0, 0).cartesianToSpherical();
    EXPECT_EQ(origin.x, 0.0);
    // At the origin only the latitude is NaN; radius and longitude are ordinary zeros, so checking
    // those two does not reveal the undefined angle.
    EXPECT_TRUE(std::isnan(origin.y));
    EXPECT_EQ(origin.z, 0.0);
}

TEST(Vector, SphericalAndCartesianRoundTripOverTheGlobe) {
    const double radii[] = {1e-3, 1.0, 6378137.0, 4e7};
    for (double r : radii) {
        // The poles are left out because a longitude cannot be recovered there.
        for (int latDeg = -85; latDeg <= 85; latDeg += 5) {
            // Longitude starts at -175 because -180 would come back as +180 and fail the
            // comparison, though it names the same point.
            for (int lonDeg = -175; lonDeg <= 180; lonDeg += 5) {
                SCOPED_TRACE(testing::Message() << "r " << r << " lat " << latDeg << " lon " << lonDeg);
                const Vector spherical(r, Angle(latDeg, Angle::DEGREES).radians,
                                       Angle(lonDeg, Angle::DEGREES).radians);
                const Vector cartesian = spherical.sphericalToCartesian();
                // Length errors grow with the radius, which runs from 1e-3 to 4e7, so their limits
                // are scaled by r. The angles below do not depend on r and have fixed limits.
                EXPECT_NEAR(cartesian.norm(), r, r * 4e-16);
                const Vector back = cartesian.cartesianToSpherical();
                ASSERT_NEAR(back.x, r, r * 4e-16);
                ASSERT_NEAR(back.y, spherical.y, 4e-15);
                ASSERT_NEAR(back.z, spherical.z, 4e-15);
                ASSERT_TRUE(vectorNear(back.sphericalToCartesian(), cartesian, r * 1e-14));
            }
        }
    }
}

TEST(Vector2, HoldsItsTwoCoordinates) {
    const Vector2 t(0.25, 0.75);
    EXPECT_EQ(t.x, 0.25);
    EXPECT_EQ(t.y, 0.75);
    // Default construction must give zeros, not leave the coordinates unset.
    EXPECT_EQ(Vector2().x, 0.0);
    EXPECT_EQ(Vector2().y, 0.0);
}
