/*
 * Fills, transposes and applies the upper-left 3 × 3 block, indexed as (row, column). The writers
 * leave entries outside the block alone, so a 4 × 4 matrix can set its rotation without losing its
 * translation. On an emptied matrix they do nothing, and the readers return a default vector.
 */
#include "geometry/matrix3x3.h"

#include <cmath>
#include <utility>

#include "geometry/quaternion.h"

void Matrix3x3::setRotation(const Quaternion& q) {
    if (!hasBlock())
        return;
    // The formulas below give a rotation only for a unit quaternion, hence the normalised copy.
    Quaternion n = q;
    n.normalize();
    const double x = n.x, y = n.y, z = n.z, w = n.w;
    MatrixNxN& m = *this;
    // A quarter turn about z has z = w ≈ 0.7071, so m(0, 1) is 1 and m(1, 0) is -1: the x axis
    // goes to -y.
    m(0, 0) = 1.0 - 2.0 * (y * y + z * z);
    m(0, 1) = 2.0 * (x * y + w * z);
    m(0, 2) = 2.0 * (x * z - w * y);
    m(1, 0) = 2.0 * (x * y - w * z);
    m(1, 1) = 1.0 - 2.0 * (x * x + z * z);
    m(1, 2) = 2.0 * (y * z + w * x);
    m(2, 0) = 2.0 * (x * z + w * y);
    m(2, 1) = 2.0 * (y * z - w * x);
    m(2, 2) = 1.0 - 2.0 * (x * x + y * y);
}

void Matrix3x3::setRotation(double alpha, double beta, double gamma) {
    if (!hasBlock())
        return;
    const double sa = std::sin(alpha), ca = std::cos(alpha);
    const double sb = std::sin(beta), cb = std::cos(beta);
    const double sg = std::sin(gamma), cg = std::cos(gamma);
    MatrixNxN& m = *this;
    // With alpha at 90° and the other angles 0, m(1, 0) is 1: the x axis goes to +y.
    m(0, 0) = ca * cb;
    m(0, 1) = ca * sb * sg - sa * cg;
    m(0, 2) = ca * sb * cg + sa * sg;
    m(1, 0) = sa * cb;
    m(1, 1) = sa * sb * sg + ca * cg;
    m(1, 2) = sa * sb * cg - ca * sg;
    m(2, 0) = -sb;
    m(2, 1) = cb * sg;
    m(2, 2) = cb * cg;
}

Vector Matrix3x3::getRow(unsigned long i) const {
    if (i >= dimension || !hasBlock())
        return Vector();
    return Vector((*this)(i, 0), (*this)(i, 1), (*this)(i, 2));
}

Vector Matrix3x3::getCol(unsigned long j) const {
    // The bound is dimension, not 3: column 3 of a 4 × 4 matrix passes and yields its translation.
    if (j >= dimension || !hasBlock())
        return Vector();
    return Vector((*this)(0, j), (*this)(1, j), (*this)(2, j));
}

void Matrix3x3::transpose() {
    if (!hasBlock())
        return;
    MatrixNxN& m = *this;
    std::swap(m(0, 1), m(1, 0));
    std::swap(m(0, 2), m(2, 0));
    std::swap(m(1, 2), m(2, 1));
}

Vector Matrix3x3::operator*(const Vector& v) const {
    if (!hasBlock())
        return Vector();
    const MatrixNxN& m = *this;
    return Vector(m(0, 0) * v.x + m(0, 1) * v.y + m(0, 2) * v.z,
                  m(1, 0) * v.x + m(1, 1) * v.y + m(1, 2) * v.z,
                  m(2, 0) * v.x + m(2, 1) * v.y + m(2, 2) * v.z);
}

Vector Matrix3x3::multiply(const Matrix3x3& m, const Vector& v) {
    return m * v;
}
