#include "view/statusoverlay.h"

#include <algorithm>
#include <cmath>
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
#include "view/keyhelp.h"

namespace {
// Light grey on black, for the text and the bar's bright part; the bar's track is darker.
const unsigned char lightGrey = 208;
const unsigned char darkGrey = 64;
const int barHeight = 4;
const int captionGap = 8;   // between the bar's top and the caption's bottom
const int sweepSteps = 8;   // a segment's places from one end of the bar to the other
const int statusMargin = 16;  // between a status's lines and the canvas's sides
// Over the globe: near-white text on translucent black.
const unsigned char textGrey = 235;
const unsigned char bandAlpha = 150;
const unsigned char helpAlpha = 200;
const int bandPad = 4;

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
           barFrom == other.barFrom && barTo == other.barTo && readout == other.readout &&
           scalePixels == other.scalePixels && scaleLabel == other.scaleLabel &&
           compass == other.compass && (!compass || north == other.north) && help == other.help &&
           grid == other.grid;
}

bool StatusOverlay::Look::empty() const {
    return kind == PictureStatus::none && readout.empty() && scalePixels <= 0 && !compass && !help &&
           grid.empty();
}

StatusOverlay::StatusOverlay() : textsMade(0) {}

StatusOverlay::~StatusOverlay() {
    for (TextPicture* picture : {&statusText, &readoutText, &scaleText, &helpText})
        delete picture->texture;
    for (TextPicture& picture : gridTexts)
        delete picture.texture;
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
    return outdated(lookOf(status, size, timeMs));
}

void StatusOverlay::draw(const PictureStatus& status, const wxSize& size, long long timeMs) {
    draw(lookOf(status, size, timeMs), size);
}

void StatusOverlay::draw(const Look& look, const wxSize& size) {
    shown = look;
    if (shown.kind == PictureStatus::none)
        releaseText(statusText);
    if (shown.readout.empty())
        releaseText(readoutText);
    if (shown.scalePixels <= 0)
        releaseText(scaleText);
    if (!shown.help)
        releaseText(helpText);
    while (gridTexts.size() > shown.grid.size()) {
        releaseText(gridTexts.back());
        gridTexts.pop_back();
    }
    if (shown.empty() || size.GetWidth() <= 0 || size.GetHeight() <= 0)
        return;
    const int width = size.GetWidth(), height = size.GetHeight();
    if (shown.kind != PictureStatus::none)
        ensureText(statusText, shown.text, std::max(1, width - 2 * statusMargin));
    DrawingContext::check("StatusOverlay::draw");

    // Everything changed here is put back, so that the next pass finds the render pass's
    // states: the current colour above all, which a textured draw may be modulated by. The
    // whole canvas, whatever viewport the camera gave OpenGL last.
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_POLYGON_BIT | GL_TEXTURE_BIT |
                 GL_VIEWPORT_BIT | GL_COLOR_BUFFER_BIT);
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);  // also in wireframe mode
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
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
        drawText(statusText, (width - statusText.width) / 2, track.GetBottom() + 1 + captionGap,
                 false);
    } else if (shown.kind != PictureStatus::none) {
        drawText(statusText, (width - statusText.width) / 2, (height - statusText.height) / 2,
                 false);
    }
    drawReadout(shown, size);
    drawScaleBar(shown, size);
    drawGrid(shown, size);
    drawCompass(shown, size);
    if (shown.help)
        drawHelp(size);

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

namespace {
// A translucent dark rectangle that keeps light text legible on any picture.
void band(int left, int bottom, int right, int top, unsigned char alpha) {
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glColor4ub(0, 0, 0, alpha);
    glRecti(left, bottom, right, top);
}
}  // namespace

void StatusOverlay::drawReadout(const Look& look, const wxSize& size) {
    if (look.readout.empty())
        return;
    ensureText(readoutText, look.readout, size.GetWidth());
    band(0, 0, readoutText.width + 2 * bandPad, readoutText.height + 2 * bandPad, bandAlpha);
    drawText(readoutText, bandPad, bandPad, true);
}

