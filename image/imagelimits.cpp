/*
 * Holds two process-wide limits in atomics and turns a breach into a readable reason. check()
 * tests memory first and goes on to the texture side only when the budget holds, so a picture that
 * breaks both is reported for memory.
 */
#include "image/imagelimits.h"

std::atomic<unsigned long long> ImageLimits::budget{ImageLimits::defaultMemoryBudget};
std::atomic<int> ImageLimits::textureSide{0};

namespace {
// "12 GiB", "1.5 GiB", "24 MiB": enough to compare two sizes at a glance.
wxString bytesText(double bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // Stops at TiB, the last unit. 12870750000 bytes are divided three times to 11.99 and print as
    // "12 GiB".
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    return wxString::FromCDouble(bytes, bytes < 10 && unit > 0 ? 1 : 0) + " " + units[unit];
}
}  // namespace

unsigned long long ImageLimits::memoryBudget() {
    return budget.load(std::memory_order_acquire);
}

void ImageLimits::setMemoryBudget(unsigned long long bytes) {
    budget.store(bytes, std::memory_order_release);
}

int ImageLimits::maxTextureSide() {
    return textureSide.load(std::memory_order_acquire);
}

void ImageLimits::setMaxTextureSide(int side) {
    textureSide.store(side, std::memory_order_release);
}

wxString ImageLimits::check(long long width, long long height, int bytesPerPixel) {
    // In double, since the product of huge sides could overflow an integer and slip under the
    // budget.
    const double needed = double(width) * double(height) * double(bytesPerPixel);
    const unsigned long long allowed = memoryBudget();
    if (needed > double(allowed))
        return wxString::Format("%lld x %lld pixels exceed the memory budget (", width, height) +
               bytesText(needed) + " needed, " + bytesText(double(allowed)) + " allowed)";
    return checkTextureSide(width, height);
}

wxString ImageLimits::checkTextureSide(long long width, long long height) {
    // Read once, so the test and the message agree even if another thread sets the limit
    // meanwhile.
    const int side = maxTextureSide();
    if (side > 0 && (width > side || height > side))
        return wxString::Format("%lld x %lld pixels exceed the OpenGL texture limit of %d x %d",
                                width, height, side, side);
    return wxString();
}
