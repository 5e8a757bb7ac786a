// The coastlines and borders for a view at the floor (10 km above the Strait of
// Gibraltar, as far as its horizon), from the finest data installed: prints
//   lines RESOLUTION POINTS cold MS warm MS
// cold: a new layer, whose files are opened and whose bins are read; warm: the same view
// once more, from the layer's kept bins. Medians of the runs given (default 7).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "scene/coastlinelayer.h"
#include "scene/world.h"

namespace {
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double millisecondsOf(CoastlineLayer& layer, const Vector& eye, size_t& points) {
    SphereLines coast, borders;
    const auto start = std::chrono::steady_clock::now();
    // The whole cap within the horizon: the most that a view from there can show.
    if (!layer.build(eye, SphereLines::visibleBox(eye, layer.radius), coast, borders)) {
        std::fprintf(stderr, "lines_bench: no coastline data in %s\n", layer.directory.c_str());
        std::exit(1);
    }
    const auto end = std::chrono::steady_clock::now();
    points = coast.pointCount() + borders.pointCount();
    return std::chrono::duration<double, std::milli>(end - start).count();
}
}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const double radius = 6371000, degree = 3.141592653589793 / 180;
    const double latitude = 36.0 * degree, longitude = -5.5 * degree, height = 10000;
    const Vector eye(std::cos(latitude) * std::cos(longitude) * (radius + height),
                     std::cos(latitude) * std::sin(longitude) * (radius + height),
                     std::sin(latitude) * (radius + height));
    std::vector<double> cold, warm;
    size_t points = 0;
    int resolution = -1;
    for (int run = 0; run < runs; ++run) {
        World world("Earth", radius);
        CoastlineLayer* layer =
            new CoastlineLayer("bench", &world, radius, CoastlineLayer::dataDirectory());
        world.children.push_back(layer);
        resolution = layer->resolutionFor(height);
        cold.push_back(millisecondsOf(*layer, eye, points));
        warm.push_back(millisecondsOf(*layer, eye, points));
    }
    std::printf("lines %c %zu cold %.3f ms warm %.3f ms\n",
                resolution < 0 ? '-' : CoastlineLayer::resolutions[size_t(resolution)], points,
                median(cold), median(warm));
    return 0;
}
