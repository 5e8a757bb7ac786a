#include "geometry/quaternion.h"

#include <cmath>

#include "geometry/matrix3x3.h"

Quaternion::Quaternion(const Vector& axis, double angle) : Quaternion() {
    set(axis, angle);
}

void Quaternion::set(const Vector& axis, double angle) {
    const double n = axis.norm();
    if (n < 1e-10) {
        *this = Quaternion();
        return;
    }
    const double h = angle * 0.5;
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
    const double n = norm();
    x /= n;
    y /= n;
    z /= n;
    w /= n;
}

Quaternion Quaternion::normalized() const {
    return *this / norm();
}
