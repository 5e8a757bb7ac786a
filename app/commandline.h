#pragma once

#include <cstdint>

#include <wx/gdicmn.h>
#include <wx/string.h>

#include "tiles/tilematrixset.h"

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
    // geometrySize and geometryPosition; then the tile options (below); then --dry-run,
    // which prints the URL of this month's picture.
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

    // The detail tiles for this run, as apply() found them. With --no-tiles, tilesEnabled
    // is false and nothing else of the tiles is read. Otherwise tilesUrl is the template
    // from --tiles-url, else TAMSA_TILES_URL, else the imagery server's tiles
    // (TileUrlTemplate::defaultFor), checked; tileMatrixSet is the set read from
    // --tile-matrix-set (a file, or the name of a set installed with the program), or an
    // invalid set when none was given; tileCacheSize is --tile-cache-size in bytes, or
    // defaultTileCacheSize.
    static bool tilesEnabled;
    static wxString tilesUrl;
    static wxString tileMatrixSetFile;  // the file read; empty when none
    static TileMatrixSet tileMatrixSet;
    static std::uint64_t tileCacheSize;
    static const std::uint64_t defaultTileCacheSize = std::uint64_t(1) << 30;
    static const std::uint64_t minTileCacheSize = std::uint64_t(1) << 20;
    static const std::uint64_t maxTileCacheSize = std::uint64_t(1) << 44;

    // Reads a size in bytes: a whole number, alone or with K, M, G or T (powers of 1024;
    // KiB, MB and the like, in any case, mean the same), from minTileCacheSize to
    // maxTileCacheSize. False, with nothing changed, for anything else.
    static bool parseSize(const wxString& text, std::uint64_t& bytes);

    // Where the matrix set named by --tile-matrix-set lies: the path as given when such
    // a file exists or the text holds a slash; else, for a program installed under
    // PREFIX/bin, PREFIX's installed sets' folder with the name, and ".json" added when
    // the name lacks it; else the text as given.
    static wxString tileMatrixSetPath(const wxString& text);

private:
    // The tile options of apply().
    static int applyTiles(const wxCmdLineParser& parser);
};
