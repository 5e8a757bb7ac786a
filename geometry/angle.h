#pragma once

// An angle held in radians, never reduced to a range. Degrees appear only at
// construction, in getDegrees() and in setDegrees(). A plain value: copy it freely;
// each value belongs to whoever holds it.
class Angle {
public:
    // The fixed underlying type keeps a unit value other than 0 or 1 well defined;
    // such a value is read as RADIANS.
    enum Unit : int { RADIANS = 0, DEGREES = 1 };

    Angle() : radians(0.0) {}
    Angle(double value, Unit unit);

    static double degreesToRadians(double d);
    static double radiansToDegrees(double r);

    double getDegrees() const;
    void setDegrees(double d);

    static Angle abs(const Angle& a);
    static bool isNaN(const Angle& a);
    bool isNaN() const;

    // Tolerant within 2^-52. A NaN is neither equal nor unequal to anything, and an
    // angle exactly 2^-52 away is neither too, so != is not the negation of ==.
    bool operator==(const Angle& other) const;
    bool operator!=(const Angle& other) const;
    bool operator<(const Angle& other) const { return radians < other.radians; }
    bool operator>(const Angle& other) const { return radians > other.radians; }

    Angle operator+(const Angle& other) const;
    Angle operator-(const Angle& other) const;
    Angle& operator+=(const Angle& other);
    Angle& operator-=(const Angle& other);
    Angle operator*(double s) const;
    Angle operator/(double s) const;

    double radians;
};

Angle operator*(double s, const Angle& a);
// Divides the angle by the number (s / a == a / s), not the number by the angle;
// callers write the scale factor first.
Angle operator/(double s, const Angle& a);
