#pragma once

#include "geometry/angle.h"

// A lens: a focal length and the diagonal of the image frame it refers to, in one
// unit of the caller's (the camera uses pixels). length / diagonal fixes the angle of
// view. A plain value.
class Focal {
public:
    explicit Focal(double value);               // length = diagonal = value
    Focal(double diagonal, double length);

    // Pinhole model: 2 · atan(size / (2 · length)) across a frame dimension `size`.
    Angle getAngleOfView(double size) const;
    double get24x36EquivalentLength() const;    // millimetres
    // Rescales the length to a new frame diagonal, keeping the diagonal angle of view.
    void update(double newDiagonal);

    double length;
    double diagonal;

    static constexpr double diagonal24x36 = 43.266615305567875;  // sqrt(24² + 36²) mm
};
