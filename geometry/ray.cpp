#include "geometry/ray.h"

#include <cmath>

Ray::Ray(const Vector& origin, const Vector& direction)
    : origin(origin), direction(direction.normalized()) {}

bool Ray::hits(double radius) const {
    const double b = origin * direction;
    const double c = origin.sqNorm() - radius * radius;
    return c <= 0 || (b < 0 && b * b >= c);
}

Vector Ray::grip(double radius) const {
    // |origin + t direction|² = radius², with direction of unit length.
    const double b = origin * direction;
    const double distance2 = origin.sqNorm();
    const double c = distance2 - radius * radius;
    const double discriminant = b * b - c;
    if (c <= 0)
        return origin + direction * (-b + std::sqrt(discriminant));
    if (b < 0 && discriminant >= 0)
        return origin + direction * (-b - std::sqrt(discriminant));

    // The outline is the circle where the tangents from the origin touch the sphere: it
    // lies around origin · k, k = radius² / distance², with radius radius · sqrt(1 - k).
    // Its point nearest the ray lies on the side that the ray leans to, away from the
    // line through the origin and the centre.
    const double k = radius * radius / distance2;
    Vector side = direction - origin * (b / distance2);
    if (side.sqNorm() < 1e-24) {
        // Straight away from the centre: every point of the outline is as near.
        side = std::fabs(origin.x) < std::fabs(origin.y) ? origin / Vector(1, 0, 0)
                                                         : origin / Vector(0, 1, 0);
    }
    return origin * k + side.normalized() * (radius * std::sqrt(1 - k));
}
