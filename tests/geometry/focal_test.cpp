/*
 * Checks Focal, which keeps a focal length together with the frame diagonal it refers to, both in
 * the same unit. The tests go from the constructors and the 24x36 equivalent to the angle of view
 * across a given dimension, and then to update, which scales the length with the diagonal.
 */
#include "geometry/focal.h"

#include <cmath>

#include <gtest/gtest.h>

TEST(Focal, ConstructorsAndTheFilmDiagonal) {
    EXPECT_EQ(Focal::diagonal24x36, std::sqrt(24.0 * 24.0 + 36.0 * 36.0));

    // A single argument sets both length and diagonal, so their ratio is 1 and the equivalent
    // length is the film diagonal itself, √1872 or about 43.27.
    const Focal square(1000);
    EXPECT_EQ(square.length, 1000.0);
    EXPECT_EQ(square.diagonal, 1000.0);
    EXPECT_EQ(square.get24x36EquivalentLength(), 43.266615305567875);
    EXPECT_NEAR(square.getAngleOfView(1000).radians, 2 * std::atan(0.5), 1e-16);
    EXPECT_NEAR(square.getAngleOfView(1000).getDegrees(), 53.13010235415598, 1e-12);

    const Focal wide(1000, 50);
    EXPECT_EQ(wide.diagonal, 1000.0);
    EXPECT_EQ(wide.length, 50.0);
    EXPECT_NEAR(wide.get24x36EquivalentLength(), 0.05 * 43.266615305567875, 1e-15);
}

TEST(Focal, AngleOfViewAcrossAFrameDimension) {
    struct Case { const char* name; double length, size, radians; };
    // The angle is 2·atan(size / (2·length)): 100 over 2·50 gives 2·atan(1) = π/2, and a zero
    // length gives 2·atan(∞) = π.
    const Case cases[] = {
        {"zero size", 50, 0, 0},
        {"size equal to twice the length", 50, 100, 3.141592653589793 / 2},
        {"negative size", 50, -100, -3.141592653589793 / 2},
        {"zero length", 0, 10, 3.141592653589793},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(Focal(1, c.length).getAngleOfView(c.size).radians, c.radians, 1e-15);
    }
}

TEST(Focal, UpdateKeepsTheDiagonalAngleOfView) {
    struct Case { const char* name; double diagonal, length, newDiagonal, newLength; };
    // The length grows by the ratio of the diagonals: 700 · 1250 / 1000 = 875.
    const Case cases[] = {
        {"halved", 1000, 1000, 500, 500},
        {"wider", 1000, 700, 1250, 875},
        {"tiny", 2, 3, 1, 1.5},
        {"from the start viewport", 1.4142135623730951, 1.4142135623730951, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Focal f(c.diagonal, c.length);
        // Taken before update, which changes both fields these values depend on.
        const double before = f.getAngleOfView(c.diagonal).radians;
        const double equivalent = f.get24x36EquivalentLength();
        f.update(c.newDiagonal);
        EXPECT_EQ(f.diagonal, c.newDiagonal);
        EXPECT_NEAR(f.length, c.newLength, 1e-12);
        EXPECT_NEAR(f.getAngleOfView(c.newDiagonal).radians, before, 1e-12);
        EXPECT_NEAR(f.get24x36EquivalentLength(), equivalent, 1e-12);
    }
    // Dividing by the old diagonal of zero makes the new length infinite.
    Focal degenerate(0, 10);
    degenerate.update(5);
    EXPECT_TRUE(std::isinf(degenerate.length));
}
