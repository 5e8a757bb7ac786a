/*
 * Checks Matrix4x4 as a transform: rotation block, translation, fourth row, products, perspective
 * projection and the inverse of a rigid-body transform. Matrices are filled with NaN or
 * recognisable numbers before a setter runs, so an entry it skips stands out. Results are compared
 * element by element or by moving points through them. Elements lie column by column: the
 * translation is data[12] to data[14], the fourth row data[3], data[7], data[11] and data[15].
 */
#include "geometry/matrix4x4.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "geometry/quaternion.h"
#include "geometrytest.h"

namespace {
const double pi = 3.141592653589793;
const double nanValue = std::numeric_limits<double>::quiet_NaN();

Matrix4x4 filledWith(double value) {
    Matrix4x4 m;
    for (unsigned k = 0; k < 16; ++k)
        m.data[k] = value;
    return m;
}

Matrix4x4 identity4() {
    Matrix4x4 m;
    m.setIdentity();
    return m;
}

Matrix4x4 rigidBody(const Quaternion& q, const Vector& t) {
    // Starts from NaN, so an entry that the setter leaves alone stays NaN and fails the
    // comparisons.
    Matrix4x4 m = filledWith(nanValue);
    m.setRigidBodyTransformation(q, t);
    return m;
}

// The full homogeneous product with (v, 1), for checking what the projection does.
void project(const Matrix4x4& m, const Vector& v, double out[4]) {
    // Written out by hand because the class's own product with a vector leaves the fourth row out,
    // while the projection needs out[3] as the divisor.
    for (unsigned i = 0; i < 4; ++i)
        out[i] = m(i, 0) * v.x + m(i, 1) * v.y + m(i, 2) * v.z + m(i, 3);
}
}  // namespace

TEST(Matrix4x4, TranslationAndFourthRowLiveAtTheirArrayElements) {
    Matrix4x4 m = filledWith(0);
    m.setTranslation(Vector(1, 2, 3));
    m.setFourthRow(4, 5, 6, 7);
    for (unsigned k = 0; k < 16; ++k) {
        double expected = 0;
        // Elements 12 to 14 hold 1 to 3, and every fourth element from 3 on holds 4 to 7: for k =
        // 7 that is 4 + (7 - 3) / 4 = 5.
        if (k >= 12 && k <= 14)
            expected = k - 11.0;
        else if (k == 3 || k == 7 || k == 11 || k == 15)
            expected = 4 + (k - 3) / 4;
        EXPECT_EQ(m.data[k], expected) << k;
    }
    EXPECT_TRUE(vectorNear(m.getTranslation(), Vector(1, 2, 3), 0));
    EXPECT_TRUE(vectorNear(m.getRow(3), Vector(4, 5, 6), 0));
}

TEST(Matrix4x4, RigidBodyTransformationSetsEveryEntry) {
    const Quaternion q(Vector(1, -2, 0.5), 0.8);
    const Vector t(10, -20, 30);
    const Matrix4x4 m = rigidBody(q, t);
    for (unsigned k = 0; k < 16; ++k)
        EXPECT_FALSE(std::isnan(m.data[k])) << k;
    EXPECT_TRUE(vectorNear(m.getRow(3), Vector(0, 0, 0), 0));
    EXPECT_EQ(m(3, 3), 1.0);

    const Vector p(3, 1, -4);
    // The point is turned first and shifted afterwards, so the translation itself is not rotated.
    EXPECT_TRUE(vectorNear(m * p, q * p + t, 1e-14));

    Matrix4x4 fromAngles = filledWith(nanValue);
    fromAngles.setRigidBodyTransformation(0.4, -0.3, 1.1, t);
    // The expected block is built from the same angles and not from a quaternion, since the two
    // forms turn in opposite senses.
    Matrix3x3 block;
    block.setRotation(0.4, -0.3, 1.1);
    EXPECT_TRUE(vectorNear(fromAngles * p, block * p + t, 1e-14));
    EXPECT_EQ(fromAngles(3, 3), 1.0);
    EXPECT_TRUE(vectorNear(fromAngles.getRow(3), Vector(0, 0, 0), 0));
}

