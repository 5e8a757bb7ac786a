/*
 * Turns the command line and two environment variables into the static settings from which the
 * program starts. parse() runs the option table over argv and deals with help and syntax errors,
 * then hands over to apply(), which settles the imagery URL, the geometry and, through
 * applyTiles(), the tile options. Each step returns an exit status or proceed, and the first
 * status other than proceed ends the chain: 0 for a question answered, 2 for a value refused. The
 * imagery URL has to be stored before the tile options are read, because the default tile template
 * is derived from it.
 */
#include "app/commandline.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/datetime.h>
#include <wx/msgout.h>

#include "app/tamsaframe.h"

#include "tiles/tileurltemplate.h"

// TAMSA_VERSION, TAMSA_IMAGERY_URL and TAMSA_TILE_MATRIX_SET_DIR come from the build for
// this file only.
wxString CommandLine::imageryUrl = TAMSA_IMAGERY_URL;
wxSize CommandLine::geometrySize = wxDefaultSize;
wxPoint CommandLine::geometryPosition = wxDefaultPosition;
bool CommandLine::tilesEnabled = true;
// Built from the macro, as imageryUrl is; applyTiles() derives it afresh once the real imagery URL
// is known.
wxString CommandLine::tilesUrl = TileUrlTemplate::defaultFor(TAMSA_IMAGERY_URL);
wxString CommandLine::tileMatrixSetFile;
TileMatrixSet CommandLine::tileMatrixSet;
std::uint64_t CommandLine::tileCacheSize = CommandLine::defaultTileCacheSize;

