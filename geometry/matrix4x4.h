#pragma once

#include "geometry/matrix3x3.h"

// A homogeneous transform for OpenGL: rotation block, translation column (array
// elements 12, 13, 14) and fourth row. The camera loads `data` unchanged as its
// projection and model-view matrices. A plain value with its own storage.
class Matrix4x4 : public Matrix3x3 {
public:
    Matrix4x4() : Matrix3x3(4) {}

    void setTranslation(const Vector& t);
    Vector getTranslation() const;
    void setFourthRow(double a, double b, double c, double d);

    // [M(q), t; 0, 0, 0, 1]: maps p to M(q) · p + t. All sixteen entries are set.
    void setRigidBodyTransformation(const Quaternion& q, const Vector& t);
    void setRigidBodyTransformation(double alpha, double beta, double gamma, const Vector& t);
    // f is the cotangent of half the vertical angle of view, aspect width / height.
    void setPerspectiveProjection(double f, double aspect, double nearDistance, double farDistance);

    // The inherited products stay visible: the matrix product of MatrixNxN, and the
    // block-only Vector product through Matrix3x3::multiply (or a Matrix3x3 reference),
    // since the Vector product below, which adds the translation, hides it here.
    using Matrix3x3::operator*;
    Matrix4x4 operator*(const Matrix4x4& other) const;
    Vector operator*(const Vector& v) const;   // block · v + translation; no division by w
    using MatrixNxN::operator*=;
    Matrix4x4& operator*=(const Matrix4x4& other);

    Matrix4x4& invertRotation();
    // [B, t] becomes [Bᵀ, -Bᵀ · t]: the exact inverse for an orthonormal block, which
    // is not checked. The fourth row stays.
    Matrix4x4& invertRigidBodyTransformation();

private:
    bool hasTranslation() const { return dimension >= 4; }
};
