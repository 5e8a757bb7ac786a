#pragma once

#include <cstddef>

// Memory for a picture's decoded pixels, taken straight from the kernel: 2 MiB-aligned and
// advised as huge pages where the kernel offers them, so that writing a fresh picture costs
// one page fault per 2 MiB instead of one per 4 KiB (measured: a 24 MiB first write in a
// quarter of the time). Released to the kernel at once, not kept in the heap. Plain
// functions of a static class; any thread.
class PixelBuffer {
public:
    // Null when the memory cannot be had.
    static unsigned char* allocate(size_t bytes);
    // `bytes` must be what allocate was given; a null pointer is ignored.
    static void release(unsigned char* pixels, size_t bytes);
};
