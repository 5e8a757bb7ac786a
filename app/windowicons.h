#pragma once

#include <wx/iconbndl.h>
#include <wx/string.h>

// The main window's icons: the PNGs installed under the program's prefix, in the
// desktop's icon theme (PREFIX/share/icons/hicolor/NxN/apps/ID.png), or, when none of
// them can be read, the ones built into the program. GUI thread only; nothing is kept.
class WindowIcons {
public:
    // The sizes looked for under the prefix, in pixels.
    static const int installedSizes[3];

    // The folder the program is installed under: the one above the executable's folder
    // when that is named "bin", else empty (a build tree, for instance).
    static wxString installPrefix();

    // Where the icon of one size lies under prefix.
    static wxString installedPath(const wxString& prefix, int size);

    // Every installed size under prefix that decodes, or, when none does (or prefix is
    // empty), the built-in sizes.
    static wxIconBundle load(const wxString& prefix);
};
