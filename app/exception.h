#pragma once

#include <wx/string.h>

// The program's only exception type: a message that can log itself as an error.
// Plain value: copying copies the message.
class Exception {
public:
    explicit Exception(const wxString& message);

    // Writes the message as one error line through the toolkit's log. The text is
    // never taken as a format string, so a "%d" in it is written as it stands.
    void log();

    wxString message;
};
