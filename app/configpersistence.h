#pragma once

#include <cstddef>
#include <string>

#include <wx/gdicmn.h>
#include <wx/string.h>

#include "view/viewtoggles.h"

// The main window's size and place kept across runs, in the file "tamsa.ini" of the
// per-user "config" folder. Anything may be found there (a copy from another machine, a
// stray binary, a hand edit), so the file is read defensively and never through the
// toolkit's config classes: one that is larger than largestFile, not a regular file, or
// not a settings file is moved aside to "tamsa.ini.bad" with one log line, and the window
// opens as at a first start. Written only by save(), so that nothing reaches the disk
// before the window first closes. Made once by TamsaApp::OnInit and kept until the
// process ends. GUI thread only.
class ConfigPersistence {
public:
    // What is kept of the window: its outer rectangle while it is neither maximised nor
    // minimised (empty when none is kept), whether it was maximised, and what was switched
    // on over the globe (the help never: it opens hidden).
    struct Window {
        wxRect normal;
        bool maximized = false;
        ViewToggles toggles;
    };

    static const std::size_t largestFile = 64 * 1024;

    explicit ConfigPersistence(const wxString& directory);

    // The window that the file keeps. False when it keeps none: no file, a file without
    // the window's entry, or a file that cannot be used (then logged, and moved aside).
    // The toggles that a usable file gives are put in `window.toggles` in any case.
    bool restore(Window& window);

    // Replaces the file with one that keeps `window`, making the folder first; logs one
    // line when that fails.
    void save(const Window& window);

    wxString fileName() const;

    // Reads the text of a settings file: empty when it is one, with `found` telling
    // whether it holds the window's whole entry and `window` that entry, and the toggles
    // it gives in `window.toggles` either way; otherwise what is wrong with it, for the
    // log.
    static wxString parse(const std::string& text, Window& window, bool& found);
    // The text that save() writes, which parse() reads back.
    static std::string format(const Window& window);

private:
    // Reads the whole file into `text`; empty, or why it cannot be used. `missing` is set
    // when there is no file at all.
    wxString read(std::string& text, bool& missing) const;
    void setAside(const wxString& problem);

    wxString directory;
};
