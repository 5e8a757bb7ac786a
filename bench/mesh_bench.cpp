// ImageLayer::createMesh (the 32 x 32 whole-globe grid with calculateNormals) and
// TilePatch::build (one tile's patch, a worker's share of a tile) in microseconds. The
// frame normally allocates the normal scratch arrays; here the benchmark does, with the
// same sizes.
#include <benchmark/benchmark.h>
#include <wx/init.h>

#include "geometry/angle.h"
#include "scene/imagelayer.h"
#include "scene/tilepatch.h"
#include "scene/vertextable.h"
#include "scene/world.h"

namespace {
const double pi = 3.14159265358979323846;

void createMesh(benchmark::State& state) {
    World world("Earth", 6378137);
    ImageLayer layer("bench", &world, "none.jpg", "http://127.0.0.1:1/public/", "/nonexistent/",
                     Angle(-pi / 2, Angle::RADIANS), Angle(pi / 2, Angle::RADIANS),
                     Angle(-pi, Angle::RADIANS), Angle(pi, Angle::RADIANS), world.radius);
    for (auto _ : state) {
        layer.createMesh();
        benchmark::DoNotOptimize(layer.vertexTable);
    }
}
BENCHMARK(createMesh)->Name("mesh/createMesh/32x32")->Unit(benchmark::kMicrosecond)->UseRealTime();

void tilePatch(benchmark::State& state) {
    // A tile of level 3 of WorldCRS84Quad.
    const TilePatch::Box box{0, pi / 8, pi / 4, 3 * pi / 8};
    for (auto _ : state) {
        VertexTable* table = TilePatch::build(box, TilePatch::Window{0, 0, 1, 1}, 6378137);
        benchmark::DoNotOptimize(table->positions);
        delete table;
    }
}
BENCHMARK(tilePatch)->Name("mesh/TilePatch/17x17")->Unit(benchmark::kMicrosecond)->UseRealTime();
}  // namespace

int main(int argc, char** argv) {
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 2;
    ImageLayer::coeffs = new unsigned char[ImageLayer::scratchSize];
    ImageLayer::normals = new Vector[ImageLayer::scratchSize];
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete[] ImageLayer::coeffs;
    delete[] ImageLayer::normals;
    return 0;
}
