/*
 * Before the window is shown, one of the opening calls records a target place; the first paint of
 * the watched content then moves the window there, takes its rectangle as the normal one and
 * maximises it if asked. After that, move and size events only raise a flag, which the next idle
 * turns into a new normal rectangle unless the window is maximised, minimised or full screen. The
 * handlers skip their events, so other handling of them still runs.
 */
#include "app/windowkeeper.h"

#include <wx/toplevel.h>

#include "app/windowplace.h"

WindowKeeper::WindowKeeper(wxTopLevelWindow* window)
    : window(window), content(nullptr), position(wxDefaultPosition), maximize(false),
      keep(false), placed(false), changed(false) {
    // The toolkit ends these bindings, and the one to the content, when either side is
    // destroyed.
    window->Bind(wxEVT_MOVE, &WindowKeeper::onMove, this);
    window->Bind(wxEVT_SIZE, &WindowKeeper::onSize, this);
    window->Bind(wxEVT_IDLE, &WindowKeeper::onIdle, this);
}

void WindowKeeper::open(const wxRect& rect, bool maximized) {
    window->SetSize(rect);
    position = rect.GetPosition();
    normal = rect;
    maximize = maximized;
    keep = true;
}

void WindowKeeper::openInside(const wxSize& clientSize, const wxPoint& at) {
    window->Move(at);
    window->SetClientSize(clientSize);
    position = at;
    normal = window->GetRect();
    keep = false;
}

void WindowKeeper::openInsideCentred(const wxSize& clientSize, const wxRect& area) {
    window->SetClientSize(clientSize);
    openInside(clientSize, WindowPlace::centred(area, window->GetSize()).GetPosition());
    centreOn = area;
}

void WindowKeeper::watch(wxWindow* watched) {
    content = watched;
    content->Bind(wxEVT_PAINT, &WindowKeeper::onFirstPaint, this);
}

void WindowKeeper::onFirstPaint(wxPaintEvent& event) {
    event.Skip();
    content->Unbind(wxEVT_PAINT, &WindowKeeper::onFirstPaint, this);
    content = nullptr;
    placed = true;
    // Empty unless openInsideCentred() ran. The outer size is read again, since the frame may have
    // changed it since the first centring.
    if (!centreOn.IsEmpty())
        position = WindowPlace::centred(centreOn, window->GetSize()).GetPosition();
    if (window->GetPosition() != position)
        window->Move(position);
    normal = window->GetRect();
    if (maximize)
        window->Maximize();
}

void WindowKeeper::onMove(wxMoveEvent& event) {
    event.Skip();
    changed = true;
}

void WindowKeeper::onSize(wxSizeEvent& event) {
    event.Skip();
    changed = true;
}

void WindowKeeper::onIdle(wxIdleEvent& event) {
    event.Skip();
    if (!placed || !changed)
        return;
    changed = false;
    if (!window->IsMaximized() && !window->IsIconized() && !window->IsFullScreen())
        normal = window->GetRect();
}

bool WindowKeeper::kept(ConfigPersistence::Window& kept) const {
    if (!keep)
        return false;
    kept.maximized = window->IsMaximized();
    kept.normal = normal;
    // A move or resize since the last idle is not in `normal` yet, so the rectangle is read live.
    if (placed && !kept.maximized && !window->IsIconized() && !window->IsFullScreen())
        kept.normal = window->GetRect();
    return true;
}
