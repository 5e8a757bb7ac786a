#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

// Faults a fresh buffer's pages in on a helper thread, just ahead of a writer that fills the
// buffer from its end towards its start (the JPEG decoder, whose first rows are a texture's
// last), so that the writer seldom waits for the kernel. The helper writes a zero into each
// page of the fresh, zero-filled memory: a write fault is served under the lock of the one
// memory area, whereas madvise(MADV_POPULATE_WRITE) holds the process-wide lock that every
// mmap of the GUI thread needs (measured: it held the window's creation up by 80-190 ms
// while a 8192 x 4096 picture decoded at start-up).
// The buffer is cut into 2 MiB segments, and each is taken by the helper or by the writer,
// never both: reach() takes the writer's down to an offset, waiting at most for the one
// segment that the helper may be in. Made, reached and destroyed on the writer's thread.
class FaultAhead {
public:
    // Starts the helper on `bytes` bytes of fresh memory at `buffer` (not owned).
    FaultAhead(unsigned char* buffer, size_t bytes);
    // Stops the helper and waits for it.
    ~FaultAhead();

    FaultAhead(const FaultAhead&) = delete;
    FaultAhead& operator=(const FaultAhead&) = delete;

    // Before the writer writes anywhere from `offset` on: from then on the helper stays
    // below the segment that holds it.
    void reach(size_t offset);

    static const size_t segmentBytes = size_t(2) << 20;  // one huge page

private:
    enum State : unsigned char { Free, Faulting, Faulted, Writers };

    void run();
    void take(size_t segment);

    unsigned char* buffer;
    size_t bytes;
    size_t segments;
    size_t lowestTaken;  // writer only: the segments from here up are the writer's
    std::unique_ptr<std::atomic<unsigned char>[]> states;
    std::atomic<bool> stopping;
    std::thread helper;
};