namespace {
const char* const urlVariable = "TAMSA_IMAGERY_URL";
const char* const tilesVariable = "TAMSA_TILES_URL";

// An option must be listed here before Found() can be asked about it. The parser finds the end of
// the table by the closing wxCMD_LINE_DESC_END entry, so new rows go above that.
const wxCmdLineEntryDesc options[] = {
    {wxCMD_LINE_SWITCH, "h", "help", "show this help and exit", wxCMD_LINE_VAL_NONE,
     wxCMD_LINE_OPTION_HELP},
    {wxCMD_LINE_SWITCH, nullptr, "version", "show the version and exit", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, nullptr, "imagery-url",
     "base URL of the imagery server: http: or https:, the path ending in /public/",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "geometry",
     "the window's size and place for this run, WxH or WxH+X+Y in pixels (not kept)",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "tiles-url",
     "URL template of the detail tiles: http: or https:, with {z}, {row} and {col} "
     "(or {TileMatrix}, {TileRow}, {TileCol}) and optionally {month}",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "tile-matrix-set",
     "the tiles' OGC tile matrix set (JSON): a file, or the name of one installed with tamsa",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, nullptr, "no-tiles", "show the whole-world picture alone, with no detail tiles",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, nullptr, "tile-cache-size",
     "the most disk space the cached tiles take, for instance 512M or 2G (default 1G)",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, nullptr, "dry-run",
     "check the options, print the URL of this month's picture and exit, opening no window",
     wxCMD_LINE_VAL_NONE, 0},
    // GTK's own options. The toolkit takes them out of argv before the application's
    // parse; main()'s parse runs earlier and must let them through.
    {wxCMD_LINE_OPTION, nullptr, "display", "", wxCMD_LINE_VAL_STRING, wxCMD_LINE_HIDDEN},
    {wxCMD_LINE_OPTION, nullptr, "screen", "", wxCMD_LINE_VAL_STRING, wxCMD_LINE_HIDDEN},
    {wxCMD_LINE_OPTION, nullptr, "name", "", wxCMD_LINE_VAL_STRING, wxCMD_LINE_HIDDEN},
    {wxCMD_LINE_OPTION, nullptr, "class", "", wxCMD_LINE_VAL_STRING, wxCMD_LINE_HIDDEN},
    {wxCMD_LINE_OPTION, nullptr, "gtk-module", "", wxCMD_LINE_VAL_STRING, wxCMD_LINE_HIDDEN},
    {wxCMD_LINE_OPTION, nullptr, "gtk-debug", "", wxCMD_LINE_VAL_STRING, wxCMD_LINE_HIDDEN},
    {wxCMD_LINE_OPTION, nullptr, "gtk-no-debug", "", wxCMD_LINE_VAL_STRING, wxCMD_LINE_HIDDEN},
    {wxCMD_LINE_OPTION, nullptr, "gdk-debug", "", wxCMD_LINE_VAL_STRING, wxCMD_LINE_HIDDEN},
    {wxCMD_LINE_OPTION, nullptr, "gdk-no-debug", "", wxCMD_LINE_VAL_STRING, wxCMD_LINE_HIDDEN},
    {wxCMD_LINE_SWITCH, nullptr, "g-fatal-warnings", "", wxCMD_LINE_VAL_NONE, wxCMD_LINE_HIDDEN},
    {wxCMD_LINE_SWITCH, nullptr, "sync", "", wxCMD_LINE_VAL_NONE, wxCMD_LINE_HIDDEN},
    {wxCMD_LINE_USAGE_TEXT, nullptr, nullptr,
     "The imagery URL is --imagery-url, else the environment variable TAMSA_IMAGERY_URL, "
     "else " TAMSA_IMAGERY_URL ".",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_USAGE_TEXT, nullptr, nullptr,
     "Without --geometry the window opens where it was last closed.",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_USAGE_TEXT, nullptr, nullptr,
     "The tiles URL is --tiles-url, else the environment variable TAMSA_TILES_URL, else the "
     "imagery server's /tiles/2004{month}/{z}/{row}/{col}.jpg. Without --tile-matrix-set the "
     "matrix set is the source's tilematrixset.json, else WorldCRS84Quad.",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_USAGE_TEXT, nullptr, nullptr,
     "GTK's options (--display D, --name N, --class C, --gtk-module M, ...) go to the toolkit.",
     wxCMD_LINE_VAL_NONE, 0},
    wxCMD_LINE_DESC_END,
};

// Run before the toolkit's number conversions, which accept leading blanks and signs: " 80" and
// "+80" are turned down here. Empty text is no number either.
bool isDigits(const wxString& text) {
    if (text.empty())
        return false;
    for (wxUniChar c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Text as it may be echoed to a terminal: anything unprintable shown as '?'.
wxString printable(const wxString& text) {
    wxString out;
    for (wxUniChar c : text)
        out += (c >= 0x20 && c < 0x7f) ? c : wxUniChar('?');
    return out;
}

// The URL as it may be echoed to a terminal: a user name and password hidden.
wxString shown(const wxString& url) {
    wxString text = url;
    const size_t scheme = text.find("://");
    const size_t at = text.find('@');
    if (scheme != wxString::npos && at != wxString::npos &&
        text.find_first_of("/?#", scheme + 3) > at)
        text = text.substr(0, scheme + 3) + "..." + text.substr(at);
    return printable(text);
}

// The number that text[from, to) spells in at most five digits, or -1.
long number(const wxString& text, size_t from, size_t to) {
    const wxString digits = text.substr(from, to - from);
    unsigned long value = 0;
    // Five digits keep the value at 99999 or less, so the cast to long cannot overflow; the
    // tighter limits are left to the caller. An empty span gives -1 as well.
    if (digits.length() > 5 || !isDigits(digits) || !digits.ToULong(&value))
        return -1;
    return long(value);
}
}  // namespace

void CommandLine::describe(wxCmdLineParser& parser) {
    parser.SetDesc(options);
    parser.SetLogo("Tamsa World Explorer " TAMSA_VERSION ", a desktop globe viewer.");
}

int CommandLine::parse(int argc, char** argv) {
    wxCmdLineParser parser(argc, argv);
    describe(parser);
    // Not Parse(true): help goes to stdout, while the toolkit's message output is stderr.
    const int result = parser.Parse(false);
    // Parse() returns -1 for --help, 0 for a good line and a positive number for a syntax error.
    // Called with false it leaves out the usage text, so both of the other cases print it here.
    if (result == -1) {
        wxMessageOutputStderr(stdout).Output(parser.GetUsageString());
        return 0;
    }
    if (result > 0) {
        parser.Usage();
        return 2;
    }
    return apply(parser);
}

int CommandLine::apply(const wxCmdLineParser& parser) {
    // Answered before anything is checked, so a bad URL in the environment cannot keep --version
    // from working.
    if (parser.Found("version")) {
        wxMessageOutputStderr(stdout).Output("tamsa " TAMSA_VERSION);
        return 0;
    }
    wxString url = TAMSA_IMAGERY_URL;
    wxString source = "the build's default";
    wxString problem;
    wxString value;
    if (parser.Found("imagery-url", &value)) {
        url = value;
        source = "--imagery-url";
    } else if (const char* bytes = std::getenv(urlVariable); bytes && *bytes) {
        // Read as bytes: the toolkit's own reading gives an empty value for bytes that do
        // not convert, which would pass for an unset variable.
        source = urlVariable;
        url = wxString::FromUTF8(bytes);
        // The variable is known not to be empty, so an empty result can only mean that the
        // conversion failed.
        if (url.empty()) {
            url = wxString(bytes, wxConvISO8859_1);  // byte by byte, to be shown
            problem = "it is not valid UTF-8";
        }
    }
    // A problem found while decoding is kept: the check below would replace it with its complaint
    // about non-ASCII characters, which says less.
    if (problem.empty())
        problem = imageryUrlProblem(url);
    if (!problem.empty()) {
        wxMessageOutputStderr(stderr).Output(
            "tamsa: imagery URL \"" + shown(url) + "\" from " + source + " refused: " + problem);
        return 2;
    }
    imageryUrl = url;

    // Reset first, so that a second apply() keeps nothing from an earlier one when --geometry is
    // absent.
    geometrySize = wxDefaultSize;
    geometryPosition = wxDefaultPosition;
    if (parser.Found("geometry", &value) &&
        !parseGeometry(value, geometrySize, geometryPosition)) {
        wxMessageOutputStderr(stderr).Output(
            "tamsa: --geometry \"" + printable(value) +
            "\" refused: give WxH or WxH+X+Y in pixels, sides from 1 to " +
            wxString::Format("%d", maxWindowSide) + ", for instance 1024x768+100+50");
        return 2;
    }
    const int tiles = applyTiles(parser);
    if (tiles != proceed)
        return tiles;
    // Comes last, so a URL is printed only after every option in use has passed its check.
    if (parser.Found("dry-run")) {
        // The toolkit counts months from 0, so March is 2 there and 3 here.
        const int month = int(wxDateTime::GetCurrentMonth()) + 1;
        // No separator is needed, since imageryUrlProblem() accepts only URLs ending in
        // "/public/".
        wxMessageOutputStderr(stdout).Output(imageryUrl + TamsaFrame::baseImageFileName(month));
        return 0;
    }
    return proceed;
}

int CommandLine::applyTiles(const wxCmdLineParser& parser) {
    tilesEnabled = !parser.Found("no-tiles");
    tilesUrl = TileUrlTemplate::defaultFor(std::string(imageryUrl.utf8_str()));
    tileMatrixSetFile.clear();
    tileMatrixSet = TileMatrixSet();
    tileCacheSize = defaultTileCacheSize;
    // With --no-tiles the other tile options are not looked at, so a bad --tiles-url does not stop
    // the start. The settings have been put back to their defaults by then.
    if (!tilesEnabled)
        return proceed;

    wxString value;
    wxString source = "the imagery URL";
    // An environment variable set to nothing counts as unset, while an option given on the command
    // line is taken as it is and left to the check below.
    if (parser.Found("tiles-url", &value)) {
        tilesUrl = value;
        source = "--tiles-url";
    } else if (wxGetEnv(tilesVariable, &value) && !value.empty()) {
        tilesUrl = value;
        source = tilesVariable;
    }
    // The template derived from the imagery URL goes through the same check as one given by the
    // user; source tells the message where it came from.
    const std::string problem = TileUrlTemplate(std::string(tilesUrl.utf8_str())).problem();
    if (!problem.empty()) {
        wxMessageOutputStderr(stderr).Output("tamsa: tiles URL \"" + shown(tilesUrl) + "\" from " +
                                             source + " refused: " + wxString::FromUTF8(problem));
        return 2;
    }

    if (parser.Found("tile-matrix-set", &value)) {
        tileMatrixSetFile = tileMatrixSetPath(value);
        tileMatrixSet = TileMatrixSet::load(std::string(tileMatrixSetFile.fn_str()));
        // A set asked for by name must load, or the start is refused. Without the option the set
        // stays as constructed and no file is read.
        if (!tileMatrixSet.valid()) {
            wxMessageOutputStderr(stderr).Output(
                "tamsa: --tile-matrix-set \"" + printable(value) + "\" refused: " +
                wxString::FromUTF8(tileMatrixSet.problem()));
            return 2;
        }
    }

    if (parser.Found("tile-cache-size", &value) && !parseSize(value, tileCacheSize)) {
        wxMessageOutputStderr(stderr).Output(
            "tamsa: --tile-cache-size \"" + printable(value) +
            "\" refused: give a size from 1M to 16T, for instance 512M or 2G");
        return 2;
    }
    return proceed;
}

// Splits the text into leading digits and a unit, then shifts by the unit's power of two. "512M"
// gives 512, unit "m" and shift 20, so 536870912 bytes. The result is stored only after both
// limits have been checked, which leaves the caller's default in place on failure.
bool CommandLine::parseSize(const wxString& text, std::uint64_t& bytes) {
    size_t digits = 0;
    while (digits < text.length() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    // Twelve digits reach past the largest size in any unit.
    if (digits == 0 || digits > 12)
        return false;
    unsigned long long value = 0;
    if (!text.substr(0, digits).ToULongLong(&value))
        return false;
    static const struct { const char* unit; int shift; } units[] = {
        {"", 0}, {"b", 0}, {"k", 10}, {"kb", 10}, {"kib", 10}, {"m", 20}, {"mb", 20},
        {"mib", 20}, {"g", 30}, {"gb", 30}, {"gib", 30}, {"t", 40}, {"tb", 40}, {"tib", 40},
    };
    // All that follows the digits must equal a unit in the table, so "1.5G" (rest ".5g") and "2 G"
    // (rest " g") are refused.
    const wxString unit = text.substr(digits).Lower();
    for (const auto& u : units) {
        if (unit != u.unit)
            continue;
        // The limit is shifted down rather than the value up, so the shift below cannot overflow.
        // For T the limit becomes 16: "16T" passes and "17T" does not.
        if (value > (maxTileCacheSize >> u.shift))
            return false;
        const std::uint64_t size = std::uint64_t(value) << u.shift;
        // "1023K" is 1047552 bytes, just under the minimum of 1048576, and is refused; "1024K"
        // passes.
        if (size < minTileCacheSize)
            return false;
        bytes = size;
        return true;
    }
    return false;
}

wxString CommandLine::tileMatrixSetPath(const wxString& text) {
    if (text.find('/') != wxString::npos || wxFileName::FileExists(text))
        return text;
    // The executable's own path, from the kernel: main() reads the command line before
    // the toolkit, whose standard paths need an application object, has started.
    char exe[4096];
    // readlink() writes no terminating zero, so the length it returns is passed on with the
    // buffer.
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        return text;
    wxFileName folder(wxString::FromUTF8(exe, size_t(length)));
    // Needs a "bin" folder with at least one folder above it: "/usr/bin/tamsa" leads to "/usr",
    // while "/bin/tamsa" has a single folder and gets the text back unchanged.
    if (folder.GetDirCount() < 2 || folder.GetDirs().Last() != "bin")
        return text;
    folder.RemoveLastDir();
    const wxString installed =
        folder.GetPath() + "/" TAMSA_TILE_MATRIX_SET_DIR "/" + text + (text.EndsWith(".json") ? "" : ".json");
    // When no installed set has that name, the text goes back as typed and applyTiles() tries it
    // as a path.
    return wxFileName::FileExists(installed) ? installed : text;
}

bool CommandLine::parseGeometry(const wxString& text, wxSize& size, wxPoint& position) {
    const size_t cross = text.find_first_of("xX");
    if (cross == wxString::npos)
        return false;
    // In "1024x768+100+50" the 'x' is at 4 and the plus signs at 8 and 12, which bounds the four
    // numbers. A plus before the 'x' or a third one ends up inside a number, where number()
    // refuses it.
    const size_t firstPlus = text.find('+', cross);
    const bool placed = firstPlus != wxString::npos;
    const size_t secondPlus = placed ? text.find('+', firstPlus + 1) : wxString::npos;
    // A single offset, as in "800x600+10", is refused: a place needs both.
    if (placed && secondPlus == wxString::npos)
        return false;
    const long width = number(text, 0, cross);
    const long height = number(text, cross + 1, placed ? firstPlus : text.length());
    // wxDefaultCoord is -1, the same as number()'s failure value, so the offsets are range-checked
    // only when the text gives them.
    long x = wxDefaultCoord, y = wxDefaultCoord;
    if (placed) {
        x = number(text, firstPlus + 1, secondPlus);
        y = number(text, secondPlus + 1, text.length());
        if (x < 0 || x > maxWindowOffset || y < 0 || y > maxWindowOffset)
            return false;
    }
    if (width < 1 || width > maxWindowSide || height < 1 || height > maxWindowSide)
        return false;
    size = wxSize(int(width), int(height));
    position = wxPoint(int(x), int(y));
    return true;
}

wxString CommandLine::imageryUrlProblem(const wxString& url) {
    for (wxUniChar c : url)
        if (c <= 0x20 || c >= 0x7f)
            return "it holds a space, a control character or a non-ASCII character";
    // Used for the scheme alone, which may be in either case. Only ASCII is left by now, so
    // positions in the lowered copy hold for the URL itself.
    const wxString lower = url.Lower();
    size_t rest;
    if (lower.StartsWith("http://"))
        rest = 7;
    else if (lower.StartsWith("https://"))
        rest = 8;
    else
        return "it is not an http: or https: URL";
    const size_t pathStart = url.find_first_of("/?#", rest);
    const wxString authority = url.substr(rest, pathStart == wxString::npos ? wxString::npos
                                                                             : pathStart - rest);
    // The URL goes into the log, where a password must never be written.
    if (authority.find('@') != wxString::npos)
        return "it carries a user name or password";
    // A bracketed IPv6 host holds colons of its own.
    const size_t hostEnd = authority.StartsWith("[") ? authority.find(']') + 1 : 0;
    const size_t colon = authority.find(':', hostEnd);
    const wxString host = authority.substr(0, colon);
    if (host.empty() || host == "[]" || (authority.StartsWith("[") && hostEnd == 0))
        return "it names no server";
    if (colon != wxString::npos) {
        unsigned long port = 0;
        const wxString digits = authority.substr(colon + 1);
        // Digits too many for an unsigned long make ToULong() fail, and "host:" leaves an empty
        // port; both are refused.
        if (!isDigits(digits) || !digits.ToULong(&port) || port < 1 || port > 65535)
            return "its port is not a number from 1 to 65535";
    }
    const wxString path = pathStart == wxString::npos ? wxString() : url.substr(pathStart);
    // The picture's file name is appended to the URL as it stands.
    if (path.find_first_of("?#") != wxString::npos)
        return "it has a query or a fragment";
    if (!path.EndsWith("/public/"))
        return "its path does not end in /public/";
    return wxString();
}
