/*
 * Fixes the numeric behaviour of Angle: unit conversion, tolerant equality beside exact ordering,
 * NaN detection and arithmetic. Tables of named cases hold the edge values, and SCOPED_TRACE names
 * the row that fails. EXPECT_EQ stands where the result must match exactly, EXPECT_DOUBLE_EQ where
 * a few units in the last place are allowed.
 */
#include "geometry/angle.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {
const double pi = 3.141592653589793;
const double nanValue = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(Angle, ConstructionConvertsOnlyDegrees) {
    struct Case { const char* name; double value; Angle::Unit unit; double radians; };
    const Case cases[] = {
        {"180 degrees", 180, Angle::DEGREES, pi},
        {"-90 degrees", -90, Angle::DEGREES, -pi / 2},
        {"720 degrees is not reduced", 720, Angle::DEGREES, 4 * pi},
        {"180 radians", 180, Angle::RADIANS, 180},
        {"unknown unit reads as radians", 180, static_cast<Angle::Unit>(2), 180},
        {"negative unit reads as radians", 1.5, static_cast<Angle::Unit>(-1), 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(Angle(c.value, c.unit).radians, c.radians);
    }
    // The table tolerates rounding; this asks for exactly the double nearest to π.
    EXPECT_EQ(Angle(180, Angle::DEGREES).radians, 3.141592653589793);
}

TEST(Angle, DegreeAccessorsConvertBothWays) {
    EXPECT_EQ(Angle(pi, Angle::RADIANS).getDegrees(), 180.0);
    EXPECT_EQ(Angle::radiansToDegrees(pi / 2), 90.0);
    // Starts from a value unrelated to 90 degrees, so setDegrees has to replace it rather than add
    // to it.
    Angle a(7.0, Angle::RADIANS);
    a.setDegrees(90);
    EXPECT_DOUBLE_EQ(a.radians, pi / 2);
    a.setDegrees(-45);
    EXPECT_DOUBLE_EQ(a.getDegrees(), -45);
    // π is multiplied in before the division by 180.
    EXPECT_EQ(Angle::degreesToRadians(1.0), pi * 1.0 / 180.0);
}

TEST(Angle, EqualityIsTolerantAndNotTheNegationOfInequality) {
    struct Case { const char* name; double a, b; bool equal, unequal; };
    // The limit is 2^-52, about 2.2e-16, and belongs to neither side, so a difference of exactly
    // that is neither equal nor unequal. Next to 1e6 the following double is about 1.2e-10 away,
    // far over an absolute limit. The difference of two infinities is NaN, which compares false
    // both ways, just as for a NaN operand.
    const Case cases[] = {
        {"identical", 1.25, 1.25, true, false},
        {"1e-16 apart", 0, 1e-16, true, false},
        {"1e-15 apart", 0, 1e-15, false, true},
        {"exactly 2^-52 apart", 0, std::ldexp(1.0, -52), false, false},
        {"tolerance is absolute, not relative", 1e6, std::nextafter(1e6, 2e6), false, true},
        {"NaN against zero", nanValue, 0, false, false},
        {"NaN against NaN", nanValue, nanValue, false, false},
        {"infinities", INFINITY, INFINITY, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Angle a(c.a, Angle::RADIANS), b(c.b, Angle::RADIANS);
        EXPECT_EQ(a == b, c.equal);
        // Both orders are tried because the sign of the difference must not matter.
        EXPECT_EQ(b == a, c.equal);
        EXPECT_EQ(a != b, c.unequal);
        EXPECT_EQ(b != a, c.unequal);
    }
}

TEST(Angle, OrderingIsExact) {
    // 1e-17 lies within the tolerance of equality, so the two angles are equal and still ordered.
    // Code that sorts angles cannot take == to mean that neither is smaller.
    const Angle zero(0, Angle::RADIANS), tiny(1e-17, Angle::RADIANS), notANumber(nanValue, Angle::RADIANS);
    EXPECT_TRUE(zero == tiny);
    EXPECT_TRUE(zero < tiny);
    EXPECT_TRUE(tiny > zero);
    EXPECT_FALSE(zero < zero);
    EXPECT_FALSE(zero > zero);
    EXPECT_FALSE(notANumber < zero);
    EXPECT_FALSE(notANumber > zero);
    EXPECT_FALSE(zero < notANumber);
    EXPECT_FALSE(zero > notANumber);
}

TEST(Angle, IsNaNFindsEveryNaNAndNothingElse) {
    struct Case { const char* name; double value; bool isNaN; };
    // The NaNs differ in sign and quiet bit, so detection may not rest on a single bit pattern;
    // infinities share the exponent bits of a NaN and must still be told apart.
    const Case cases[] = {
        {"quiet NaN", nanValue, true},
        {"negative NaN", -nanValue, true},
        {"signalling NaN", std::numeric_limits<double>::signaling_NaN(), true},
        {"infinity", INFINITY, false},
        {"minus infinity", -INFINITY, false},
        {"zero", 0.0, false},
        {"denormal", std::numeric_limits<double>::denorm_min(), false},
        {"finite", -3.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Angle a(c.value, Angle::RADIANS);
        EXPECT_EQ(Angle::isNaN(a), c.isNaN);
        EXPECT_EQ(a.isNaN(), c.isNaN);
    }
}

TEST(Angle, ArithmeticGivesNewAnglesAndOnlyCompoundOperatorsChangeTheOperand) {
    // Both values and the results below are exact binary fractions, so exact comparison is fair.
    const Angle a(1.0, Angle::RADIANS), b(0.25, Angle::RADIANS);
    EXPECT_EQ((a + b).radians, 1.25);
    EXPECT_EQ((a - b).radians, 0.75);
    EXPECT_EQ((a * 3.0).radians, 3.0);
    EXPECT_EQ((3.0 * a).radians, 3.0);
    EXPECT_EQ((a / 4.0).radians, 0.25);
    EXPECT_EQ(a.radians, 1.0);

    Angle c = a;
    c += b;
    EXPECT_EQ(c.radians, 1.25);
    c -= a;
    EXPECT_EQ(c.radians, 0.25);

    EXPECT_EQ(Angle::abs(Angle(-0.5, Angle::RADIANS)).radians, 0.5);
    EXPECT_EQ(Angle::abs(Angle(0.5, Angle::RADIANS)).radians, 0.5);
    EXPECT_TRUE(Angle::abs(Angle(nanValue, Angle::RADIANS)).isNaN());
}

// The operand order does not matter for this operator: 2.0 / one is one / 2.0, that is 0.5 and not
// 2.
TEST(Angle, NumberDividedByAngleDividesTheAngle) {
    const Angle one(1.0, Angle::RADIANS);
    EXPECT_EQ((2.0 / one).radians, 0.5);
    EXPECT_EQ((2.0 / one).radians, (one / 2.0).radians);
    EXPECT_EQ((4.0 / Angle(pi, Angle::RADIANS)).radians, pi / 4);
    // The number is the divisor, so this computes 1.0 / 0.0 and gives infinity.
    EXPECT_TRUE(std::isinf((0.0 / one).radians));
}
