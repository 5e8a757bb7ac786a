/*
 * Keeps each result in radians and converts only where degrees enter or leave, so the arithmetic
 * needs no unit handling. Nothing wraps: 350° plus 20° reads back as about 370°, and a full turn
 * does not compare equal to zero. A NaN carries through the arithmetic until isNaN() is asked.
 */
#include "geometry/angle.h"

#include <cmath>
#include <limits>

namespace {
const double pi = 3.141592653589793;
// Absolute, not relative: once both angles are 1 radian or more, neighbouring doubles lie at least
// 2^-52 apart, so == accepts identical values only.
const double tolerance = std::numeric_limits<double>::epsilon();  // 2^-52
}  // namespace

Angle::Angle(double value, Unit unit)
    : radians(unit == DEGREES ? degreesToRadians(value) : value) {}

double Angle::degreesToRadians(double d) {
    return pi * d / 180.0;
}

double Angle::radiansToDegrees(double r) {
    return 180.0 * r / pi;
}

double Angle::getDegrees() const {
    return radiansToDegrees(radians);
}

void Angle::setDegrees(double d) {
    radians = degreesToRadians(d);
}

Angle Angle::abs(const Angle& a) {
    return Angle(std::fabs(a.radians), RADIANS);
}

bool Angle::isNaN(const Angle& a) {
    return std::isnan(a.radians);
}

bool Angle::isNaN() const {
    return std::isnan(radians);
}

bool Angle::operator==(const Angle& other) const {
    return std::fabs(radians - other.radians) < tolerance;
}

bool Angle::operator!=(const Angle& other) const {
    return std::fabs(radians - other.radians) > tolerance;
}

Angle Angle::operator+(const Angle& other) const {
    return Angle(radians + other.radians, RADIANS);
}

Angle Angle::operator-(const Angle& other) const {
    return Angle(radians - other.radians, RADIANS);
}

Angle& Angle::operator+=(const Angle& other) {
    radians += other.radians;
    return *this;
}

Angle& Angle::operator-=(const Angle& other) {
    radians -= other.radians;
    return *this;
}

Angle Angle::operator*(double s) const {
    return Angle(s * radians, RADIANS);
}

Angle Angle::operator/(double s) const {
    return Angle(radians / s, RADIANS);
}

Angle operator*(double s, const Angle& a) {
    return Angle(s * a.radians, Angle::RADIANS);
}

Angle operator/(double s, const Angle& a) {
    // With s = 2 and an angle of 6 rad this gives 3 rad.
    return Angle(a.radians / s, Angle::RADIANS);
}
