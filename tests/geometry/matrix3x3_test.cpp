/*
 * Checks rotation matrices built from a quaternion and from three angles, then row and column
 * access, transposition and the product with a vector, and last the same block operations on a
 * Matrix4x4. Expected values come from written-out tables or from a second route to the same
 * result, such as turning the vector by the quaternion directly. Elements lie column by column, so
 * data[3] is row 0, column 1.
 */
#include "geometry/matrix3x3.h"

#include <cmath>

#include <gtest/gtest.h>

#include "geometry/matrix4x4.h"
#include "geometry/quaternion.h"
#include "geometrytest.h"

namespace {
const double pi = 3.141592653589793;

Matrix3x3 rotation(const Quaternion& q) {
    Matrix3x3 m;
    m.setRotation(q);
    return m;
}

Matrix3x3 rotation(double alpha, double beta, double gamma) {
    Matrix3x3 m;
    m.setRotation(alpha, beta, gamma);
    return m;
}

// Takes its argument by value, so the in-place transpose works on a copy and the caller's matrix
// stays as it was.
Matrix3x3 transposed(Matrix3x3 m) {
    m.transpose();
    return m;
}

Matrix3x3 identity3() {
    Matrix3x3 m;
    m.setIdentity();
    return m;
}
}  // namespace

TEST(Matrix3x3, RotationOfAQuaternionFillsTheTable) {
    // q = (1, 2, 3, 4) / √30: every entry of the table differs from the others.
    const Quaternion q(1, 2, 3, 4);
    const Matrix3x3 m = rotation(q);
    // The squared length is 1 + 4 + 9 + 16 = 30. Row 0, column 1 is then 2·(2 + 12) / 30 = 14/15,
    // while its mirror entry is 2·(2 - 12) / 30 = -2/3, so a transposed result cannot pass.
    const double x = 1 / std::sqrt(30.0), y = 2 * x, z = 3 * x, w = 4 * x;
    const double rows[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
        {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
        {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)},
    };
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j)
            EXPECT_NEAR(m(i, j), rows[i][j], 1e-15) << "row " << i << " column " << j;
    EXPECT_EQ(q.w, 4.0);
    // Twice the quaternion must give the same matrix, since setRotation divides the length out.
    EXPECT_TRUE(matrixNear(rotation(Quaternion(2, 4, 6, 8)), m, 1e-15));
}

TEST(Matrix3x3, QuaternionAndAngleFormsTurnOppositeWays) {
    const double angles[] = {0.3, pi / 2, -1.2, 3.0};
    for (double alpha : angles) {
        SCOPED_TRACE(alpha);
        const Matrix3x3 fromQuaternion = rotation(Quaternion(Vector(0, 0, 1), alpha));
        const Matrix3x3 fromAngles = rotation(alpha, 0, 0);
        // The sign of the sine in row 0, column 1 tells the two senses of turning apart; for the
        // same angle one matrix is the transpose of the other.
        EXPECT_NEAR(fromQuaternion(0, 1), std::sin(alpha), 1e-15);
        EXPECT_NEAR(fromAngles(0, 1), -std::sin(alpha), 1e-15);
        EXPECT_TRUE(matrixNear(transposed(fromQuaternion), fromAngles, 1e-15));
    }
    // Zero tolerance, because the sine and cosine of 0 are exact and no rounding may creep in.
    EXPECT_TRUE(matrixNear(rotation(0, 0, 0), identity3(), 0));
    EXPECT_TRUE(matrixNear(rotation(Quaternion(0, 0, 0, 1)), identity3(), 0));
}

TEST(Matrix3x3, AngleFormIsRzRyRxOfRightHandTurns) {
    // Each single-axis turn in the right-hand sense.
    EXPECT_TRUE(vectorNear(rotation(pi / 2, 0, 0) * Vector(1, 0, 0), Vector(0, 1, 0), 1e-16));
    // The second angle turns about y and takes z to x; the third, below, turns about x and takes y
    // to z. The tolerance leaves room for cos(pi / 2), which is about 6e-17 in doubles.
    EXPECT_TRUE(vectorNear(rotation(0, pi / 2, 0) * Vector(0, 0, 1), Vector(1, 0, 0), 1e-16));
    EXPECT_TRUE(vectorNear(rotation(0, 0, pi / 2) * Vector(0, 1, 0), Vector(0, 0, 1), 1e-16));

    RandomGeometry random(3);
    for (int n = 0; n < 100; ++n) {
        SCOPED_TRACE(n);
        const double alpha = random.uniform(-pi, pi), beta = random.uniform(-pi, pi),
                     gamma = random.uniform(-pi, pi);
        // The rightmost factor acts on a vector first: gamma about x, then beta about y, then
        // alpha about z.
        const MatrixNxN composed = rotation(alpha, 0, 0) * rotation(0, beta, 0) * rotation(0, 0, gamma);
        ASSERT_TRUE(matrixNear(rotation(alpha, beta, gamma), composed, 1e-15));
    }
}