void StatusOverlay::drawGrid(const Look& look, const wxSize& size) {
    if (look.grid.empty())
        return;
    gridTexts.resize(look.grid.size());
    // The meridians' labels in a row above the readout and the scale bar.
    int row = 2;
    if (!look.readout.empty())
        row = std::max(row, readoutText.height + 2 * bandPad + 2);
    if (look.scalePixels > 0)
        row = std::max(row, 8 + 2 * bandPad + 2 + scaleText.height);
    for (size_t i = 0; i < look.grid.size(); ++i) {
        const GroundReadout::GridLabel& label = look.grid[i];
        TextPicture& picture = gridTexts[i];
        ensureText(picture, label.text, size.GetWidth());
        int x = 2, y = 0;
        if (label.meridian) {
            x = std::clamp(label.x - picture.width / 2, 0,
                           std::max(0, size.GetWidth() - picture.width));
            y = row;
        } else {
            y = std::max(0, size.GetHeight() - 1 - label.y - picture.height / 2);
        }
        band(x - 1, y - 1, x + picture.width + 1, y + picture.height + 1, bandAlpha);
        drawText(picture, x, y, true);
    }
}

void StatusOverlay::drawScaleBar(const Look& look, const wxSize& size) {
    if (look.scalePixels <= 0)
        return;
    ensureText(scaleText, look.scaleLabel, size.GetWidth());
    const int barRoom = 8;  // the bar and its end ticks, under the label
    const int bandWidth = std::max(look.scalePixels, scaleText.width) + 2 * bandPad;
    const int bandHeight = barRoom + scaleText.height + 2 * bandPad;
    const int right = size.GetWidth();
    // Above the readout where the two would not fit side by side.
    int bottom = 0;
    if (!look.readout.empty() && readoutText.width + 2 * bandPad + bandWidth > right)
        bottom = readoutText.height + 2 * bandPad;
    const int left = right - bandWidth;
    band(left, bottom, right, bottom + bandHeight, bandAlpha);
    glDisable(GL_BLEND);
    glColor3ub(textGrey, textGrey, textGrey);
    const int barLeft = right - bandPad - look.scalePixels, barRight = right - bandPad;
    const int barBottom = bottom + bandPad;
    glRecti(barLeft, barBottom + 2, barRight, barBottom + 4);
    glRecti(barLeft, barBottom, barLeft + 2, barBottom + 7);
    glRecti(barRight - 2, barBottom, barRight, barBottom + 7);
    drawText(scaleText, right - bandPad - (look.scalePixels + scaleText.width) / 2,
             barBottom + barRoom, true);
}

void StatusOverlay::drawCompass(const Look& look, const wxSize& size) const {
    if (!look.compass)
        return;
    const double radius = 16, needle = 12, halfWidth = 4;
    const double cx = size.GetWidth() - radius - 6, cy = size.GetHeight() - radius - 6;
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glColor4ub(0, 0, 0, bandAlpha);
    glBegin(GL_TRIANGLE_FAN);
    glVertex2d(cx, cy);
    const int sides = 24;
    for (int i = 0; i <= sides; ++i) {
        const double a = 2 * 3.14159265358979323846 * i / sides;
        glVertex2d(cx + radius * std::cos(a), cy + radius * std::sin(a));
    }
    glEnd();
    glDisable(GL_BLEND);
    // Clockwise from up on the canvas, whose y grows upwards here.
    const double dx = std::sin(look.north), dy = std::cos(look.north);
    const double sx = dy * halfWidth, sy = -dx * halfWidth;  // across the needle
    glBegin(GL_TRIANGLES);
    glColor3ub(230, 60, 50);  // the north half, red as on a compass
    glVertex2d(cx + dx * needle, cy + dy * needle);
    glVertex2d(cx + sx, cy + sy);
    glVertex2d(cx - sx, cy - sy);
    glColor3ub(textGrey, textGrey, textGrey);
    glVertex2d(cx - dx * needle, cy - dy * needle);
    glVertex2d(cx - sx, cy - sy);
    glVertex2d(cx + sx, cy + sy);
    glEnd();
}

void StatusOverlay::drawHelp(const wxSize& size) {
    wxString text;
    for (const wxString& line : KeyHelp::lines())
        text += (text.empty() ? "" : "\n") + line;
    ensureText(helpText, text, size.GetHeight());
    const int pad = 10;
    const int left = std::max(0, (size.GetWidth() - helpText.width) / 2);
    const int bottom = std::max(0, (size.GetHeight() - helpText.height) / 2);
    band(left - pad, bottom - pad, left + helpText.width + pad, bottom + helpText.height + pad,
         helpAlpha);
    drawText(helpText, left, bottom, true);
}

