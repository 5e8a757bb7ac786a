/*
 * Keeps the window's rectangle, its maximised state and the view switches in a small settings
 * file. restore() has read() fetch the bytes and parse() turn them into a Window; when either
 * reports a problem, setAside() renames the file and logs why. save() writes the text from
 * format() to a temporary file and renames that into place. Problems travel as text, with an empty
 * string meaning success, and parse() and format() share the key names, so the two must change
 * together.
 */
#include "app/configpersistence.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/log.h>

#include "download/logtext.h"
#include "download/temporaryfile.h"

namespace {
// The names the toolkit's own window-state saver used, so that a file that an earlier
// version wrote is still read.
const char* const windowGroup = "Persistent_Options/Window/frame";
// In the order of wxRect's constructor arguments; parse() uses the same index for sides and seen.
const char* const sideKeys[] = {"x", "y", "w", "h"};
const char* const maximizedKey = "Maximized";
// What is switched on over the globe, each 0 or 1.
struct ToggleKey {
    const char* key;
    bool ViewToggles::*toggle;
};
// Both parse() and format() walk this table through the member pointers, so a new switch in the
// file takes one more row.
const ToggleKey toggleKeys[] = {
    {"Graticule", &ViewToggles::graticule},
    {"Coastlines", &ViewToggles::coastlines},
    {"Readout", &ViewToggles::readout},
};

wxString lineNumbered(std::size_t line, const wxString& text) {
    return wxString::Format("line %zu ", line) + text;
}

std::string trimmed(const std::string& text) {
    const std::size_t from = text.find_first_not_of(" \t");
    // Text of blanks alone is handled first, as substr() throws when it is given npos as a start.
    if (from == std::string::npos)
        return std::string();
    return text.substr(from, text.find_last_not_of(" \t") + 1 - from);
}

// A whole number of at most nine digits, with an optional minus sign.
bool wholeNumber(const std::string& text, int& value) {
    // Nine digits fit an int, so atoi() cannot overflow. For "-12" two digits are counted and the
    // search starts at index 1, so "--12" and "+12" are refused.
    const std::size_t digits = text.size() - (text.compare(0, 1, "-") == 0 ? 1 : 0);
    if (digits < 1 || digits > 9 || text.find_first_not_of("0123456789", text.size() - digits) !=
                                        std::string::npos)
        return false;
    value = std::atoi(text.c_str());
    return true;
}

// Text only: tabs and line ends, no other control character, valid UTF-8.
bool isText(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
            return false;
    // FromUTF8() gives an empty string for bytes that are not valid, which tells bad text from
    // good once the text itself is known not to be empty.
    return text.empty() || !wxString::FromUTF8(text.data(), text.size()).empty();
}
}  // namespace

ConfigPersistence::ConfigPersistence(const wxString& directory) : directory(directory) {}

wxString ConfigPersistence::fileName() const {
    return directory + wxFileName::GetPathSeparator() + "tamsa.ini";
}

wxString ConfigPersistence::parse(const std::string& text, Window& window, bool& found) {
    found = false;
    if (!isText(text))
        return "it holds bytes that are not text";
    // Values are gathered in a copy, so a bad line further down leaves the caller's window
    // untouched. The copy starts with the caller's switches, and a switch the file does not name
    // keeps its setting.
    Window read;
    read.toggles = window.toggles;
    int sides[4] = {0, 0, 0, 0};
    bool seen[4] = {false, false, false, false};
    bool inWindowGroup = false;
    std::size_t start = 0;
    for (std::size_t number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        // A last line without a line end runs to the end of the text; start then lies past the end
        // and the loop stops.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line = trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // A lone "[" fails the first test, so the subtraction of 2 is never made on a line of
            // one character.
            if (line.back() != ']' || trimmed(line.substr(1, line.size() - 2)).empty())
                return lineNumbered(number, "is not a group name in brackets");
            inWindowGroup = trimmed(line.substr(1, line.size() - 2)) == windowGroup;
            continue;
        }
        const std::size_t equals = line.find('=');
        const std::string key = trimmed(line.substr(0, equals));
        if (equals == std::string::npos || key.empty())
            return lineNumbered(number, "is not a setting of the form name=value");
        // Lines in other groups must still have the form name=value, but their values are not
        // looked at.
        if (!inWindowGroup)
            continue;
        const std::string value = trimmed(line.substr(equals + 1));
        for (int i = 0; i < 4; ++i)
            if (key == sideKeys[i]) {
                if (!wholeNumber(value, sides[i]))
                    return lineNumbered(number, wxString("gives ") + sideKeys[i] +
                                                    " a value that is not a whole number");
                // A key given twice counts once here, with the later value replacing the earlier.
                seen[i] = true;
            }
        bool* flag = key == maximizedKey ? &read.maximized : nullptr;
        for (const ToggleKey& toggle : toggleKeys)
            if (key == toggle.key)
                flag = &(read.toggles.*toggle.toggle);
        // A key that matches nothing leaves flag null and is passed over without complaint.
        if (flag) {
            if (value != "0" && value != "1")
                return lineNumbered(number, "gives " + wxString(key) +
                                                " a value that is neither 0 nor 1");
            *flag = value == "1";
        }
    }
    window.toggles = read.toggles;
    // A rectangle missing a side is no use, so all four are needed before it and the maximised
    // state are handed over. With fewer, found stays false and only the switches reach the caller.
    if (seen[0] && seen[1] && seen[2] && seen[3]) {
        read.normal = wxRect(sides[0], sides[1], sides[2], sides[3]);
        window = read;
        found = true;
    }
    return wxString();
}

