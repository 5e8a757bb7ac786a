#pragma once

#include <cstdint>

class wxSize;

// The rectangle of the window that OpenGL draws into, in window pixels as
// glViewport takes them (x, y is the bottom-left corner). A plain value.
class Viewport {
public:
    Viewport(int x, int y, int width, int height);
    Viewport(const wxSize& size, int x, int y);

    double getAspectRatio() const;   // width / height
    double getDiagonal() const;

    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};