TEST(Matrix3x3, QuaternionRotationProperties) {
    RandomGeometry random(11);
    for (int n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        const Quaternion a = random.unitQuaternion(), b = random.unitQuaternion();
        const Matrix3x3 m = rotation(a);
        // Columns are the turned unit axes.
        ASSERT_TRUE(vectorNear(m.getCol(0), a * Vector(1, 0, 0), 1e-15));
        ASSERT_TRUE(vectorNear(m.getCol(1), a * Vector(0, 1, 0), 1e-15));
        ASSERT_TRUE(vectorNear(m.getCol(2), a * Vector(0, 0, 1), 1e-15));
        // Orthonormal: the transpose is the inverse.
        ASSERT_TRUE(matrixNear(transposed(m) * m, identity3(), 4e-15));
        // M(a ⊗ b) = M(b) · M(a).
        ASSERT_TRUE(matrixNear(rotation(a * b), rotation(b) * m, 4e-15));
    }
}

TEST(Matrix3x3, RowsColumnsAndTranspose) {
    Matrix3x3 m;
    for (unsigned k = 0; k < 9; ++k)
        m.data[k] = k + 1;  // rows (1, 4, 7), (2, 5, 8), (3, 6, 9)
    struct Case { const char* name; unsigned long index; Vector row, col; };
    // An index past the last row or column gives a zero vector instead of an error.
    const Case cases[] = {
        {"0", 0, {1, 4, 7}, {1, 2, 3}},
        {"1", 1, {2, 5, 8}, {4, 5, 6}},
        {"2", 2, {3, 6, 9}, {7, 8, 9}},
        {"3 is out of range", 3, {0, 0, 0}, {0, 0, 0}},
        {"far out of range", 1000000, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(vectorNear(m.getRow(c.index), c.row, 0));
        EXPECT_TRUE(vectorNear(m.getCol(c.index), c.col, 0));
    }
    const Matrix3x3 t = transposed(m);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_TRUE(vectorNear(t.getRow(i), m.getCol(i), 0)) << i;

    const Vector v(1, -1, 2);
    // Row 0 is (1, 4, 7), so the first component is 1 - 4 + 14 = 11. Small whole numbers are exact
    // in doubles, hence the zero tolerance.
    EXPECT_TRUE(vectorNear(m * v, Vector(1 - 4 + 14, 2 - 5 + 16, 3 - 6 + 18), 0));
    EXPECT_TRUE(vectorNear(Matrix3x3::multiply(m, v), m * v, 0));
}

TEST(Matrix3x3, BlockOperationsOnA4x4LeaveTheRestAlone) {
    Matrix4x4 m;
    // A distinct value in each element shows any stray write.
    for (unsigned k = 0; k < 16; ++k)
        m.data[k] = 100 + k;
    m.setRotation(Quaternion(Vector(1, 1, 0), 0.7));
    m.transpose();
    m.setRotation(0.1, 0.2, 0.3);
    // Elements 3, 7, 11 and 15 form the fourth row and 12 to 15 the fourth column. The block's
    // columns start at 0, 4 and 8 here, so a step of 3 between columns would hit the wrong
    // elements.
    const unsigned outside[] = {3, 7, 11, 12, 13, 14, 15};
    for (unsigned k : outside)
        EXPECT_EQ(m.data[k], 100.0 + k) << k;
    // The last setRotation replaces the whole block, so nothing of the two calls before it may
    // remain.
    EXPECT_TRUE(vectorNear(m.getRow(0), rotation(0.1, 0.2, 0.3).getRow(0), 0));
    // Index 3 is in range on a 4 × 4 matrix, and the vector holds the first three of the four
    // entries; 4 is the first index that gives zeros.
    EXPECT_TRUE(vectorNear(m.getRow(3), Vector(103, 107, 111), 0));
    EXPECT_TRUE(vectorNear(m.getCol(3), Vector(112, 113, 114), 0));
    EXPECT_TRUE(vectorNear(m.getRow(4), Vector(0, 0, 0), 0));
    // The block product through a Matrix3x3 ignores the translation column.
    const Matrix3x3& block = m;
    EXPECT_TRUE(vectorNear(block * Vector(1, 0, 0), m.getCol(0), 0));
    EXPECT_TRUE(vectorNear(Matrix3x3::multiply(m, Vector(1, 0, 0)), m.getCol(0), 0));
}
