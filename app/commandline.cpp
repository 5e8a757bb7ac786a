#include "app/commandline.h"

#include <cstdio>
#include <cstdlib>

#include <wx/cmdline.h>
#include <wx/datetime.h>
#include <wx/msgout.h>

#include "app/tamsaframe.h"

// TAMSA_VERSION and TAMSA_IMAGERY_URL come from the build for this file only.
wxString CommandLine::imageryUrl = TAMSA_IMAGERY_URL;
wxSize CommandLine::geometrySize = wxDefaultSize;
wxPoint CommandLine::geometryPosition = wxDefaultPosition;

namespace {
const char* const urlVariable = "TAMSA_IMAGERY_URL";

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
     "GTK's options (--display D, --name N, --class C, --gtk-module M, ...) go to the toolkit.",
     wxCMD_LINE_VAL_NONE, 0},
    wxCMD_LINE_DESC_END,
};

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
        if (url.empty()) {
            url = wxString(bytes, wxConvISO8859_1);  // byte by byte, to be shown
            problem = "it is not valid UTF-8";
        }
    }
    if (problem.empty())
        problem = imageryUrlProblem(url);
    if (!problem.empty()) {
        wxMessageOutputStderr(stderr).Output(
            "tamsa: imagery URL \"" + shown(url) + "\" from " + source + " refused: " + problem);
        return 2;
    }
    imageryUrl = url;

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
    if (parser.Found("dry-run")) {
        const int month = int(wxDateTime::GetCurrentMonth()) + 1;
        wxMessageOutputStderr(stdout).Output(imageryUrl + TamsaFrame::baseImageFileName(month));
        return 0;
    }
    return proceed;
}

bool CommandLine::parseGeometry(const wxString& text, wxSize& size, wxPoint& position) {
    const size_t cross = text.find_first_of("xX");
    if (cross == wxString::npos)
        return false;
    const size_t firstPlus = text.find('+', cross);
    const bool placed = firstPlus != wxString::npos;
    const size_t secondPlus = placed ? text.find('+', firstPlus + 1) : wxString::npos;
    if (placed && secondPlus == wxString::npos)
        return false;
    const long width = number(text, 0, cross);
    const long height = number(text, cross + 1, placed ? firstPlus : text.length());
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
