/*
 * Builds rigid and projection transforms on top of the inherited 3 × 3 block operations, adding
 * the translation column and the fourth row. Applying one to a vector runs the block product first
 * and then adds the translation; the fourth row plays no part there.
 */
#include "geometry/matrix4x4.h"

void Matrix4x4::setTranslation(const Vector& t) {
    if (!hasTranslation())
        return;
    (*this)(0, 3) = t.x;
    (*this)(1, 3) = t.y;
    (*this)(2, 3) = t.z;
}

Vector Matrix4x4::getTranslation() const {
    return getCol(3);
}

void Matrix4x4::setFourthRow(double a, double b, double c, double d) {
    if (!hasTranslation())
        return;
    (*this)(3, 0) = a;
    (*this)(3, 1) = b;
    (*this)(3, 2) = c;
    (*this)(3, 3) = d;
}

void Matrix4x4::setRigidBodyTransformation(const Quaternion& q, const Vector& t) {
    setRotation(q);
    setTranslation(t);
    setFourthRow(0.0, 0.0, 0.0, 1.0);
}

void Matrix4x4::setRigidBodyTransformation(double alpha, double beta, double gamma, const Vector& t) {
    setRotation(alpha, beta, gamma);
    setTranslation(t);
    setFourthRow(0.0, 0.0, 0.0, 1.0);
}

void Matrix4x4::setPerspectiveProjection(double f, double aspect, double nearDistance, double farDistance) {
    if (!hasTranslation())
        return;
    const double n = nearDistance;
    const double d = farDistance;
    // Comes before the writes, which set just the five entries that are not zero in a projection.
    // With n = 1 and d = 3 the third row holds -2 and -3, so z = -1 lands at depth -1 and z = -3
    // at 3 / 3 = 1. Equal distances would divide by zero.
    setNull();
    (*this)(0, 0) = f / aspect;
    (*this)(1, 1) = f;
    (*this)(2, 2) = (n + d) / (n - d);
    (*this)(2, 3) = 2.0 * n * d / (n - d);
    (*this)(3, 2) = -1.0;
}

Matrix4x4 Matrix4x4::operator*(const Matrix4x4& other) const {
    Matrix4x4 result;
    // The general product is a MatrixNxN, so it is assigned to the base part of the result.
    static_cast<MatrixNxN&>(result) = MatrixNxN::operator*(other);
    return result;
}

Vector Matrix4x4::operator*(const Vector& v) const {
    return Matrix3x3::operator*(v) + getTranslation();
}

Matrix4x4& Matrix4x4::operator*=(const Matrix4x4& other) {
    MatrixNxN::operator*=(other);
    return *this;
}

Matrix4x4& Matrix4x4::invertRotation() {
    transpose();
    return *this;
}

Matrix4x4& Matrix4x4::invertRigidBodyTransformation() {
    const Vector t = getTranslation();
    invertRotation();
    // The block is already transposed here. The qualified call matters: this class's own product
    // would add the old translation, which is still in place.
    setTranslation(Matrix3x3::operator*(-t));
    return *this;
}
