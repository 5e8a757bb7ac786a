#pragma once

#include <vector>

#include <wx/string.h>

// The key and mouse table that F1 shows over the globe: the same keys as the README's
// tables and the manual page's, in one place in the program.
class KeyHelp {
public:
    struct Row {
        const char* keys;  // UTF-8, as the README's first column writes them
        const char* what;
    };
    static const std::vector<Row>& keyRows();
    static const std::vector<Row>& mouseRows();
    // The table as lines, a tab between the keys and what they do; a blank line between
    // the keys and the mouse, and a last line on how to close it.
    static std::vector<wxString> lines();
};
