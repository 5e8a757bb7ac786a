#pragma once

#include <cstddef>

// Memory for a picture's decoded pixels, taken straight from the kernel: 2 MiB-aligned and
// advised as huge pages where the kernel offers them, so that writing a fresh picture costs
// one page fault per 2 MiB instead of one per 4 KiB (measured: a 24 MiB first write in a
// quarter of the time). Released to the kernel at once, not kept in the heap. A buffer
// smaller than one huge page (a tile, a small mip chain) comes from the heap instead: the
// kernel would back each with a whole 2 MiB page (measured: 20 tiles of 256 KiB took
// 40 MiB). Plain functions of a static class; any thread.
class PixelBuffer {
public:
    // Null when the memory cannot be had.
    static unsigned char* allocate(size_t bytes);
    // `bytes` must be what allocate was given; a null pointer is ignored.
    static void release(unsigned char* pixels, size_t bytes);
};
