#pragma once

#include "geometry/vector.h"

// A half-line from `origin` along `direction` (kept at unit length), in world
// coordinates. A plain value.
class Ray {
public:
    // The direction is normalised; it must not be the zero vector.
    Ray(const Vector& origin, const Vector& direction);

    // The point of the sphere of this radius about (0, 0, 0) that the ray takes hold of:
    // its first hit in front of the origin; where it passes the sphere by (or meets it
    // only behind the origin), the point of the sphere's outline, as seen from the
    // origin, that lies nearest the ray. The point moves continuously with the ray, so
    // that a drag across the outline does not jump. The origin should lie outside the
    // sphere; from inside, the point where the ray leaves it.
    Vector grip(double radius) const;

    // Whether the ray meets the sphere in front of its origin.
    bool hits(double radius) const;

    Vector origin;
    Vector direction;
};