void StatusOverlay::drawText(const TextPicture& picture, int x, int y, bool blended) {
    if (!picture.texture)
        return;
    const unsigned int id = picture.texture->getId();
    if (id == 0)
        return;  // refused by OpenGL: the bar alone, or nothing
    // Whole pixels to whole texels: every pixel takes its texel exactly.
    const float s = float(picture.width) / float(picture.texture->width);
    const float t = float(picture.height) / float(picture.texture->height);
    glEnable(GL_TEXTURE_2D);
    if (blended)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2i(x, y);
    glTexCoord2f(s, 0);
    glVertex2i(x + picture.width, y);
    glTexCoord2f(s, t);
    glVertex2i(x + picture.width, y + picture.height);
    glTexCoord2f(0, t);
    glVertex2i(x, y + picture.height);
    glEnd();
}

void StatusOverlay::ensureText(TextPicture& picture, const wxString& text, int limit) {
    if (picture.texture && picture.text == text && picture.limit == limit)
        return;
    releaseText(picture);
    picture.text = text;
    picture.limit = limit;
    const bool status = &picture == &statusText;
    if (status) {
        wxBitmap scratch(1, 1, 24);
        wxMemoryDC dc(scratch);
        dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
        makeText(picture, wrap(dc, text, limit), true, 0);
        return;
    }
    const wxArrayString parts = wxSplit(text, '\n', '\0');
    const std::vector<wxString> lines(parts.begin(), parts.end());
    if (&picture != &helpText) {
        makeText(picture, lines, false, 0);
        return;
    }
    // The help in a smaller font where it would be taller than the canvas.
    int points = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize();
    for (;;) {
        makeText(picture, lines, false, points);
        if (picture.height + 20 <= limit || points <= 6)
            break;
        releaseText(picture);
        picture.text = text;
        picture.limit = limit;
        --points;
    }
}

void StatusOverlay::makeText(TextPicture& picture, const std::vector<wxString>& lines, bool status,
                             int pointSize) {
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    if (pointSize > 0)
        font.SetPointSize(pointSize);
    wxBitmap scratch(1, 1, 24);
    wxMemoryDC dc(scratch);
    dc.SetFont(font);
    const int lineHeight = dc.GetCharHeight();
    // A tab parts the first column from the second, which starts at one place for all.
    int firstColumn = 0;
    for (const wxString& line : lines)
        if (line.Contains("\t"))
            firstColumn = std::max(firstColumn, dc.GetTextExtent(line.BeforeFirst('\t')).GetWidth());
    const int secondAt = firstColumn + 3 * dc.GetTextExtent(" ").GetWidth() + 8;
    int width = 1;
    for (const wxString& line : lines)
        width = std::max(width, line.Contains("\t")
                                    ? secondAt + dc.GetTextExtent(line.AfterFirst('\t')).GetWidth()
                                    : dc.GetTextExtent(line).GetWidth());
    const int height = std::max(1, lineHeight * int(lines.size()));

    wxBitmap bitmap(width, height, 24);
    dc.SelectObject(bitmap);
    dc.SetFont(font);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    const unsigned char grey = status ? lightGrey : 255;
    dc.SetTextForeground(wxColour(grey, grey, grey));
    for (size_t i = 0; i < lines.size(); ++i) {
        const int y = int(i) * lineHeight;
        if (status) {
            const int lineWidth = dc.GetTextExtent(lines[i]).GetWidth();
            dc.DrawText(lines[i], (width - lineWidth) / 2, y);
        } else if (lines[i].Contains("\t")) {
            dc.DrawText(lines[i].BeforeFirst('\t'), 0, y);
            dc.DrawText(lines[i].AfterFirst('\t'), secondAt, y);
        } else {
            dc.DrawText(lines[i], 0, y);
        }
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
            if (status) {
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
                to[3] = 255;
            } else {
                // White text drawn on black: its brightness is how much of the pixel it
                // covers.
                to[0] = to[1] = to[2] = textGrey;
                to[3] = std::max({from[0], from[1], from[2]});
            }
        }
    }
    picture.texture = new Texture(textureWidth, textureHeight, rgba.data());
    ++textsMade;
    picture.width = width;
    picture.height = height;
}

void StatusOverlay::releaseText(TextPicture& picture) {
    if (!picture.texture)
        return;
    picture.texture->unLoad();
    delete picture.texture;
    picture.texture = nullptr;
    picture.text.clear();
    picture.limit = 0;
}
