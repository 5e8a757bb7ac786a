#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <wx/string.h>

#include "scene/tilepatch.h"
#include "tiles/tilekey.h"

class Texture;
class VertexTable;

// A small pool of threads that does the tiles' CPU work, so that the GUI thread never
// decodes: each job decodes a tile's picture (strictly, at the set's tile size) with its
// mip chain, meshes its patch, or both. Jobs run in the order they came; results come back
// in the order they were done, for the GUI thread to upload and draw. Made, fed, emptied
// and stopped on one thread (the GUI thread); `ready` is called on a worker after each
// result, to wake that thread. Stopping cancels a decode under way within a batch of rows,
// drops what is queued and not taken, and joins the threads.
class TileWorkers {
public:
    static const int defaultThreads = 2;

    struct Job {
        TileKey key;
        wxString picture;  // the tile's file; empty for a mesh alone
        int tileWidth = 0;
        int tileHeight = 0;
        bool mesh = false;  // build the patch of `box` with `window` at `radius`
        TilePatch::Box box{0, 0, 0, 0};
        TilePatch::Window window{0, 0, 1, 1};
        double radius = 0;
    };

    struct Result {
        Result();
        Result(Result&&) noexcept;
        Result& operator=(Result&&) noexcept;
        ~Result();

        TileKey key;
        // Decoded with its chain and not uploaded, or failed (loadFailed, failureReason,
        // failure); null when the job asked for no picture, or had no memory.
        std::unique_ptr<Texture> texture;
        std::unique_ptr<VertexTable> mesh;  // null when the job asked for none
    };

    explicit TileWorkers(std::function<void()> ready, int threads = defaultThreads);
    ~TileWorkers();  // stop()

    TileWorkers(const TileWorkers&) = delete;
    TileWorkers& operator=(const TileWorkers&) = delete;

    void submit(const Job& job);
    // Drops the queued jobs whose key `unwanted` names, before they start; how many went.
    size_t dropQueued(const std::function<bool(const TileKey&)>& unwanted);
    // The results done since the last call, oldest first.
    std::vector<Result> take();
    // Jobs not started yet.
    size_t queued() const;
    void stop();

private:
    void run();

    const std::function<void()> ready;
    mutable std::mutex lock;  // guards jobs, results and stopping
    std::condition_variable wake;
    std::deque<Job> jobs;
    std::deque<Result> results;
    bool stopping = false;
    std::atomic<bool> cancel{false};  // ends a decode under way
    std::vector<std::thread> threads;
};
