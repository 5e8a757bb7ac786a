#pragma once

#include <wx/colour.h>

// The toolkit colour with the byte and float forms that vertex arrays and OpenGL take.
// A value type; adds no fields.
class Color : public wxColour {
public:
    using wxColour::wxColour;
    Color() = default;
    Color(const wxColour& colour) : wxColour(colour) {}

    Color& operator=(const wxColour& colour);

    // Red, green, blue and alpha as floats holding the byte values 0 to 255 (not 0 to 1).
    void toRgba(float* rgba) const;
    void toRgba(unsigned char* rgba) const;
    void toRgb(unsigned char* rgb) const;
};
