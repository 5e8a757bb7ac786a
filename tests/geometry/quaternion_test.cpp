/*
 * Checks quaternion arithmetic and the way quaternions turn vectors, first on cases worked by hand
 * and then on random input compared with an independent formula. Components come in the order x,
 * y, z, w, with the real part last, and unary minus is the conjugate. Two conventions run through
 * the tests: a positive angle turns clockwise as seen from the tip of the axis, and in a product
 * the left factor turns first. Code that mixes in right-handed formulas has to negate the angle.
 */
#include "geometry/quaternion.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "geometrytest.h"

namespace {
// This double is not exactly π, so cos(pi / 2) is about 6e-17 rather than 0; expected values and
// tolerances below allow for it.
const double pi = 3.141592653589793;

// Rodrigues' formula: v turned by angle about the unit axis in the right-hand sense.
Vector rightHandTurn(const Vector& unitAxis, double angle, const Vector& v) {
    // Between two vectors, / is the cross product and * the dot product. For the z axis, a quarter
    // turn and v = (1, 0, 0), c is almost 0 and s is 1, so the cross term gives (0, 1, 0). The
    // axis must already have unit length, or the last two terms come out scaled.
    const double c = std::cos(angle), s = std::sin(angle);
    return v * c + (unitAxis / v) * s + unitAxis * ((unitAxis * v) * (1 - c));
}
}  // namespace

