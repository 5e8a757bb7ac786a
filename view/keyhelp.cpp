/*
 * Holds the help table's wording and flattens it into lines for drawing. The two row lists are
 * built on first use and then shared by reference, while lines() builds a new vector on each call.
 * StatusOverlay::drawHelp joins that vector with newlines into one text picture.
 */
#include "view/keyhelp.h"

const std::vector<KeyHelp::Row>& KeyHelp::keyRows() {
    static const std::vector<Row> rows = {
        {"Left / Right arrow", "Orbit west / east"},
        {"Up / Down arrow", "Orbit north / south"},
        {"Page Up / Page Down", "Rise / sink by a tenth of the height"},
        {"S or =", "Travel forwards"},
        {"X or -", "Travel backwards"},
        {"W / Z", "Tilt the view down / up"},
        {"D / Q", "Turn the view right / left"},
        {"Shift+Q / Shift+D", "Roll anticlockwise / clockwise"},
        {"Alt+-", "Zoom out"},
        {"Alt+=", "Zoom in"},
        {"Alt+R", "Starting zoom"},
        {"R", "Reset position, direction and zoom"},
        {"Ctrl+W", "Wireframe on / off"},
        {"G", "Latitude and longitude lines on / off"},
        {"B", "Coastlines and borders on / off"},
        {"H", "Position, scale and compass on / off"},
        {"F1 or ?", "This help on / off"},
        {"F5", "Try a failed download again"},
        {"Esc", "Close the window"},
    };
    return rows;
}

const std::vector<KeyHelp::Row>& KeyHelp::mouseRows() {
    static const std::vector<Row> rows = {
        {"Left-drag", "Grab the globe"},
        {"Wheel forward / backward", "Sink / rise"},
        {"Right-drag", "Turn the view"},
    };
    return rows;
}

std::vector<wxString> KeyHelp::lines() {
    std::vector<wxString> out;
    // StatusOverlay::makeText splits a line at its first tab to align the second column, so `keys`
    // must not contain one. FromUTF8 keeps the decoding independent of the locale.
    for (const Row& row : keyRows())
        out.push_back(wxString::FromUTF8(row.keys) + "\t" + wxString::FromUTF8(row.what));
    // Without a tab this is drawn as a single-column line, and still takes a full line's height.
    out.push_back("");
    for (const Row& row : mouseRows())
        out.push_back(wxString::FromUTF8(row.keys) + "\t" + wxString::FromUTF8(row.what));
    out.push_back("");
    out.push_back("Press F1 again to hide this.");
    return out;
}
