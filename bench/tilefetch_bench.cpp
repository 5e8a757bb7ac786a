// Tiles through TileFetcher into a fresh TileDiskCache, for bench/run_bench.py.
//   tilefetch_bench fetch BASEURL DIRECTORY COUNT CONNECTIONS
//     fetches COUNT distinct tiles BASEURL/Z/ROW/COL.jpg over at most CONNECTIONS
//     connections and prints "tiles N seconds S rate R bytes B"
//   tilefetch_bench stop BASEURL DIRECTORY COUNT
//     starts COUNT transfers at once (BASEURL a slow route), waits until all are under
//     way, then times stop() and prints "stop MS inflight N"
// Exits 1 when the tiles did not all arrive, 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include "tiles/tilediskcache.h"
#include "tiles/tilefetcher.h"

namespace {
std::vector<TileFetcher::Request> tiles(TileDiskCache& cache, std::string base, int count) {
    if (base.empty() || base.back() != '/')
        base += "/";
    std::vector<TileFetcher::Request> list;
    for (int i = 0; i < count; ++i) {
        TileFetcher::Request r;
        r.key = {8, i / 256, i % 256};
        r.url = base + std::to_string(r.key.z) + "/" + std::to_string(r.key.row) + "/" +
                std::to_string(r.key.col) + ".jpg";
        r.path = cache.tilePath("bench", 1, r.key);
        list.push_back(r);
    }
    return list;
}

int fetch(TileDiskCache& cache, const std::string& base, int count, int connections) {
    TileFetcher::Settings settings;
    settings.connectionsPerHost = connections;
    settings.transfers = connections == 1 ? 1 : 2 * connections;
    TileFetcher fetcher(&cache, settings);
    wxStopWatch watch;
    fetcher.want(tiles(cache, base, count));
    long arrived = 0, kept = 0;
    // Bounded: ten minutes is far beyond any run of the benchmark.
    while (arrived < count && watch.Time() < 600000) {
        for (const TileFetcher::Result& r : fetcher.takeResults()) {
            ++arrived;
            kept += r.outcome == TileFetcher::Outcome::Fetched;
        }
        wxMilliSleep(1);
    }
    const double seconds = watch.TimeInMicro().ToDouble() / 1e6;
    const TileFetcher::Statistics s = fetcher.statistics();
    printf("tiles %ld seconds %.4f rate %.1f bytes %lld\n", kept, seconds, kept / seconds, s.bytes);
    return kept == count ? 0 : 1;
}

int stop(TileDiskCache& cache, const std::string& base, int count) {
    TileFetcher::Settings settings;
    settings.connectionsPerHost = count;
    settings.transfers = count;
    TileFetcher fetcher(&cache, settings);
    fetcher.want(tiles(cache, base, count));
    wxStopWatch waited;
    while (fetcher.statistics().inFlight < count && waited.Time() < 30000)
        wxMilliSleep(5);
    // Long enough for every connection to be made and its body to have begun.
    wxMilliSleep(1000);
    const int inFlight = fetcher.statistics().inFlight;
    wxStopWatch watch;
    fetcher.stop();
    printf("stop %.1f inflight %d\n", watch.TimeInMicro().ToDouble() / 1e3, inFlight);
    return inFlight == count ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "fetch" && argc == 6) || (mode == "stop" && argc == 5))) {
        fprintf(stderr, "usage: %s fetch BASEURL DIRECTORY COUNT CONNECTIONS\n"
                        "       %s stop BASEURL DIRECTORY COUNT\n", argv[0], argv[0]);
        return 2;
    }
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 1;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    std::string directory = argv[3];
    if (directory.back() != '/')
        directory += "/";
    TileDiskCache cache(directory);
    const int count = atoi(argv[4]);
    const int result = mode == "fetch" ? fetch(cache, argv[2], count, atoi(argv[5]))
                                       : stop(cache, argv[2], count);
    wxLog::FlushActive();
    return result;
}
