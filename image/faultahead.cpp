#include "image/faultahead.h"

#include <algorithm>

namespace {
// The smallest page size: one write in every stretch of this many bytes faults them all in.
const size_t pageBytes = 4096;
}  // namespace

FaultAhead::FaultAhead(unsigned char* buffer, size_t bytes)
    : buffer(buffer), bytes(bytes), segments((bytes + segmentBytes - 1) / segmentBytes),
      lowestTaken(segments), states(new std::atomic<unsigned char>[segments]), stopping(false) {
    for (size_t s = 0; s < segments; ++s)
        states[s].store(Free, std::memory_order_relaxed);
    helper = std::thread([this] { run(); });
}

FaultAhead::~FaultAhead() {
    stopping.store(true, std::memory_order_release);
    helper.join();
}

void FaultAhead::run() {
    // Top down, as the writer goes: the segments just below its first rows come first, and
    // one that the writer has taken already is passed over.
    for (size_t s = segments; s-- > 0;) {
        if (stopping.load(std::memory_order_acquire))
            return;
        unsigned char state = Free;
        if (!states[s].compare_exchange_strong(state, Faulting, std::memory_order_acquire))
            continue;
        // Zero into zero-filled memory: only the fault matters. Volatile, so that the
        // stores are not dropped as changing nothing.
        volatile unsigned char* bytesOf = buffer;
        const size_t end = std::min(bytes, (s + 1) * segmentBytes);
        for (size_t at = s * segmentBytes; at < end; at += pageBytes)
            bytesOf[at] = 0;
        states[s].store(Faulted, std::memory_order_release);
    }
}

void FaultAhead::take(size_t segment) {
    unsigned char state = Free;
    if (states[segment].compare_exchange_strong(state, Writers, std::memory_order_acquire))
        return;
    // The helper's zeros must all be written before the writer's first byte: wait for the
    // end of the segment it is in (a few milliseconds at most).
    while (state == Faulting) {
        std::this_thread::yield();
        state = states[segment].load(std::memory_order_acquire);
    }
}

void FaultAhead::reach(size_t offset) {
    if (offset >= bytes)
        return;
    const size_t segment = offset / segmentBytes;
    while (lowestTaken > segment)
        take(--lowestTaken);
}
