#pragma once

#include "geometry/vector.h"

// An orientation or a turn (x, y, z, w) with the scalar last; the identity is
// (0, 0, 0, 1). Not kept at unit length: turning a vector normalises a copy.
// q * v turns v by -angle in the right-hand sense, and (a * b) * v == b * (a * v):
// the camera's orbiting and view matrix rely on both. A plain value.
class Quaternion {
public:
    Quaternion() : x(0.0), y(0.0), z(0.0), w(1.0) {}
    Quaternion(double x, double y, double z, double w) : x(x), y(y), z(z), w(w) {}
    Quaternion(const Vector& axis, double angle);

    // The shortest turn that takes the direction of `from` to that of `to`:
    // turnTaking(from, to) * from points along `to`. Opposite directions turn by pi about
    // an axis square to them; a zero vector gives the identity.
    static Quaternion turnTaking(const Vector& from, const Vector& to);

    // The turn by angle (radians) about axis, of any length; an axis shorter than
    // 1e-10 gives the identity.
    void set(const Vector& axis, double angle);

    Quaternion& operator+=(const Quaternion& other);
    Quaternion operator+(const Quaternion& other) const;
    Quaternion operator-(const Quaternion& other) const;
    Quaternion operator-() const { return Quaternion(-x, -y, -z, w); }  // the conjugate
    Quaternion operator*(const Quaternion& b) const;   // Hamilton product this ⊗ b
    Quaternion& operator*=(const Quaternion& b);
    Quaternion operator*(double s) const;
    Quaternion operator/(double s) const;              // times 1 / s
    Vector operator*(const Vector& v) const;           // M(q) · v, see Matrix3x3::setRotation

    double squaredNorm() const;
    double norm() const;
    void normalize();
    Quaternion normalized() const;

    double x;
    double y;
    double z;
    double w;
};
