/*
 * Derives its results from ratios of lengths, so the caller's unit cancels out.
 */
#include "geometry/focal.h"

#include <cmath>

Focal::Focal(double value) : length(value), diagonal(value) {}

Focal::Focal(double diagonal, double length) : length(length), diagonal(diagonal) {}

Angle Focal::getAngleOfView(double size) const {
    return Angle(2.0 * std::atan(size / (2.0 * length)), Angle::RADIANS);
}

double Focal::get24x36EquivalentLength() const {
    return (length / diagonal) * diagonal24x36;
}

void Focal::update(double newDiagonal) {
    // Needs the old diagonal, so it comes first: going from 1000 to 2000 turns a length of 800
    // into 1600.
    length = (newDiagonal / diagonal) * length;
    diagonal = newDiagonal;
}
