#pragma once

#include <wx/event.h>
#include <wx/gdicmn.h>

#include "app/configpersistence.h"

class wxTopLevelWindow;
class wxWindow;

// Puts the main window where it is to open and follows its normal size and place for
// the next run. A window manager places a new window by rules of its own (the toolkit's
// position hint does not survive the size hints it sets later), so the window is moved
// to its place again once it is on the screen, and only then maximised: the window
// manager then knows the normal size and place that un-maximising gives back. Made and
// owned by the frame before the window is shown; GUI thread only.
class WindowKeeper : public wxEvtHandler {
public:
    explicit WindowKeeper(wxTopLevelWindow* window);

    WindowKeeper(const WindowKeeper&) = delete;
    WindowKeeper& operator=(const WindowKeeper&) = delete;

    // Before the window is shown: its outer rectangle, and whether it is to be maximised.
    void open(const wxRect& rect, bool maximized);
    // Before the window is shown, for one run only (--geometry): the size of its inside
    // and the place of its frame's top-left corner, or else the area to centre it on.
    // The window manager's frame is known only once the window is on the screen.
    void openInside(const wxSize& clientSize, const wxPoint& position);
    void openInsideCentred(const wxSize& clientSize, const wxRect& area);

    // `content` fills the window: its first paint tells that the window is on the screen.
    void watch(wxWindow* content);

    // What the next run is to open: the rectangle that the window had when it was last
    // neither maximised nor minimised, and whether it is maximised now. False for a run
    // opened by openInside, whose place is not kept.
    bool kept(ConfigPersistence::Window& window) const;

private:
    void onFirstPaint(wxPaintEvent& event);
    void onMove(wxMoveEvent& event);
    void onSize(wxSizeEvent& event);
    void onIdle(wxIdleEvent& event);

    wxTopLevelWindow* window;  // not owned
    wxWindow* content;         // not owned; null once it has painted
    wxPoint position;          // where the window's frame is to stand
    wxRect centreOn;           // else the area that it is to be centred on
    bool maximize;
    bool keep;
    // On the screen and moved to its place; until then the window's rectangle is only
    // what was asked for.
    bool placed;
    // Moved or resized since the last idle. Taken as the normal rectangle only at idle:
    // a window manager that maximises the window reports the new rectangle before the
    // new state.
    bool changed;
    wxRect normal;
};
