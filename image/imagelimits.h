#pragma once

#include <atomic>

#include <wx/string.h>

// The bounds a picture must keep before it is decoded or uploaded: a memory budget for its
// decoded pixels, and the largest texture side of the OpenGL implementation. Process-wide
// and read from any thread. The budget is a constant that tests may lower; the texture
// side is unknown (0) until the canvas reads it on the GUI thread once its context is
// current, and tests may set it to fake a smaller (or larger) implementation.
class ImageLimits {
public:
    static const unsigned long long defaultMemoryBudget = 1ULL << 30;  // 1 GiB

    static unsigned long long memoryBudget();
    static void setMemoryBudget(unsigned long long bytes);
    static int maxTextureSide();
    static void setMaxTextureSide(int side);

    // Empty when a picture of width x height pixels at bytesPerPixel keeps both bounds (a
    // texture side that is not known yet is no bound); otherwise the reason, with both
    // sizes: "65500 x 65500 pixels exceed the memory budget (12 GiB needed, 1 GiB allowed)".
    static wxString check(long long width, long long height, int bytesPerPixel);
    // The same for the texture side alone, once the pixels are decoded.
    static wxString checkTextureSide(long long width, long long height);

private:
    static std::atomic<unsigned long long> budget;
    static std::atomic<int> textureSide;
};
