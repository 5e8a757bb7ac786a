#pragma once

#include <wx/string.h>

// Text for the log file, where every event is one line that starts with its time stamp:
// a path or a URL (a HOME with a newline in it, a server's error text) must not be able
// to split a line or send a terminal's control sequences. Plain functions, any thread.
// Kept in download/, which app/ and scene/ include already, so that the download code
// needs nothing of app/.
class LogText {
public:
    // The text with each control character written as an escape: "\n", "\r", "\t", and
    // "\x1b" (two hex digits) for the others, DEL and the C1 range included. Everything
    // else, backslashes too, stays as it is.
    static wxString escaped(const wxString& text);
};