TEST(Matrix4x4, VectorProductAddsTheTranslationAndIgnoresTheFourthRow) {
    Matrix4x4 m = identity4();
    m.setTranslation(Vector(1, 2, 3));
    // With this row the fourth component would be 9 + 9 + 9 + 0 = 27, so a division by it would
    // show in the result.
    m.setFourthRow(9, 9, 9, 0);
    EXPECT_TRUE(vectorNear(m * Vector(1, 1, 1), Vector(2, 3, 4), 0));
    // The block-only product stays reachable.
    EXPECT_TRUE(vectorNear(Matrix3x3::multiply(m, Vector(1, 1, 1)), Vector(1, 1, 1), 0));
    // The type of the reference picks the product: seen as a Matrix3x3, the same object leaves its
    // translation out.
    EXPECT_TRUE(vectorNear(static_cast<const Matrix3x3&>(m) * Vector(1, 1, 1), Vector(1, 1, 1), 0));
}

TEST(Matrix4x4, ProductsComposeTransforms) {
    Matrix4x4 a = identity4(), b = identity4();
    a.setTranslation(Vector(1, 2, 3));
    b.setRotation(Quaternion(Vector(0, 0, 1), pi / 2));
    b.setTranslation(Vector(-5, 0, 1));
    const Matrix4x4 ab = a * b;
    EXPECT_EQ(ab.dimension, 4u);
    const Vector p(0.5, -2, 7);
    // The right factor acts first, so p goes through b and then a.
    EXPECT_TRUE(vectorNear(ab * p, a * (b * p), 1e-15));

    Matrix4x4 inPlace = a;
    inPlace *= b;
    // Zero tolerance: the in-place product has to agree exactly with a * b.
    EXPECT_TRUE(matrixNear(inPlace, ab, 0));

    // A 3 × 3 operand does not fit: the product through the base is empty and the
    // in-place product changes nothing.
    const Matrix3x3 three = Matrix3x3();
    EXPECT_EQ((a * three).dimension, 0u);
    Matrix4x4 unchanged = a;
    unchanged *= three;
    EXPECT_TRUE(matrixNear(unchanged, a, 0));
}

TEST(Matrix4x4, PerspectiveProjectionOverwritesEveryEntry) {
    // NaN and 7 betray an entry that is skipped; the identity betrays a setter that leaves the old
    // diagonal, since element 15 must become 0.
    const Matrix4x4 starts[] = {filledWith(nanValue), filledWith(7), identity4()};
    for (const Matrix4x4& start : starts) {
        Matrix4x4 m = start;
        m.setPerspectiveProjection(1, 2, 1, 100);
        for (unsigned k = 0; k < 16; ++k) {
            double expected = 0;
            // With f = 1, aspect 2, near 1 and far 100, element 0 is f / aspect = 0.5, element 10
            // is -(100 + 1) / (100 - 1) and element 14 is -2 · 100 · 1 / (100 - 1). The -1 in
            // element 11 makes the divisor equal to -z.
            switch (k) {
            case 0: expected = 0.5; break;
            case 5: expected = 1; break;
            case 10: expected = -101.0 / 99.0; break;
            case 11: expected = -1; break;
            case 14: expected = -200.0 / 99.0; break;
            }
            EXPECT_EQ(m.data[k], expected) << "element " << k << " after " << start.data[1];
        }
    }
}

TEST(Matrix4x4, PerspectiveProjectionMapsNearAndFarToTheDepthRange) {
    struct Case { const char* name; double f, aspect, n, d; };
    const Case cases[] = {
        {"unit", 1, 2, 1, 100},
        {"camera at 10 km", 2.5, 4.0 / 3.0, 1000, 357e3},
        {"camera far out", 0.8, 1, 3e6, 2.1e7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix4x4 m;
        m.setPerspectiveProjection(c.f, c.aspect, c.n, c.d);
        double clip[4];
        // The eye looks along -z, so the near plane lies at z = -n. For n = 1 and d = 100 the
        // depth is (101 - 200) / 99 / 1 = -1; at the far plane it is (10100 - 200) / 99 / 100 = 1.
        project(m, Vector(0, 0, -c.n), clip);
        EXPECT_NEAR(clip[2] / clip[3], -1, 1e-9);
        EXPECT_EQ(clip[3], c.n);
        project(m, Vector(0, 0, -c.d), clip);
        EXPECT_NEAR(clip[2] / clip[3], 1, 1e-9);
        // The vertical edge of the view at the near plane lands on the top of the viewport.
        project(m, Vector(c.aspect * c.n / c.f, c.n / c.f, -c.n), clip);
        // x is aspect · n / f, scaled by f / aspect to n and divided by the distance n, which
        // gives 1.
        EXPECT_NEAR(clip[0] / clip[3], 1, 1e-12);
        EXPECT_NEAR(clip[1] / clip[3], 1, 1e-12);
    }
}

TEST(Matrix4x4, InverseRotationTransposesOnlyTheBlock) {
    Matrix4x4 m;
    for (unsigned k = 0; k < 16; ++k)
        m.data[k] = k;
    Matrix4x4 inverted = m;
    // Returns the object itself, so calls can be chained.
    EXPECT_EQ(&inverted.invertRotation(), &inverted);
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j)
            EXPECT_EQ(inverted(i, j), m(j, i));
    // The translation stays as it was, so this alone does not invert a matrix that also moves
    // points.
    for (unsigned k : {3u, 7u, 11u, 12u, 13u, 14u, 15u})
        EXPECT_EQ(inverted.data[k], m.data[k]) << k;
}

