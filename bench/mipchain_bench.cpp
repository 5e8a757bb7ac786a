// MipChain: the box-filtered levels below a picture, built on the CPU off the GUI thread,
// in milliseconds: the whole-world picture's 2048 x 1024 (the start-up one of the tests and
// of the figures above), the big start-up pictures of 8192 x 4096 and 16384 x 8192 (skipped
// when their 512 MiB base cannot be had) and a 256 x 256 tile, all RGBA as the decoder gives
// them. MipStream: the same levels made from a picture arriving in bands of 64 rows (one
// band buffer pushed for every band, as a decode into a reused buffer gives them), with the
// most memory it held.
#include <algorithm>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "image/mipchain.h"
#include "image/mipstream.h"

namespace {
// Content does not change the work; varied, so that nothing is cheaper than a picture.
void fill(std::vector<unsigned char>& pixels) {
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (unsigned char)(i * 2654435761u >> 24);
}

void build(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    std::vector<unsigned char> base;
    try {
        base.resize(size_t(width) * height * 4);
    } catch (const std::bad_alloc&) {
        state.SkipWithError("no memory for the base");
        return;
    }
    fill(base);
    for (auto _ : state) {
        MipChain chain(base.data(), width, height, 4);
        if (!chain.complete()) {
            state.SkipWithError("no memory for the chain");
            return;
        }
        benchmark::DoNotOptimize(chain.pixels(1));
    }
}
BENCHMARK(build)->Name("mipchain")->Args({2048, 1024})->Args({8192, 4096})
    ->Args({16384, 8192})->Args({256, 256})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void stream(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const int bandRows = int(state.range(2));
    std::vector<unsigned char> band(size_t(width) * bandRows * 4);
    fill(band);
    size_t held = 0;
    for (auto _ : state) {
        MipStream levels(width, height, 4, bandRows);
        if (!levels.ready()) {
            state.SkipWithError("no memory for the stream");
            return;
        }
        for (int first = height - bandRows; first >= 0; first -= bandRows)
            benchmark::DoNotOptimize(levels.push(band.data(), first).data());
        const std::vector<MipStream::Rows> rest = levels.finish();
        benchmark::DoNotOptimize(rest.data());
        held = std::max(held, levels.byteCount());
    }
    state.counters["KiB_held"] = double(held) / 1024;
}
BENCHMARK(stream)->Name("mipstream")->Args({8192, 4096, 64})->Args({16384, 8192, 64})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
