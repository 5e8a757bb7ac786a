#pragma once

#include "geometry/matrixnxn.h"
#include "geometry/vector.h"

class Quaternion;

// Operations on the upper-left 3 × 3 block of a matrix: the whole matrix here, the
// rotation block of a Matrix4x4. A plain value with its own storage.
class Matrix3x3 : public MatrixNxN {
public:
    Matrix3x3() : MatrixNxN(3) {}

    // Fills the block with M(q) of the normalised q: the transpose of the matrix that
    // turns by q in the right-hand sense. So M(q) · v turns v by -angle, and
    // M(a ⊗ b) = M(b) · M(a). q is not changed.
    void setRotation(const Quaternion& q);
    // Fills the block with Rz(alpha) · Ry(beta) · Rx(gamma), right-hand rotations:
    // the opposite sense of the quaternion form.
    void setRotation(double alpha, double beta, double gamma);

    // Zero vector when the index is at or beyond dimension.
    Vector getRow(unsigned long i) const;
    Vector getCol(unsigned long j) const;

    void transpose();

    using MatrixNxN::operator*;
    Vector operator*(const Vector& v) const;   // block × v
    static Vector multiply(const Matrix3x3& m, const Vector& v);

protected:
    explicit Matrix3x3(unsigned long dimension) : MatrixNxN(dimension) {}

    // A matrix emptied by assignment has no block; the block operations skip it.
    bool hasBlock() const { return dimension >= 3; }
};
