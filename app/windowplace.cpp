/*
 * Chooses and checks window rectangles by arithmetic on the displays passed in. fits() judges a
 * remembered rectangle by the display that shares the largest area with it, while ontoDisplays()
 * moves only one that touches no display, picking the nearest by squared distance. Both test
 * contact against the whole display but use its work area for the limits, so a window lying partly
 * beneath a panel still counts as on that display.
 */
#include "app/windowplace.h"

#include <algorithm>
#include <cstdint>

#include <wx/display.h>

const wxSize WindowPlace::smallest(200, 150);

namespace {
const wxSize firstSize(1024, 768);

// The square of the distance between two rectangles that do not meet; 0 when they do.
std::int64_t distanceSquared(const wxRect& a, const wxRect& b) {
    // GetRight() is the last column inside: a display 1920 wide at 0 ends at 1919, so a window
    // starting at 2000 gives 81.
    const std::int64_t dx = std::max({0, b.GetLeft() - a.GetRight(), a.GetLeft() - b.GetRight()});
    const std::int64_t dy = std::max({0, b.GetTop() - a.GetBottom(), a.GetTop() - b.GetBottom()});
    return dx * dx + dy * dy;
}

std::int64_t area(const wxRect& rect) {
    return rect.IsEmpty() ? 0 : std::int64_t(rect.GetWidth()) * rect.GetHeight();
}

// The start that puts a side of `length` inside [from, from + room), at `from` when it
// does not fit.
int into(int start, int length, int from, int room) {
    // The outer max wins when the side is too long: 300 into a room of 200 at 0 gives at most
    // -100, raised to 0.
    return std::max(from, std::min(start, from + room - length));
}
}  // namespace

std::vector<WindowPlace::Display> WindowPlace::displays() {
    std::vector<Display> all;
    for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
        const wxDisplay display(i);
        const Display d{display.GetGeometry(), display.GetClientArea()};
        if (display.IsPrimary())
            all.insert(all.begin(), d);
        else
            all.push_back(d);
    }
    return all;
}

wxRect WindowPlace::centred(const wxRect& area, const wxSize& size) {
    return wxRect(area.GetX() + (area.GetWidth() - size.GetWidth()) / 2,
                  area.GetY() + (area.GetHeight() - size.GetHeight()) / 2, size.GetWidth(),
                  size.GetHeight());
}

// A 1920 x 1080 work area gives a quarter of min(256, 320, 240) = 240, so 960 x 720 at (480, 180).
wxRect WindowPlace::first(const wxRect& workArea) {
    // In whole quarters of the width, so that the sides keep exactly 4:3.
    const int quarter = std::max(1, std::min({firstSize.GetWidth() / 4,
                                              workArea.GetWidth() * 2 / 3 / 4,
                                              workArea.GetHeight() * 2 / 3 / 3}));
    return centred(workArea, wxSize(4 * quarter, 3 * quarter));
}

bool WindowPlace::fits(const wxRect& rect, const std::vector<Display>& displays) {
    if (rect.GetWidth() < smallest.GetWidth() || rect.GetHeight() < smallest.GetHeight())
        return false;
    // Stays null when no display shares any area, which makes the result false; on a tie the
    // earlier display is kept.
    const Display* holder = nullptr;
    std::int64_t most = 0;
    for (const Display& d : displays) {
        const std::int64_t shared = area(d.geometry.Intersect(rect));
        if (shared > most) {
            most = shared;
            holder = &d;
        }
    }
    return holder && rect.GetWidth() <= holder->workArea.GetWidth() &&
           rect.GetHeight() <= holder->workArea.GetHeight();
}

wxRect WindowPlace::ontoDisplays(const wxRect& rect, const std::vector<Display>& displays) {
    const Display* nearest = nullptr;
    std::int64_t nearestDistance = 0;
    for (const Display& d : displays) {
        if (d.geometry.Intersects(rect))
            return rect;
        const std::int64_t distance = distanceSquared(d.geometry, rect);
        if (!nearest || distance < nearestDistance) {
            nearest = &d;
            nearestDistance = distance;
        }
    }
    // With no displays there is nowhere to move it.
    if (!nearest)
        return rect;
    const wxRect& room = nearest->workArea;
    return wxRect(into(rect.GetX(), rect.GetWidth(), room.GetX(), room.GetWidth()),
                  into(rect.GetY(), rect.GetHeight(), room.GetY(), room.GetHeight()),
                  rect.GetWidth(), rect.GetHeight());
}
