#pragma once

#include "geometry/vector.h"
#include "scene/layer.h"
#include "scene/spherelines.h"

// Lines of latitude and longitude over the globe while the user has them switched on,
// closer together as the eye comes down. Only the part of the grid within the eye's
// horizon is made, again whenever the eye moves. GUI thread only.
class GraticuleLayer : public Layer {
public:
    GraticuleLayer(const wxString& name, Layer* parent, double radius);

    void render(TamsaGLCanvas* canvas) override;

    // Degrees between two lines at a height above the ground (metres).
    static double spacing(double height);
    // The grid's lines within the eye's view of a sphere of `radius`.
    static void build(SphereLines& lines, const Vector& eye, double radius);

    double radius;
    static const unsigned char colour[3];

private:
    SphereLines lines;
    Vector builtFor{0, 0, 0};  // the eye the lines were made for
};