std::string ConfigPersistence::format(const Window& window) {
    const wxRect& r = window.normal;
    std::string text = std::string("[") + windowGroup + "]\n";
    // An empty rectangle leaves out the maximised state too; parse() then reads the switches back
    // with found false.
    if (!r.IsEmpty())
        text += wxString::Format("x=%d\ny=%d\nw=%d\nh=%d\n%s=%d\n", r.x, r.y, r.width, r.height,
                                 maximizedKey, window.maximized ? 1 : 0)
                    .ToStdString();
    for (const ToggleKey& toggle : toggleKeys)
        text += std::string(toggle.key) + "=" + (window.toggles.*toggle.toggle ? "1" : "0") + "\n";
    return text;
}

wxString ConfigPersistence::read(std::string& text, bool& missing) const {
    missing = false;
    // Not blocking: a FIFO put there would otherwise hold the start until a writer came.
    const int fd = ::open(fileName().fn_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A missing folder gives ENOENT as well, so it also counts as no file.
        missing = errno == ENOENT;
        return "it cannot be opened: " + TemporaryFile::describe(errno);
    }
    struct stat status;
    wxString problem;
    // Asks about the open descriptor rather than the name, so the answer concerns the very file
    // that is read below.
    if (fstat(fd, &status) != 0)
        problem = "it cannot be examined: " + TemporaryFile::describe(errno);
    else if (!S_ISREG(status.st_mode))
        problem = "it is not a regular file";
    else if (std::size_t(status.st_size) > largestFile)
        problem = "it is larger than 64 KiB";
    // Read to one byte past the limit: the file may have grown since fstat.
    char buffer[4096];
    while (problem.empty() && text.size() <= largestFile) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal arrived before any data did; the read is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            problem = "it cannot be read: " + TemporaryFile::describe(errno);
        if (got <= 0)
            break;
        text.append(buffer, std::size_t(got));
    }
    if (problem.empty() && text.size() > largestFile)
        problem = "it is larger than 64 KiB";
    ::close(fd);
    return problem;
}

void ConfigPersistence::setAside(const wxString& problem) {
    const wxString path = fileName();
    const wxString aside = path + ".bad";
    wxString outcome = "moved it to " + aside;
    // rename() replaces an earlier ".bad" file, so only the latest one is kept. Once it succeeds,
    // the next start finds no settings file and has nothing to report.
    if (std::rename(path.fn_str(), aside.fn_str()) != 0)
        outcome = "could not move it aside: " + TemporaryFile::describe(errno);
    wxLogError("%s", LogText::escaped("The window's settings file " + path + " cannot be used (" +
                                      problem + "); " + outcome +
                                      ". The window opens as at a first start"));
}

bool ConfigPersistence::restore(Window& window) {
    std::string text;
    bool missing = false;
    wxString problem = read(text, missing);
    // Checked before the problem text, which read() fills in for a missing file too: a first start
    // must neither log nor move anything.
    if (missing)
        return false;
    bool found = false;
    if (problem.empty())
        problem = parse(text, window, found);
    if (!problem.empty()) {
        setAside(problem);
        return false;
    }
    return found;
}

void ConfigPersistence::save(const Window& window) {
    const wxString path = fileName();
    // Written beside it and renamed over it, so that a run that ends in the middle never
    // leaves half a file; the name is unique, as two viewers may close at the same time.
    std::string temporary = std::string(path.fn_str()) + ".XXXXXX";
    const std::string text = format(window);
    bool written = false;
    if (wxFileName::Mkdir(directory, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL)) {
        // mkstemp() replaces the X's in the string itself, so temporary holds the real name for
        // the rename and the removal below.
        const int fd = mkstemp(&temporary[0]);
        if (fd >= 0) {
            // A short write, as on a full disk, counts as a failure.
            written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
            // close() stands first in the condition so that it runs even after a failed write; an
            // error it reports also stops the rename, and the old file stays.
            written = ::close(fd) == 0 && written;
            written = written && std::rename(temporary.c_str(), path.fn_str()) == 0;
            if (!written)
                std::remove(temporary.c_str());
        }
    }
    if (!written)
        wxLogError("%s", LogText::escaped("Could not keep the window's size and place in " + path));
}
