// MipChain: the box-filtered levels below a picture, built on the CPU off the GUI thread,
// in milliseconds: the whole-world picture's 2048 x 1024 (the start-up one of the tests and
// of the figures above) and a 256 x 256 tile, both RGBA as the decoder gives them.
#include <vector>

#include <benchmark/benchmark.h>

#include "image/mipchain.h"

namespace {
void build(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    // Content does not change the work; varied, so that nothing is cheaper than a picture.
    std::vector<unsigned char> base(size_t(width) * height * 4);
    for (size_t i = 0; i < base.size(); ++i)
        base[i] = (unsigned char)(i * 2654435761u >> 24);
    for (auto _ : state) {
        MipChain chain(base.data(), width, height, 4);
        if (!chain.complete()) {
            state.SkipWithError("no memory for the chain");
            return;
        }
        benchmark::DoNotOptimize(chain.pixels(1));
    }
}
BENCHMARK(build)->Name("mipchain")->Args({2048, 1024})->Args({256, 256})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
