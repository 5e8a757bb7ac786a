#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

class wxCmdLineParser;

// The viewer's command line: the one option table, read by main() before the toolkit
// starts (so that --help and --version need no display and a bad command line is refused
// before any window opens) and again by TamsaApp's own parse, which sees the same table.
// All of it runs on the GUI thread before the event loop; afterwards imageryUrl and the
// geometry are only read.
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
    // else TAMSA_IMAGERY_URL (refused when its bytes are not UTF-8), else the build's
    // default, checked and kept in imageryUrl; then --geometry, checked and kept in
    // geometrySize and geometryPosition; then --dry-run, which prints the URL of this
    // month's picture.
    // Returns the exit status, or proceed.
    static int apply(const wxCmdLineParser& parser);

    // Why url cannot be the imagery server's base URL, or empty when it can.
    static wxString imageryUrlProblem(const wxString& url);

    // Reads a window geometry in the X11 form WxH or WxH+X+Y, in pixels: sides from 1 to
    // maxWindowSide, offsets from 0 to maxWindowOffset. False, with nothing changed,
    // for anything else; position is wxDefaultPosition when the text gives none.
    static bool parseGeometry(const wxString& text, wxSize& size, wxPoint& position);
    static const int maxWindowSide = 8192;
    static const int maxWindowOffset = 32767;

    // The base URL that the default scene fetches from: the build's default until
    // apply() has run (tests that build frames without main() see the default).
    static wxString imageryUrl;

    // The main window's size and place for this run from --geometry: wxDefaultSize and
    // wxDefaultPosition when it was not given (or gave no place).
    static wxSize geometrySize;
    static wxPoint geometryPosition;
};
