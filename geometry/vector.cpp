/*
 * Does the arithmetic of three-component vectors and converts between Cartesian and spherical
 * triples. With a vector on the right, * is the dot product and / the cross product; with a number
 * both scale, so the operand's type picks the meaning. Norms and normalising rest on the squared
 * length, and the conversions share the order radius, latitude, longitude.
 */
#include "geometry/vector.h"

#include <cmath>

#include "geometry/angle.h"

Vector::Vector(const Vector& from, const Vector& to)
    : x(to.x - from.x), y(to.y - from.y), z(to.z - from.z) {}

// Widened before subtracting, so that the difference is not rounded to float.
Vector::Vector(const float* from, const float* to)
    : x(double(to[0]) - double(from[0])),
      y(double(to[1]) - double(from[1])),
      z(double(to[2]) - double(from[2])) {}

Vector Vector::operator+(const Vector& other) const {
    return Vector(x + other.x, y + other.y, z + other.z);
}

Vector Vector::operator-(const Vector& other) const {
    return Vector(x - other.x, y - other.y, z - other.z);
}

Vector& Vector::operator+=(const Vector& other) {
    x += other.x;
    y += other.y;
    z += other.z;
    return *this;
}

Vector& Vector::operator-=(const Vector& other) {
    x -= other.x;
    y -= other.y;
    z -= other.z;
    return *this;
}

Vector Vector::operator*(double s) const {
    return Vector(s * x, s * y, s * z);
}

Vector Vector::operator/(double s) const {
    return Vector(x / s, y / s, z / s);
}

Vector& Vector::operator*=(double s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
}

Vector& Vector::operator/=(double s) {
    const double r = 1.0 / s;
    x *= r;
    y *= r;
    z *= r;
    return *this;
}

double Vector::operator*(const Vector& other) const {
    return x * other.x + y * other.y + z * other.z;
}

// The order counts: +x / +y is +z, but +y / +x is -z.
Vector Vector::operator/(const Vector& other) const {
    return Vector(y * other.z - z * other.y,
                  z * other.x - x * other.z,
                  x * other.y - y * other.x);
}

// Selects the field by name: indexing past &x would step outside the object.
double Vector::operator[](unsigned i) const {
    return i == 0 ? x : (i == 1 ? y : z);
}

double& Vector::operator[](unsigned i) {
    return i == 0 ? x : (i == 1 ? y : z);
}

double Vector::sqNorm() const {
    return x * x + y * y + z * z;
}

double Vector::norm() const {
    return std::sqrt(sqNorm());
}

void Vector::normalize() {
    *this /= norm();
}

// Needs a nonzero vector: 0 / 0 would make every component NaN.
Vector Vector::normalized() const {
    return *this / norm();
}

Vector Vector::cartesianToSpherical() const {
    const double r = norm();
    // Latitude lies within -pi/2 to pi/2 and longitude within -pi to pi: (0, 2, 0) becomes (2, 0,
    // pi/2). Needs r > 0.
    return Vector(r, std::asin(z / r), std::atan2(y, x));
}

Vector Vector::sphericalToCartesian() const {
    // h is the distance from the pole axis: radius 2 at latitude pi/6 gives h = 1.732 and height
    // 1.
    const double h = x * std::cos(y);
    return Vector(h * std::cos(z), h * std::sin(z), x * std::sin(y));
}

Vector Vector::sphericalToCartesian(double radius, const Angle& latitude, const Angle& longitude) {
    return Vector(radius, latitude.radians, longitude.radians).sphericalToCartesian();
}
