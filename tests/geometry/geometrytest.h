/*
 * Gives the geometry tests component-wise comparisons for vectors, quaternions and matrices, and a
 * repeatable source of random values. Each comparison returns a gtest AssertionResult, so it goes
 * inside EXPECT_TRUE or ASSERT_TRUE and its message shows the first component that is off.
 * Tolerances are absolute and inclusive, so 0 asks for equal values.
 */
#pragma once

// Comparisons and seeded random values shared by the geometry tests.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "geometry/matrixnxn.h"
#include "geometry/quaternion.h"
#include "geometry/vector.h"

inline testing::AssertionResult vectorNear(const Vector& actual, const Vector& expected, double tolerance) {
    for (unsigned i = 0; i < 3; ++i) {
        // The negated <= makes NaN fail: a comparison with NaN is false, so testing for > would
        // let it pass.
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance))
            return testing::AssertionFailure()
                   << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") is not within "
                   << tolerance << " of (" << expected.x << ", " << expected.y << ", " << expected.z
                   << "), component " << i;
    }
    return testing::AssertionSuccess();
}

// Compares the components as they stand, so q and -q count as different although they describe the
// same rotation.
inline testing::AssertionResult quaternionNear(const Quaternion& actual, const Quaternion& expected,
                                               double tolerance) {
    const double a[] = {actual.x, actual.y, actual.z, actual.w};
    const double e[] = {expected.x, expected.y, expected.z, expected.w};
    for (unsigned i = 0; i < 4; ++i) {
        if (!(std::fabs(a[i] - e[i]) <= tolerance))
            return testing::AssertionFailure()
                   << "(" << a[0] << ", " << a[1] << ", " << a[2] << ", " << a[3] << ") is not within "
                   << tolerance << " of (" << e[0] << ", " << e[1] << ", " << e[2] << ", " << e[3]
                   << "), component " << i;
    }
    return testing::AssertionSuccess();
}

inline testing::AssertionResult matrixNear(const MatrixNxN& actual, const MatrixNxN& expected, double tolerance) {
    // Has to come first, because the loop indexes both arrays by the dimension of `actual`.
    if (actual.dimension != expected.dimension)
        return testing::AssertionFailure()
               << "dimension " << actual.dimension << " instead of " << expected.dimension;
    // k runs through the array column by column: element 5 of a 3 × 3 matrix is row 2, column 1.
    // Two empty matrices compare equal.
    for (unsigned long k = 0; k < actual.dimension * actual.dimension; ++k) {
        if (!(std::fabs(actual.data[k] - expected.data[k]) <= tolerance))
            return testing::AssertionFailure() << "element " << k << " is " << actual.data[k]
                                               << " instead of " << expected.data[k];
    }
    return testing::AssertionSuccess();
}

// Fixed seed: every run checks the same few hundred cases.
class RandomGeometry {
public:
    explicit RandomGeometry(unsigned seed = 20240607u) : engine(seed) {}

    Vector vector(double scale = 10.0) {
        std::uniform_real_distribution<double> d(-scale, scale);
        return Vector(d(engine), d(engine), d(engine));
    }

    // Uniform on the unit 3-sphere: four normal samples, normalised.
    Quaternion unitQuaternion() {
        std::normal_distribution<double> d(0.0, 1.0);
        return Quaternion(d(engine), d(engine), d(engine), d(engine)).normalized();
    }

    double uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(engine);
    }

private:
    // Every draw advances this one state, so an added or reordered draw changes all values after
    // it.
    std::mt19937 engine;
};
