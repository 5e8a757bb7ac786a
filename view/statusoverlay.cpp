#include "view/statusoverlay.h"

#include <algorithm>
#include <utility>

#include <GL/gl.h>
#include <wx/arrstr.h>
#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/settings.h>

#include "download/logtext.h"
#include "scene/drawingcontext.h"
#include "scene/texture.h"

namespace {
// Light grey on black, for the text and the bar's bright part; the bar's track is darker.
const unsigned char lightGrey = 208;
const unsigned char darkGrey = 64;
const int barHeight = 4;
const int captionGap = 8;   // between the bar's top and the caption's bottom
const int sweepSteps = 8;   // a segment's places from one end of the bar to the other

// The words of every status, in one place. "{reason}" stands for the failure's reason, the
// same text as in the log line, "{file}" and "{host}" for the picture's name and server, and
// "{details}" for where the log is; they are put in literally, never used as a format.
struct Wording {
    PictureStatus::Kind kind;
    const char* lines[3];  // UTF-8; the later ones may be null
};
const Wording wording[] = {
    {PictureStatus::downloading, {"Downloading the picture of the Earth\u2026", nullptr, nullptr}},
    {PictureStatus::waiting,
     {"Another Tamsa window is fetching the picture\u2026", "The globe appears when it is done.",
      nullptr}},
    {PictureStatus::downloadFailed,
     {"The picture {file} could not be downloaded from {host}: {reason}.",
      "Press F5 to try again. {details}", nullptr}},
    {PictureStatus::unusable,
     {"The cached picture cannot be used: {reason}.", "{details}", nullptr}},
};
// "{details}", with the log file's path in "{log}", or without a log file.
const char* detailsInFile = "Details are in {log}.";
const char* detailsOnStderr = "Details are on standard error.";

// The template with each "{name}" of `values` put in, in one pass: a value's own braces
// are text.
wxString filled(const wxString& text, const std::vector<std::pair<wxString, wxString>>& values) {
    wxString out;
    size_t at = 0;
    while (at < text.length()) {
        bool put = false;
        for (const auto& value : values) {
            const wxString key = "{" + value.first + "}";
            if (text.compare(at, key.length(), key) == 0) {
                out += value.second;
                at += key.length();
                put = true;
                break;
            }
        }
        if (!put)
            out += text[at++];
    }
    return out;
}

int powerOfTwoAtLeast(int n) {
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// The width of the first `count` characters, from the word's partial extents.
int widthOfFirst(const wxArrayInt& ends, size_t count) {
    return count == 0 ? 0 : ends[count - 1];
}

// A word wider than `width` (a long path) with its middle put out by an ellipsis, so that
// it fits: its start and its end, a path's file name, stay. The characters are measured
// once, together; only the result is measured again.
wxString shortened(const wxDC& dc, const wxString& word, int width) {
    const wxString ellipsis = wxString::FromUTF8("\u2026");
    wxArrayInt ends;
    const size_t n = word.length();
    if (!dc.GetPartialTextExtents(word, ends) || ends.size() != n || n == 0)
        return ellipsis;
    const int room = width - dc.GetTextExtent(ellipsis).GetWidth();
    const int total = ends.back();
    size_t head = 0;
    while (head < n && widthOfFirst(ends, head + 1) <= room / 2)
        ++head;
    const int tailRoom = room - widthOfFirst(ends, head);
    size_t tail = 0;
    while (head + tail < n && total - widthOfFirst(ends, n - tail - 1) <= tailRoom)
        ++tail;
    wxString result = word.Left(head) + ellipsis + word.Right(tail);
    // Kerning across the cut may add a pixel or two: give up a character at a time.
    while ((head > 0 || tail > 0) && dc.GetTextExtent(result).GetWidth() > width) {
        if (head >= tail)
            --head;
        else
            --tail;
        result = word.Left(head) + ellipsis + word.Right(tail);
    }
    return result;
}
}  // namespace

std::vector<wxString> StatusOverlay::wrap(const wxDC& dc, const wxString& text, int width) {
    // Each word is measured once, and a line's width is the sum of its words and spaces, so
    // that the time grows with the text's length and not with its square.
    const int space = dc.GetTextExtent(" ").GetWidth();
    std::vector<wxString> lines;
    for (const wxString& paragraph : wxSplit(text, '\n', '\0')) {
        wxString line;
        int lineWidth = 0;
        for (wxString word : wxSplit(paragraph, ' ', '\0')) {
            int wordWidth = dc.GetTextExtent(word).GetWidth();
            if (wordWidth > width) {
                word = shortened(dc, word, width);
                wordWidth = dc.GetTextExtent(word).GetWidth();
            }
            if (line.empty()) {
                line = word;
                lineWidth = wordWidth;
            } else if (lineWidth + space + wordWidth > width) {
                lines.push_back(line);
                line = word;
                lineWidth = wordWidth;
            } else {
                line += " " + word;
                lineWidth += space + wordWidth;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

bool StatusOverlay::Look::operator==(const Look& other) const {
    return kind == other.kind && text == other.text && size == other.size &&
           barFrom == other.barFrom && barTo == other.barTo;
}

StatusOverlay::StatusOverlay() : textTexture(nullptr), textsMade(0), textWidth(0), textHeight(0) {}

StatusOverlay::~StatusOverlay() {
    delete textTexture;
}

std::vector<wxString> StatusOverlay::message(const PictureStatus& status) {
    std::vector<wxString> lines;
    for (const Wording& w : wording) {
        if (w.kind != status.kind)
            continue;
        // A reason that ends a sentence itself gets no second full stop.
        const wxString reason = status.reason.EndsWith(".") ? status.reason.Left(status.reason.length() - 1)
                                                            : status.reason;
        const wxString details = status.logPath.empty() ? wxString(detailsOnStderr)
                                                        : wxString(detailsInFile);
        // Control characters (a HOME with a newline) would break the lines.
        const std::vector<std::pair<wxString, wxString>> values = {
            {"reason", LogText::escaped(reason)},
            {"file", LogText::escaped(status.file)},
            {"host", LogText::escaped(status.host)},
            {"details", filled(details, {{"log", LogText::escaped(status.logPath)}})},
        };
        for (const char* line : w.lines) {
            if (line)
                lines.push_back(filled(wxString::FromUTF8(line), values));
        }
    }
    return lines;
}

wxRect StatusOverlay::barTrack(const wxSize& size) {
    const int width = std::max(1, size.GetWidth() * 3 / 5);
    return wxRect((size.GetWidth() - width) / 2, std::max(8, size.GetHeight() / 8), width,
                  barHeight);
}

StatusOverlay::Look StatusOverlay::lookOf(const PictureStatus& status, const wxSize& size,
                                          long long timeMs) {
    Look look;
    // A canvas with no area shows nothing (a minimised window).
    if (status.kind == PictureStatus::none || size.GetWidth() <= 0 || size.GetHeight() <= 0)
        return look;
    look.kind = status.kind;
    look.size = size;
    for (const wxString& line : message(status))
        look.text += (look.text.empty() ? "" : "\n") + line;
    if (status.kind != PictureStatus::downloading)
        return look;
    const int track = barTrack(size).GetWidth();
    if (status.total > 0) {
        const long long done = std::clamp(status.downloaded, 0LL, status.total);
        look.barTo = int(double(done) / double(status.total) * track);
        return look;
    }
    // No size, so no share: a segment sweeps to and fro, one place per step.
    const int segment = std::max(1, track / 4);
    const int step = int((timeMs / stepMs) % (2 * sweepSteps));
    const int place = step <= sweepSteps ? step : 2 * sweepSteps - step;
    look.barFrom = place * (track - segment) / sweepSteps;
    look.barTo = look.barFrom + segment;
    return look;
}

bool StatusOverlay::outdated(const PictureStatus& status, const wxSize& size,
                             long long timeMs) const {
    return lookOf(status, size, timeMs) != shown;
}

void StatusOverlay::draw(const PictureStatus& status, const wxSize& size, long long timeMs) {
    shown = lookOf(status, size, timeMs);
    if (shown.kind == PictureStatus::none) {
        releaseText();
        return;
    }
    if (!textTexture || textLook.text != shown.text || textLook.size != shown.size)
        makeText(shown);
    DrawingContext::check("StatusOverlay::draw");

    const int width = size.GetWidth(), height = size.GetHeight();
    // Everything changed here is put back, so that the next pass finds the render pass's
    // states: the current colour above all, which a textured draw may be modulated by. The
    // whole canvas, whatever viewport the camera gave OpenGL last.
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_POLYGON_BIT | GL_TEXTURE_BIT |
                 GL_VIEWPORT_BIT);
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);  // also in wireframe mode
    // One unit per pixel, from the bottom left.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    if (shown.kind == PictureStatus::downloading) {
        drawBar(shown);
        const wxRect track = barTrack(size);
        drawText((width - textWidth) / 2, track.GetBottom() + 1 + captionGap);
    } else {
        drawText((width - textWidth) / 2, (height - textHeight) / 2);
    }

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

void StatusOverlay::drawBar(const Look& look) const {
    const wxRect track = barTrack(look.size);
    const int left = track.GetX(), bottom = track.GetY(), top = bottom + track.GetHeight();
    glColor3ub(darkGrey, darkGrey, darkGrey);
    glRecti(left, bottom, left + track.GetWidth(), top);
    if (look.barTo > look.barFrom) {
        glColor3ub(lightGrey, lightGrey, lightGrey);
        glRecti(left + look.barFrom, bottom, left + look.barTo, top);
    }
}

void StatusOverlay::drawText(int x, int y) {
    const unsigned int id = textTexture->getId();
    if (id == 0)
        return;  // refused by OpenGL: the bar alone, or nothing
    // Whole pixels to whole texels: every pixel takes its texel exactly.
    const float s = float(textWidth) / float(textTexture->width);
    const float t = float(textHeight) / float(textTexture->height);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2i(x, y);
    glTexCoord2f(s, 0);
    glVertex2i(x + textWidth, y);
    glTexCoord2f(s, t);
    glVertex2i(x + textWidth, y + textHeight);
    glTexCoord2f(0, t);
    glVertex2i(x, y + textHeight);
    glEnd();
}

void StatusOverlay::makeText(const Look& look) {
    releaseText();
    const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    wxBitmap scratch(1, 1, 24);
    wxMemoryDC dc(scratch);
    dc.SetFont(font);
    const int margin = 16;
    const std::vector<wxString> lines =
        wrap(dc, look.text, std::max(1, look.size.GetWidth() - 2 * margin));
    const int lineHeight = dc.GetCharHeight();
    int width = 1;
    for (const wxString& line : lines)
        width = std::max(width, dc.GetTextExtent(line).GetWidth());
    const int height = std::max(1, lineHeight * int(lines.size()));

    wxBitmap bitmap(width, height, 24);
    dc.SelectObject(bitmap);
    dc.SetFont(font);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    dc.SetTextForeground(wxColour(lightGrey, lightGrey, lightGrey));
    for (size_t i = 0; i < lines.size(); ++i) {
        const int lineWidth = dc.GetTextExtent(lines[i]).GetWidth();
        dc.DrawText(lines[i], (width - lineWidth) / 2, int(i) * lineHeight);
    }
    dc.SelectObject(wxNullBitmap);
    const wxImage image = bitmap.ConvertToImage();

    // Texture rows run bottom-up; the bitmap's run top-down.
    const int textureWidth = powerOfTwoAtLeast(width), textureHeight = powerOfTwoAtLeast(height);
    std::vector<unsigned char> rgba(size_t(textureWidth) * size_t(textureHeight) * 4, 0);
    const unsigned char* rgb = image.GetData();
    for (int row = 0; row < height; ++row) {
        const unsigned char* from = rgb + size_t(row) * size_t(width) * 3;
        unsigned char* to = rgba.data() + size_t(height - 1 - row) * size_t(textureWidth) * 4;
        for (int x = 0; x < width; ++x, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
    }
    textTexture = new Texture(textureWidth, textureHeight, rgba.data());
    ++textsMade;
    textLook = look;
    textWidth = width;
    textHeight = height;
}

void StatusOverlay::releaseText() {
    if (!textTexture)
        return;
    textTexture->unLoad();
    delete textTexture;
    textTexture = nullptr;
}
