/*
 * Jobs and results pass through two deques under one mutex, which also guards stopping. Each
 * worker loops: it moves the front job out, decodes and meshes with the lock released, then
 * appends the result under the lock for take() to collect. Stopping is final: afterwards submit()
 * discards its job and no thread is left to run one.
 */
#include "scene/tileworkers.h"

#include "scene/texture.h"
#include "scene/vertextable.h"

// Defined here, where Texture and VertexTable are complete types, because destroying a unique_ptr
// needs them.
TileWorkers::Result::Result() = default;
TileWorkers::Result::Result(Result&&) noexcept = default;
TileWorkers::Result& TileWorkers::Result::operator=(Result&&) noexcept = default;
TileWorkers::Result::~Result() = default;

TileWorkers::TileWorkers(std::function<void()> ready, int count) : ready(std::move(ready)) {
    for (int i = 0; i < count; ++i)
        threads.emplace_back([this] { run(); });
}

TileWorkers::~TileWorkers() {
    stop();
}

void TileWorkers::submit(const Job& job) {
    Job copy = job;
    // The worker gets a string of its own: wxString is not shared across threads.
    copy.picture = job.picture.Clone();
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping)
            return;
        jobs.push_back(std::move(copy));
    }
    wake.notify_one();
}

// The predicate runs with the lock held, so it must not call back into this pool: the mutex is not
// recursive.
size_t TileWorkers::dropQueued(const std::function<bool(const TileKey&)>& unwanted) {
    std::lock_guard<std::mutex> guard(lock);
    const size_t before = jobs.size();
    for (auto job = jobs.begin(); job != jobs.end();)
        job = unwanted(job->key) ? jobs.erase(job) : job + 1;
    return before - jobs.size();
}

std::vector<TileWorkers::Result> TileWorkers::take() {
    std::vector<Result> taken;
    std::lock_guard<std::mutex> guard(lock);
    taken.reserve(results.size());
    for (Result& result : results)
        taken.push_back(std::move(result));
    results.clear();
    return taken;
}

size_t TileWorkers::queued() const {
    std::lock_guard<std::mutex> guard(lock);
    return jobs.size();
}

void TileWorkers::stop() {
    {
        // Set under the lock, so a worker between testing the condition and falling asleep cannot
        // miss the wake-up.
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    cancel.store(true, std::memory_order_release);
    wake.notify_all();
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
    // An emptied list makes a second stop(), such as the destructor's, harmless.
    threads.clear();
    std::lock_guard<std::mutex> guard(lock);
    jobs.clear();
    results.clear();
}

void TileWorkers::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, [this] { return stopping || !jobs.empty(); });
            if (stopping)
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        Result result;
        result.key = job.key;
        try {
            // The texture comes first: if meshing then throws, the result still carries it, but a
            // throw here skips the mesh too.
            if (!job.picture.empty())
                result.texture.reset(new Texture(job.picture, job.tileWidth, job.tileHeight, &cancel));
            if (job.mesh)
                result.mesh.reset(TilePatch::build(job.box, job.window, job.radius));
        } catch (...) {
            // No memory: what was made goes back, the rest stays null.
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            if (stopping)
                return;
            results.push_back(std::move(result));
        }
        // Called with the lock released, so that the callback may itself use take() or queued()
        // without deadlock.
        if (ready)
            ready();
    }
}
