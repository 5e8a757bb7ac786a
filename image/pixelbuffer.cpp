#include "image/pixelbuffer.h"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>

namespace {
const size_t hugePage = size_t(2) << 20;

size_t roundUp(size_t bytes, size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}
}  // namespace

unsigned char* PixelBuffer::allocate(size_t bytes) {
    if (bytes == 0)
        bytes = 1;
    if (bytes < hugePage)
        return static_cast<unsigned char*>(std::calloc(bytes, 1));  // zeroed, as fresh pages are
    const size_t size = roundUp(bytes, hugePage);
    // One huge page more than needed, so that an aligned run of `size` bytes lies inside;
    // the slack before and after it goes back at once.
    const size_t mapped = size + hugePage;
    void* start = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        return nullptr;
    const uintptr_t first = uintptr_t(start);
    const uintptr_t aligned = roundUp(first, hugePage);
    if (aligned > first)
        munmap(start, aligned - first);
    const uintptr_t end = first + mapped;
    if (end > aligned + size)
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    // Advice only: where the kernel has no huge pages the memory works as it is.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<unsigned char*>(aligned);
}

void PixelBuffer::release(unsigned char* pixels, size_t bytes) {
    if (!pixels)
        return;
    if (bytes < hugePage) {
        std::free(pixels);
        return;
    }
    munmap(pixels, roundUp(bytes == 0 ? 1 : bytes, hugePage));
}
