#pragma once

#include "geometry/vector.h"
#include "scene/layer.h"
#include "scene/spherelines.h"

// Lines of latitude and longitude over the globe while the user has them switched on,
// closer together as the eye comes down. Only the part of the grid that the window shows
// is made, again whenever that changes. GUI thread only.
class GraticuleLayer : public Layer {
public:
    GraticuleLayer(const wxString& name, Layer* parent, double radius);

    void render(TamsaGLCanvas* canvas) override;

    // Degrees between two lines at a height above the ground (metres).
    static double spacing(double height);
    // The grid's lines `step` degrees apart within a box of a sphere of `radius`.
    static void build(SphereLines& lines, const SphereLines::Box& box, double step, double radius);

    double radius;
    static const unsigned char colour[3];

private:
    SphereLines lines;
    SphereLines::Box builtFor{0, 0, 0, 0, 0};  // the box the lines were made for
    double builtStep = 0;
};