TEST(Matrix4x4, RigidBodyInverse) {
    RandomGeometry random(5);
    for (int n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        const Matrix4x4 m = rigidBody(random.unitQuaternion(), random.vector(2e7));
        Matrix4x4 inverse = m;
        EXPECT_EQ(&inverse.invertRigidBodyTransformation(), &inverse);
        const Vector p = random.vector(2e7);
        // Near 2e7 neighbouring doubles are about 4e-9 apart, so 1e-7 allows some tens of rounding
        // steps.
        ASSERT_TRUE(vectorNear(inverse * (m * p), p, 1e-7));
        ASSERT_TRUE(vectorNear(inverse.getRow(3), Vector(0, 0, 0), 0));
        ASSERT_EQ(inverse(3, 3), 1.0);
        Matrix4x4 twice = inverse;
        twice.invertRigidBodyTransformation();
        // getRow gives the first three entries of a row, so this loop leaves out the fourth
        // column; the checks below cover it, the translation with a wider tolerance.
        for (unsigned i = 0; i < 4; ++i)
            ASSERT_TRUE(vectorNear(twice.getRow(i), m.getRow(i), 1e-15)) << "row " << i;
        ASSERT_EQ(twice(3, 3), 1.0);
        // Translations of Earth size, exact up to the last bits.
        ASSERT_TRUE(vectorNear(twice.getTranslation(), m.getTranslation(), 1e-7));
    }
    // The fourth row is carried along untouched, whatever it holds.
    Matrix4x4 odd = rigidBody(Quaternion(), Vector(1, 2, 3));
    odd.setFourthRow(5, 6, 7, 8);
    odd.invertRigidBodyTransformation();
    // Without a rotation the inverse translation is simply the negated one, which is exact.
    EXPECT_TRUE(vectorNear(odd.getTranslation(), Vector(-1, -2, -3), 0));
    EXPECT_TRUE(vectorNear(odd.getRow(3), Vector(5, 6, 7), 0));
    EXPECT_EQ(odd(3, 3), 8.0);
}

TEST(Matrix4x4, InvertedViewMatrixRowsAreTheTurnedAxes) {
    struct Case { const char* name; Quaternion q; Vector eye; Vector rows[3]; };
    const Case cases[] = {
        {"camera start", {-0.5, -0.5, -0.5, 0.5}, {3 * 6378137.0, 0, 0}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
        {"identity", {0, 0, 0, 1}, {0, 0, 10}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix4x4 view = rigidBody(c.q, c.eye);
        view.invertRigidBodyTransformation();
        // The rows are the eye's own axes in world coordinates: right, up and backward. At the
        // camera start the eye sits on the x axis, so backward is (1, 0, 0).
        for (unsigned i = 0; i < 3; ++i)
            EXPECT_TRUE(vectorNear(view.getRow(i), c.rows[i], 1e-16)) << "row " << i;
        // The eye lands on the origin of eye space and the world origin straight ahead.
        EXPECT_TRUE(vectorNear(view * c.eye, Vector(0, 0, 0), 1e-8));
        const Vector ahead = view * Vector(0, 0, 0);
        // Ahead means negative z, at the eye's distance from the origin: -19134411 for the camera
        // start.
        EXPECT_NEAR(ahead.z, -c.eye.norm(), 1e-8);
        EXPECT_NEAR(ahead.x, 0, 1e-8);
        EXPECT_NEAR(ahead.y, 0, 1e-8);
    }

    RandomGeometry random(9);
    const Vector axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        const Quaternion q = random.unitQuaternion();
        Matrix4x4 view = rigidBody(q, random.vector(1e7));
        view.invertRigidBodyTransformation();
        // Holds because the inverse of a rotation is its transpose, so the turned axes move from
        // the columns to the rows. The random eye position must not affect them.
        for (unsigned i = 0; i < 3; ++i)
            ASSERT_TRUE(vectorNear(view.getRow(i), q * axes[i], 1e-15)) << "row " << i;
    }
}
