#include "geometry/viewport.h"

#include <cmath>

#include <wx/gdicmn.h>

Viewport::Viewport(int x, int y, int width, int height) : x(x), y(y), width(width), height(height) {}

Viewport::Viewport(const wxSize& size, int x, int y)
    : x(x), y(y), width(size.GetWidth()), height(size.GetHeight()) {}

double Viewport::getAspectRatio() const {
    return double(width) / double(height);
}

double Viewport::getDiagonal() const {
    // Squared as doubles: the squares of large int sides would overflow.
    const double w = width;
    const double h = height;
    return std::sqrt(w * w + h * h);
}