TEST(Quaternion, AxisAndAngleConstruction) {
    struct Case { const char* name; Vector axis; double angle; Quaternion expected; };
    // The vector part is the unit axis times sin(angle / 2) and w is cos(angle / 2); (3, 0, -4)
    // has length 5, hence 0.6 and -0.8. An axis shorter than 1e-10 yields the identity whatever
    // the angle, while one of exactly 1e-10 is still used. The nextafter case sits one double
    // below that limit.
    const Case cases[] = {
        {"quarter turn about z", {0, 0, 1}, pi / 2, {0, 0, 0.7071067811865475, 0.7071067811865476}},
        {"axis length does not matter", {0, 0, 2}, pi / 2, {0, 0, 0.7071067811865475, 0.7071067811865476}},
        {"oblique axis", {3, 0, -4}, 1.0, {0.6 * std::sin(0.5), 0, -0.8 * std::sin(0.5), std::cos(0.5)}},
        {"half turn about y", {0, 1, 0}, pi, {0, 1, 0, std::cos(pi / 2)}},
        {"zero angle", {1, 2, 3}, 0, {0, 0, 0, 1}},
        {"zero axis", {0, 0, 0}, 1, {0, 0, 0, 1}},
        {"axis below 1e-10", {1e-11, 0, 0}, 1, {0, 0, 0, 1}},
        {"axis just below 1e-10", {std::nextafter(1e-10, 0.0), 0, 0}, 1, {0, 0, 0, 1}},
        {"axis at 1e-10", {1e-10, 0, 0}, 1, {std::sin(0.5), 0, 0, std::cos(0.5)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(quaternionNear(Quaternion(c.axis, c.angle), c.expected, 1.2e-16));
        // The nines make sure that set() overwrites all four components, also when the axis is too
        // short and the result is the identity.
        Quaternion q(9, 9, 9, 9);
        q.set(c.axis, c.angle);
        EXPECT_TRUE(quaternionNear(q, c.expected, 1.2e-16));
    }
    EXPECT_TRUE(quaternionNear(Quaternion(), Quaternion(0, 0, 0, 1), 0));
}

TEST(Quaternion, ComponentOperatorsAndTheConjugate) {
    const Quaternion a(1, 2, 3, 4), b(0.5, -1, 2, -3);
    // Only x, y and z change sign. Negating w too would give a quaternion that turns vectors the
    // same way, not the opposite way.
    EXPECT_TRUE(quaternionNear(-a, Quaternion(-1, -2, -3, 4), 0));
    EXPECT_TRUE(quaternionNear(a + b, Quaternion(1.5, 1, 5, 1), 0));
    EXPECT_TRUE(quaternionNear(a - b, Quaternion(0.5, 3, 1, 7), 0));
    EXPECT_TRUE(quaternionNear(a * 2.0, Quaternion(2, 4, 6, 8), 0));
    Quaternion c = a;
    c += b;
    EXPECT_TRUE(quaternionNear(c, a + b, 0));
    EXPECT_EQ(a.squaredNorm(), 30.0);
    EXPECT_EQ(a.norm(), std::sqrt(30.0));

    // Division multiplies by the reciprocal; 49 is where that differs from dividing.
    ASSERT_NE(49.0 * (1.0 / 49.0), 1.0);
    // Its norm is exactly 49, so the checks below reveal how each function divides. normalized()
    // multiplies by the rounded reciprocal and just misses 1, whereas normalize() reaches 1
    // exactly. Vector has these two the other way round, so neither can be swapped for the other
    // without changing last bits.
    const Quaternion q(49, 0, 0, 0);
    EXPECT_EQ((q / 49.0).x, 49.0 * (1.0 / 49.0));
    EXPECT_EQ(q.normalized().x, 49.0 * (1.0 / 49.0));
    Quaternion n = q;
    n.normalize();
    EXPECT_EQ(n.x, 1.0);
    EXPECT_EQ(q.x, 49.0);
}

TEST(Quaternion, HamiltonProduct) {
    const Quaternion i(1, 0, 0, 0), j(0, 1, 0, 0), k(0, 0, 1, 0), one(0, 0, 0, 1);
    struct Case { const char* name; Quaternion a, b, product; };
    // In the general case x is 4 * 5 + 1 * 8 + 2 * 7 - 3 * 6 = 24 and w is 4 * 8 - 5 - 12 - 21 =
    // -6. The last case shows that the product does not normalise: two factors of squared norm 8
    // give a result of norm 8.
    const Case cases[] = {
        {"i j = k", i, j, k},
        {"j i = -k", j, i, {0, 0, -1, 0}},
        {"j k = i", j, k, i},
        {"k i = j", k, i, j},
        {"i i = -1", i, i, {0, 0, 0, -1}},
        {"identity on the left", one, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"identity on the right", {1, 2, 3, 4}, one, {1, 2, 3, 4}},
        {"general", {1, 2, 3, 4}, {5, 6, 7, 8}, {24, 48, 48, -6}},
        {"not normalised", {0, 0, 2, 2}, {0, 0, 2, 2}, {0, 0, 8, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(quaternionNear(c.a * c.b, c.product, 0));
        Quaternion inPlace = c.a;
        // The target is also the left factor, so its old components must all be read before they
        // are overwritten.
        inPlace *= c.b;
        EXPECT_TRUE(quaternionNear(inPlace, c.product, 0));
    }
}

TEST(Quaternion, TurnsVectorsClockwiseSeenFromTheAxisTip) {
    struct Case { const char* name; Vector axis; double angle; Vector v, turned; };
    // A quarter turn about z takes x to -y here, where the right-hand rule would give +y. The axis
    // of length 5 shows that only its direction counts.
    const Case cases[] = {
        {"z quarter turn of x", {0, 0, 1}, pi / 2, {1, 0, 0}, {0, -1, 0}},
        {"z quarter turn of y", {0, 0, 1}, pi / 2, {0, 1, 0}, {1, 0, 0}},
        {"z quarter turn of z", {0, 0, 1}, pi / 2, {0, 0, 3}, {0, 0, 3}},
        {"x quarter turn of y", {1, 0, 0}, pi / 2, {0, 1, 0}, {0, 0, -1}},
        {"y quarter turn of z", {0, 1, 0}, pi / 2, {0, 0, 1}, {-1, 0, 0}},
        {"negative angle turns the other way", {0, 0, 1}, -pi / 2, {1, 0, 0}, {0, 1, 0}},
        {"half turn", {0, 0, 5}, pi, {2, 0, 1}, {-2, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(vectorNear(Quaternion(c.axis, c.angle) * c.v, c.turned, 5e-16));
    }
}

TEST(Quaternion, TurningNormalisesACopy) {
    const double s = 0.7071067811865476;
    // The second quaternion is twice the first and has norm 2. Without normalising, the turned
    // vector would come out scaled.
    const Quaternion unit(0, 0, s, s), doubled(0, 0, 2 * s, 2 * s);
    const Vector v(1, 2, 3);
    EXPECT_TRUE(vectorNear(doubled * v, unit * v, 1e-15));
    // The operand keeps its length, so the normalising must work on a copy.
    EXPECT_EQ(doubled.z, 2 * s);
    EXPECT_EQ(doubled.w, 2 * s);

    // A zero quaternion has no direction to normalise to, and the result is NaN in each component
    // rather than the unturned vector.
    const Vector fromZero = Quaternion(0, 0, 0, 0) * v;
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_TRUE(std::isnan(fromZero[i])) << i;
}

TEST(Quaternion, TurnIsTheLeftHandTurnByTheAngle) {
    RandomGeometry random;
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        const Vector axis = random.vector();
        // Angles up to two half turns beyond zero on either side also cover quaternions whose w is
        // negative.
        const double angle = random.uniform(-2 * pi, 2 * pi);
        const Vector v = random.vector();
        const Vector turned = Quaternion(axis, angle) * v;
        // The reference formula is right-handed, so it gets the negated angle, and it needs the
        // axis normalised first because the random one has arbitrary length.
        ASSERT_TRUE(vectorNear(turned, rightHandTurn(axis.normalized(), -angle, v), 1e-13));
        ASSERT_NEAR(turned.norm(), v.norm(), 1e-13);
    }
}

TEST(Quaternion, LeftFactorOfAProductTurnsFirst) {
    RandomGeometry random;
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        const Quaternion a = random.unitQuaternion(), b = random.unitQuaternion();
        const Vector v = random.vector();
        // The product applies a and then b, the reverse of the usual matrix reading.
        ASSERT_TRUE(vectorNear((a * b) * v, b * (a * v), 1e-13));
    }
    // Turns about different axes do not commute, so the order is observable.
    const Quaternion aboutZ(Vector(0, 0, 1), pi / 2), aboutX(Vector(1, 0, 0), pi / 2);
    const Vector v(1, 0, 0);
    // The turn about z comes first and takes x to -y, then the turn about x takes -y to +z. In the
    // other order the turn about x leaves x alone and the result is -y.
    EXPECT_TRUE(vectorNear((aboutZ * aboutX) * v, Vector(0, 0, 1), 1e-15));
    EXPECT_TRUE(vectorNear(aboutZ * (aboutX * v), Vector(0, -1, 0), 1e-15));
    // Turns about one axis do commute.
    const Quaternion alsoAboutZ(Vector(0, 0, 2), 0.3);
    EXPECT_TRUE(vectorNear((aboutZ * alsoAboutZ) * v, aboutZ * (alsoAboutZ * v), 1e-15));
}

TEST(Quaternion, ConjugateUndoesAUnitTurn) {
    RandomGeometry random(7);
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        const Quaternion q = random.unitQuaternion();
        const Vector v = random.vector();
        ASSERT_TRUE(vectorNear((-q) * (q * v), v, 1e-13));
        // The product of a quaternion and its conjugate is its squared norm in w, so it is the
        // identity only for unit quaternions.
        ASSERT_TRUE(quaternionNear(q * (-q), Quaternion(0, 0, 0, 1), 1e-15));
        ASSERT_TRUE(quaternionNear((-q) * q, Quaternion(0, 0, 0, 1), 1e-15));
    }
}

TEST(Quaternion, TurnTakingTakesOneDirectionToTheOtherTheShortestWay) {
    struct Case { const char* name; Vector from, to; double angle; };
    // The obtuse angle comes from the dot product -3 + 2 - 3 = -4 and the squared lengths 14 and
    // 11. Opposite directions leave the axis undetermined, so the table gives only the angle and
    // the loop accepts any axis perpendicular to both.
    const Case cases[] = {
        {"a quarter turn", {1, 0, 0}, {0, 1, 0}, pi / 2},
        {"lengths do not matter", {0, 0, 6378137}, {0, 2e-3, 2e-3}, pi / 4},
        {"oblique, obtuse", {1, 2, 3}, {-3, 1, -1}, std::acos(-4 / std::sqrt(14.0 * 11.0))},
        {"a millionth of a radian", {1, 0, 0}, {std::cos(1e-6), std::sin(1e-6), 0}, 1e-6},
        {"the same direction", {2, -1, 5}, {4, -2, 10}, 0},
        {"opposite along x", {3, 0, 0}, {-1, 0, 0}, pi},
        {"opposite along y", {0, 1, 0}, {0, -7, 0}, pi},
        {"opposite, oblique", {1, -2, 2}, {-2, 4, -4}, pi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Quaternion q = Quaternion::turnTaking(c.from, c.to);
        EXPECT_NEAR(q.norm(), 1, 1e-15);
        const Vector axis(q.x, q.y, q.z);
        // The angle is taken with atan2 because acos of a w close to 1 would lose the millionth of
        // a radian. The absolute value of w is used since q and its full negation describe the
        // same turn. For opposite directions w is about 0 and this gives 2 * π / 2 = π.
        EXPECT_NEAR(2 * std::atan2(axis.norm(), std::fabs(q.w)), c.angle, 1e-15);
        EXPECT_TRUE(vectorNear((q * c.from).normalized(), c.to.normalized(), 1e-15));
        // About an axis square to both: nothing else turns the shortest way.
        EXPECT_NEAR(axis * c.from.normalized(), 0, 1e-15);
        EXPECT_NEAR(axis * c.to.normalized(), 0, 1e-15);
    }
    // A zero vector has no direction, so on either side it must yield the identity and not NaN.
    EXPECT_TRUE(quaternionNear(Quaternion::turnTaking(Vector(0, 0, 0), Vector(1, 0, 0)), Quaternion(), 0));
    EXPECT_TRUE(quaternionNear(Quaternion::turnTaking(Vector(1, 0, 0), Vector(0, 0, 0)), Quaternion(), 0));
}
