#include "app/windowicons.h"

#include <cstddef>

#include <wx/bitmap.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/mstream.h>
#include <wx/stdpaths.h>
#include <wx/wfstream.h>

// TAMSA_APP_ID and TAMSA_ICON_THEME_DIR come from the build for this file only.
namespace {
struct BuiltinIcon {
    const unsigned char* data;
    size_t size;
};
// builtinIcons[], made at build time from the icon's 48 and 128 px PNGs.
#include "dist/builtinicons.inc"

// Decoded by a handler of its own rather than a registered one: the picture decoder
// hands a cached file to every registered handler, and registering PNG for the icons
// would widen what it accepts.
bool decode(wxInputStream& stream, wxIcon& icon) {
    wxPNGHandler png;
    wxImage image;
    if (!stream.IsOk() || !png.LoadFile(&image, stream, false) || !image.IsOk())
        return false;
    icon.CopyFromBitmap(wxBitmap(image));
    return icon.IsOk();
}
}  // namespace

const int WindowIcons::installedSizes[3] = {48, 128, 256};

wxString WindowIcons::installPrefix() {
    wxFileName path(wxStandardPaths::Get().GetExecutablePath());
    if (path.GetDirCount() < 2 || path.GetDirs().Last() != "bin")
        return wxString();
    path.RemoveLastDir();
    return path.GetPath();
}

wxString WindowIcons::installedPath(const wxString& prefix, int size) {
    return wxString::Format("%s/%s/%dx%d/apps/%s.png", prefix, TAMSA_ICON_THEME_DIR, size, size,
                            TAMSA_APP_ID);
}

wxIconBundle WindowIcons::load(const wxString& prefix) {
    wxIconBundle icons;
    if (!prefix.empty()) {
        for (int size : installedSizes) {
            const wxString path = installedPath(prefix, size);
            if (!wxFileName::FileExists(path))
                continue;
            wxFileInputStream file(path);
            wxIcon icon;
            if (decode(file, icon))
                icons.AddIcon(icon);
        }
    }
    if (!icons.IsEmpty())
        return icons;
    for (const BuiltinIcon& builtin : builtinIcons) {
        wxMemoryInputStream memory(builtin.data, builtin.size);
        wxIcon icon;
        if (decode(memory, icon))
            icons.AddIcon(icon);
    }
    return icons;
}
