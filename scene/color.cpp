/*
 * Copies the toolkit colour's channels out unscaled, in red, green, blue, alpha order; the
 * caller's array must hold four elements, or three for toRgb().
 */
#include "scene/color.h"

Color& Color::operator=(const wxColour& colour) {
    wxColour::operator=(colour);
    return *this;
}

void Color::toRgba(float* rgba) const {
    rgba[0] = Red();
    rgba[1] = Green();
    rgba[2] = Blue();
    rgba[3] = Alpha();
}

void Color::toRgba(unsigned char* rgba) const {
    rgba[0] = Red();
    rgba[1] = Green();
    rgba[2] = Blue();
    rgba[3] = Alpha();
}

void Color::toRgb(unsigned char* rgb) const {
    rgb[0] = Red();
    rgb[1] = Green();
    rgb[2] = Blue();
}
