/*
 * Builds picture paths from compile-time macros and checks decoded pixels against wxImage's decode
 * of the same file.
 */
#include "support/pictures.h"

#include <cstddef>

#include <wx/image.h>
#include <wx/log.h>

wxString testPicture(const char* name) {
    return wxString(TAMSA_TEST_PICTURES_DIR) + "/" + name;
}

wxString earthPicture() {
    return TAMSA_EARTH_PICTURE;
}

int rowsUnlikeTheToolkit(const wxString& path, const unsigned char* pixels, int w, int h,
                         int bpp) {
    wxImage image;
    {
        // A file that cannot be decoded is an expected result here, so its log messages are
        // silenced until the scope ends.
        wxLogNull quiet;
        if (!image.LoadFile(path, wxBITMAP_TYPE_ANY, -1))
            return -1;
    }
    // Four bytes per pixel from a picture without alpha carry an opaque fourth byte.
    if (image.GetWidth() != w || image.GetHeight() != h || (image.HasAlpha() && bpp != 4))
        return -2;
    const bool opaque = !image.HasAlpha();
    int wrong = 0;
    // Texture row i is image row h - 1 - i.
    for (int i = 0; i < h; ++i) {
        // With w = 2, h = 3 and bpp = 4, i = 2 starts at byte 16 and is compared with image row 0.
        // size_t keeps the product out of int range limits.
        const unsigned char* row = pixels + size_t(w) * bpp * i;
        for (int x = 0; x < w; ++x) {
            const int y = h - 1 - i;
            const unsigned char* p = row + size_t(x) * bpp;
            if (p[0] != image.GetRed(x, y) || p[1] != image.GetGreen(x, y) ||
                p[2] != image.GetBlue(x, y) ||
                (bpp == 4 && p[3] != (opaque ? 255 : image.GetAlpha(x, y)))) {
                ++wrong;
                // One differing pixel settles the row, so the result counts rows, not pixels.
                break;
            }
        }
    }
    return wrong;
}
