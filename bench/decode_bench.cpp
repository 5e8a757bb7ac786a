// Texture construction (header bounds, strict decode straight into bottom-up rows)
// against the toolkit's bare wxImage::LoadFile of the same file and against djpeg decoding
// it to /dev/null.
//   decode_bench [benchmark flags] IMAGE...          timings, one set per image
//   decode_bench --peak-rss texture|loadfile IMAGE   one decode; prints width, height,
//                                                     bytes per pixel and resident KiB
//                                                     before and at the peak
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include "scene/texture.h"

extern char** environ;

namespace {
std::string sizeName(const std::string& path) {
    wxImage probe;
    if (!probe.LoadFile(path))
        return path;
    return std::to_string(probe.GetWidth()) + "x" + std::to_string(probe.GetHeight());
}

void textureConstruction(benchmark::State& state, std::string path) {
    for (auto _ : state) {
        Texture texture(path);
        if (texture.loadFailed) {
            state.SkipWithError("the texture did not load");
            return;
        }
        benchmark::DoNotOptimize(texture.pixels);
    }
}

void loadFile(benchmark::State& state, std::string path) {
    for (auto _ : state) {
        wxImage image;
        if (!image.LoadFile(path, wxBITMAP_TYPE_ANY, -1)) {
            state.SkipWithError("wxImage::LoadFile failed");
            return;
        }
        benchmark::DoNotOptimize(image.GetData());
    }
}

// The whole djpeg process, as `djpeg -outfile /dev/null FILE` costs from a shell.
void djpeg(benchmark::State& state, std::string path) {
    for (auto _ : state) {
        char* argv[] = {const_cast<char*>("djpeg"), const_cast<char*>("-outfile"),
                        const_cast<char*>("/dev/null"), path.data(), nullptr};
        pid_t pid;
        int status = 0;
        if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("djpeg failed");
            return;
        }
    }
}

long maxResidentKiB() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int peakRss(const char* what, const char* path) {
    const long before = maxResidentKiB();
    int width = 0, height = 0, bytesPerPixel = 3;
    if (std::strcmp(what, "texture") == 0) {
        Texture texture(path);
        width = texture.width;
        height = texture.height;
        bytesPerPixel = texture.bytesPerPixel;
        if (texture.loadFailed)
            return 1;
    } else {
        wxImage image;
        if (!image.LoadFile(path, wxBITMAP_TYPE_ANY, -1))
            return 1;
        width = image.GetWidth();
        height = image.GetHeight();
    }
    std::printf("%d %d %d %ld %ld\n", width, height, bytesPerPixel, before, maxResidentKiB());
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 2;
    wxLog::EnableLogging(false);
    wxImage::AddHandler(new wxJPEGHandler);

    if (argc == 4 && std::strcmp(argv[1], "--peak-rss") == 0)
        return peakRss(argv[2], argv[3]);

    // Every picture on fresh memory, as in the program, which decodes it once: glibc would
    // otherwise raise its mmap threshold after the first free and let later iterations
    // reuse warm heap pages for some sizes and not for others.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        const std::string size = sizeName(path);
        benchmark::RegisterBenchmark(("decode/texture/" + size).c_str(), textureConstruction, path)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("decode/loadfile/" + size).c_str(), loadFile, path)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("decode/djpeg/" + size).c_str(), djpeg, path)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
