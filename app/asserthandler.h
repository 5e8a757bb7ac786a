#pragma once

#include <wx/debug.h>
#include <wx/string.h>

// Takes the place of the toolkit's assertion dialog, which would stop the program before
// its window appears (a check inside the toolkit that a strange input trips): a failed
// check is logged as one line, once per place in the code per run, and the program goes
// on. Installed by main() before the toolkit starts; the handler may run on any thread.
class AssertHandler {
public:
    // Returns the handler it replaces.
    static wxAssertHandler_t install();

    // Raised by TamsaApp::OnInit once the log file is the toolkit's log target: until
    // then a failed check goes to standard error, since the toolkit's own first target
    // would be a dialog.
    static void logReady();

    // The line for a failed check, or empty when one from the same place has been logged
    // already in this run.
    static wxString lineFor(const wxString& file, int line, const wxString& function,
                            const wxString& condition, const wxString& message);
};
