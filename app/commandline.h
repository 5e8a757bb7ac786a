#pragma once

#include <wx/string.h>

class wxCmdLineParser;

// The viewer's command line: the one option table, read by main() before the toolkit
// starts (so that --help and --version need no display and a bad command line is refused
// before any window opens) and again by TamsaApp's own parse, which sees the same table.
// All of it runs on the GUI thread before the event loop; afterwards imageryUrl is only read.
class CommandLine {
public:
    // What parse() and apply() return when the program is to go on starting.
    static const int proceed = -1;

    // Puts the option table into a parser.
    static void describe(wxCmdLineParser& parser);

    // main()'s parse of the unchanged argv: answers --help and --version on stdout, the
    // usage text or a refused URL on stderr. Returns the exit status, or proceed.
    static int parse(int argc, char** argv);

    // After a parse without errors: --version, then the imagery URL from --imagery-url,
    // else TAMSA_IMAGERY_URL, else the build's default, checked and kept in imageryUrl.
    // Returns the exit status, or proceed.
    static int apply(const wxCmdLineParser& parser);

    // Why url cannot be the imagery server's base URL, or empty when it can.
    static wxString imageryUrlProblem(const wxString& url);

    // The base URL that the default scene fetches from: the build's default until
    // apply() has run (tests that build frames without main() see the default).
    static wxString imageryUrl;
};
