#pragma once

class Angle;

// Three doubles: a Cartesian point or direction, or a spherical triple (radius,
// latitude, longitude in radians) in x, y, z. The value does not record which; the
// operation that fills it decides. Geographic frame: z is the pole axis, longitude 0
// lies on +x and longitude +90 degrees on +y. A plain value.
class Vector {
public:
    Vector() : x(0.0), y(0.0), z(0.0) {}
    Vector(double x, double y, double z) : x(x), y(y), z(z) {}
    // The vector leading from the first point to the second.
    Vector(const Vector& from, const Vector& to);
    Vector(const float* from, const float* to);

    Vector operator-() const { return Vector(-x, -y, -z); }
    Vector operator+(const Vector& other) const;
    Vector operator-(const Vector& other) const;
    Vector& operator+=(const Vector& other);
    Vector& operator-=(const Vector& other);
    Vector operator*(double s) const;
    Vector operator/(double s) const;   // three divisions
    Vector& operator*=(double s);
    Vector& operator/=(double s);       // one division, then a multiplication by 1 / s

    double operator*(const Vector& other) const;  // dot product
    Vector operator/(const Vector& other) const;  // cross product this × other

    // i is 0, 1 or 2; callers respect that and nothing checks it.
    double operator[](unsigned i) const;
    double& operator[](unsigned i);

    double sqNorm() const;
    double norm() const;
    void normalize();
    Vector normalized() const;

    Vector cartesianToSpherical() const;
    Vector sphericalToCartesian() const;
    static Vector sphericalToCartesian(double radius, const Angle& latitude, const Angle& longitude);

    double x;
    double y;
    double z;
};

// Two doubles; as a texture coordinate x is s (horizontal) and y is t (vertical).
class Vector2 {
public:
    Vector2() : x(0.0), y(0.0) {}
    Vector2(double x, double y) : x(x), y(y) {}

    double x;
    double y;
};
