/*
 * Builds turns from an axis and an angle, or from two directions, and combines them. Setting from
 * an axis scales it so that the result has unit length; sums, differences and scaling need not
 * keep that length. A vector is turned through a rotation matrix built afresh for each call.
 */
#include "geometry/quaternion.h"

#include <cmath>

#include "geometry/matrix3x3.h"

Quaternion::Quaternion(const Vector& axis, double angle) : Quaternion() {
    set(axis, angle);
}

Quaternion Quaternion::turnTaking(const Vector& from, const Vector& to) {
    if (from.sqNorm() == 0 || to.sqNorm() == 0)
        return Quaternion();
    const Vector a = from.normalized();
    const Vector b = to.normalized();
    // The cross product of unit vectors is square to both and has the sine of their angle as its
    // length. From +x to +y it is (0, 0, 1), with sine 1 and cosine 0, so the angle passed on is
    // -pi/2.
    Vector axis = a / b;
    const double sine = axis.norm();
    const double cosine = a * b;
    if (sine < 1e-12) {
        if (cosine > 0)
            return Quaternion();
        // Any axis square to both will do: the one from the smaller of a's components.
        axis = std::fabs(a.x) < std::fabs(a.y) ? a / Vector(1, 0, 0) : a / Vector(0, 1, 0);
    }
    // q * v turns v by minus the angle in the right-hand sense about the axis.
    return Quaternion(axis, -std::atan2(sine, cosine));
}

void Quaternion::set(const Vector& axis, double angle) {
    const double n = axis.norm();
    if (n < 1e-10) {
        *this = Quaternion();
        return;
    }
    const double h = angle * 0.5;
    // Dividing by n spares the caller a unit axis: (0, 0, 2) with angle pi/2 gives k = 0.7071 / 2
    // and so z = w = 0.7071.
    const double k = std::sin(h) / n;
    x = k * axis.x;
    y = k * axis.y;
    z = k * axis.z;
    w = std::cos(h);
}

Quaternion& Quaternion::operator+=(const Quaternion& other) {
    x += other.x;
    y += other.y;
    z += other.z;
    w += other.w;
    return *this;
}

Quaternion Quaternion::operator+(const Quaternion& other) const {
    return Quaternion(x + other.x, y + other.y, z + other.z, w + other.w);
}

// Not the same as adding -other: unary minus is the conjugate and keeps w, while this subtracts w
// too.
Quaternion Quaternion::operator-(const Quaternion& other) const {
    return Quaternion(x - other.x, y - other.y, z - other.z, w - other.w);
}

Quaternion Quaternion::operator*(const Quaternion& b) const {
    return Quaternion(w * b.x + x * b.w + y * b.z - z * b.y,
                      w * b.y + y * b.w + z * b.x - x * b.z,
                      w * b.z + z * b.w + x * b.y - y * b.x,
                      w * b.w - x * b.x - y * b.y - z * b.z);
}

Quaternion& Quaternion::operator*=(const Quaternion& b) {
    *this = *this * b;
    return *this;
}

Quaternion Quaternion::operator*(double s) const {
    return Quaternion(s * x, s * y, s * z, s * w);
}

Quaternion Quaternion::operator/(double s) const {
    return *this * (1.0 / s);
}

Vector Quaternion::operator*(const Vector& v) const {
    Matrix3x3 m;
    m.setRotation(*this);
    return m * v;
}

double Quaternion::squaredNorm() const {
    return x * x + y * y + z * z + w * w;
}

double Quaternion::norm() const {
    return std::sqrt(squaredNorm());
}

void Quaternion::normalize() {
    // Needs a nonzero quaternion, since 0 / 0 gives NaN.
    const double n = norm();
    x /= n;
    y /= n;
    z /= n;
    w /= n;
}

Quaternion Quaternion::normalized() const {
    return *this / norm();
}
