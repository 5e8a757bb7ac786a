#include "scene/graticulelayer.h"

#include <cmath>

#include "view/camera.h"
#include "view/tamsaglcanvas.h"

const unsigned char GraticuleLayer::colour[3] = {200, 200, 200};

GraticuleLayer::GraticuleLayer(const wxString& name, Layer* parent, double radius)
    : Layer(name, parent), radius(radius) {
    initialized.store(true, std::memory_order_release);
}

double GraticuleLayer::spacing(double height) {
    // About three to ten lines across the view at each height, for the canvas's lens.
    if (height > 6e6)
        return 30;
    if (height > 2e6)
        return 10;
    if (height > 6e5)
        return 5;
    return 1;
}

void GraticuleLayer::build(SphereLines& lines, const SphereLines::Box& box, double step,
                           double radius) {
    lines.clear();
    // Fine enough that a chord stays within a metre or so of the sphere near the ground,
    // and a few hundred points per line far out.
    const double sample = std::max(box.capRadius / 60, 0.005);
    auto along = [](double from, double to, double by) {
        return std::max(1, int(std::ceil((to - from) / by)));
    };
    const int meridianSamples = along(box.south, box.north, sample);
    for (double longitude = std::ceil(box.west / step) * step; longitude < box.east + 1e-9 &&
                                                                longitude < box.west + 360 - 1e-9;
         longitude += step) {
        lines.beginStrip();
        for (int i = 0; i <= meridianSamples; ++i)
            lines.add(box.south + (box.north - box.south) * i / meridianSamples, longitude, radius);
    }
    const int parallelSamples = along(box.west, box.east, sample);
    for (double latitude = std::ceil(box.south / step) * step; latitude < box.north + 1e-9;
         latitude += step) {
        if (std::abs(latitude) > 90 - 1e-9)
            continue;
        lines.beginStrip();
        for (int i = 0; i <= parallelSamples; ++i)
            lines.add(latitude, box.west + (box.east - box.west) * i / parallelSamples, radius);
    }
    lines.beginStrip();  // drops a last strip that got fewer than two points
}

void GraticuleLayer::render(TamsaGLCanvas* canvas) {
    if (!canvas->toggles.graticule)
        return;
    const Camera& camera = *canvas->camera;
    const SphereLines::Box box = SphereLines::viewBox(camera, radius);
    const double step = spacing(camera.position.norm() - radius);
    if (step != builtStep || box.south != builtFor.south || box.north != builtFor.north ||
        box.west != builtFor.west || box.east != builtFor.east ||
        box.capRadius != builtFor.capRadius) {
        build(lines, box, step, radius);
        builtFor = box;
        builtStep = step;
    }
    lines.draw(canvas, colour, 1, radius);
}
