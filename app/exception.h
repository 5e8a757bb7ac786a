#pragma once

#include <wx/string.h>

// The program's only exception type: a message that can log itself as an error.
// Plain value: copying copies the message. Its static helpers serve the places that catch
// whatever else a tick or a layer pass may throw (std::bad_alloc, anything), from the
// update thread and the GUI thread alike.
class Exception {
public:
    explicit Exception(const wxString& message);

    // Writes the message as one error line through the toolkit's log. The text is
    // never taken as a format string, so a "%d" in it is written as it stands, and its
    // control characters are escaped, so that it stays one line.
    void log();

    // Inside a catch block: the text of the exception being handled, an Exception's
    // message or a std::exception's what(), else a fixed text.
    static wxString describeCurrent();
    // Logs `message` as one error line the first time the process meets it; a repeat is
    // dropped, so that a fault on every tick does not fill the log.
    static void logFirst(const wxString& message);

    wxString message;
};
