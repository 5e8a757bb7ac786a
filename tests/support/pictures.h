#pragma once

#include <wx/string.h>

// The pictures that tests/support/make_pictures.py made at build time, by name.
wxString testPicture(const char* name);

// xplanet's Blue Marble itself (2048 x 1024), which they are made from and the test
// server serves.
wxString earthPicture();

// How many rows of bottom-up `pixels` (width x height x bytesPerPixel, no gaps) differ from
// the toolkit's decode of the file at `path` read from its top (four bytes per pixel of a
// picture without alpha must end in 255); -1 when the toolkit cannot decode it, -2 when its
// size or alpha differ. Needs the toolkit's handlers registered.
int rowsUnlikeTheToolkit(const wxString& path, const unsigned char* pixels, int width,
                         int height, int bytesPerPixel);
