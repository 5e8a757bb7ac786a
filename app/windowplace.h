#pragma once

#include <vector>

#include <wx/gdicmn.h>

// Where the main window may open, decided from the displays attached now: plain functions
// on rectangles, so that any arrangement of displays can be tried without having it.
// Rectangles are the window's outer ones, its frame included, in the desktop's
// coordinates. Only displays() asks the toolkit (GUI thread).
class WindowPlace {
public:
    struct Display {
        wxRect geometry;  // the whole display
        wxRect workArea;  // without the panels and docks
    };

    // The displays attached now, the primary one first.
    static std::vector<Display> displays();

    // The first start's window: 1024 x 768, or the largest 4:3 size that fits two thirds
    // of the work area where that is smaller, centred on it.
    static wxRect first(const wxRect& workArea);

    // Whether a place and size kept from an earlier run can be used now: part of it on a
    // display, at least `smallest`, and no larger than the work area of the display that
    // holds most of it.
    static bool fits(const wxRect& rect, const std::vector<Display>& displays);
    static const wxSize smallest;

    // The rectangle as it is when part of it lies on a display; otherwise moved, its size
    // kept, into the work area of the nearest display (to its top-left corner where it is
    // larger than that).
    static wxRect ontoDisplays(const wxRect& rect, const std::vector<Display>& displays);

    static wxRect centred(const wxRect& area, const wxSize& size);
};
