#pragma once

#include <vector>

#include <wx/gdicmn.h>
#include <wx/string.h>

#include "scene/picturestatus.h"
#include "view/groundreadout.h"

class Texture;
class wxDC;

// Everything drawn over the globe in canvas pixels, by one component: the status while no
// globe is drawn (during a download a thin bar near the bottom, filled to the share done
// when the server sent a size and otherwise crossed by a segment that sweeps to and fro,
// under a caption; when the picture failed, or another viewer fetches it, a few lines
// centred on the canvas), and over the globe the position readout or a notice in its
// place (bottom left), the grid's labels along the bottom and left edges, the scale bar (bottom right), the compass (top right) and the key
// help (centred). Each text is drawn by the toolkit into a bitmap and shown as a texture,
// made again only when the text or the canvas size changes. GUI thread only; draw() needs
// the canvas's context current. Owns the texts' Textures, whose OpenGL names go with the
// context.
class StatusOverlay {
public:
    // A download's bar changes at most this often: about four repaints a second.
    static const int stepMs = 250;

    // What the overlay looks like on a canvas at a moment: equal looks draw the same
    // pixels.
    struct Look {
        PictureStatus::Kind kind = PictureStatus::none;
        wxString text;   // the status's lines, joined by '\n'
        wxSize size;     // the canvas's, while a status shows
        int barFrom = 0;  // the bright part of a download's bar, in pixels from its left end
        int barTo = 0;
        wxString readout;     // bottom left: the readout or a notice; empty for none
        int scalePixels = 0;  // the scale bar's length; 0 for none
        wxString scaleLabel;
        bool compass = false;
        double north = 0;     // the compass's needle, radians clockwise from up
        bool help = false;
        // The grid's labels at the canvas's bottom and left edges; none while it is off.
        std::vector<GroundReadout::GridLabel> grid;
        bool operator==(const Look& other) const;
        bool operator!=(const Look& other) const { return !(*this == other); }
        // Nothing at all is drawn for this look.
        bool empty() const;
    };

    // One text as a texture: the lines and the limits it was made for, and its pixels.
    struct TextPicture {
        Texture* texture = nullptr;  // owned; null while none is made
        wxString text;
        int limit = 0;               // the width it was wrapped to, or the canvas height
        int width = 0;               // the text's pixels within the texture
        int height = 0;
    };

    StatusOverlay();
    ~StatusOverlay();

    StatusOverlay(const StatusOverlay&) = delete;
    StatusOverlay& operator=(const StatusOverlay&) = delete;

    // The lines shown for a status: all of the wording is in one table here. None for none.
    static std::vector<wxString> message(const PictureStatus& status);
    // The look of a status on a canvas of `size` at `timeMs` of a steady clock, with
    // nothing else over it.
    static Look lookOf(const PictureStatus& status, const wxSize& size, long long timeMs);
    // Where a download's bar lies on a canvas of `size`; y counts from the bottom, as
    // OpenGL does.
    static wxRect barTrack(const wxSize& size);
    // The text's words in lines no wider than `width` in the DC's font, each '\n' starting
    // a new line; a word too wide on its own (a long path) is shortened in its middle with
    // an ellipsis. In time linear in the text's length.
    static std::vector<wxString> wrap(const wxDC& dc, const wxString& text, int width);

    // Whether drawing the look now would change the picture that the last draw() made.
    bool outdated(const Look& look) const { return look != shown; }
    bool outdated(const PictureStatus& status, const wxSize& size, long long timeMs) const;
    // Draws the look over the pass's picture on a canvas of `size` and keeps it. For an
    // empty look it draws nothing and changes no OpenGL state (it only lets go of the
    // texts' textures), so that what the pass drew stays exactly as it is.
    void draw(const Look& look, const wxSize& size);
    void draw(const PictureStatus& status, const wxSize& size, long long timeMs);
    // The look drawn last changes with time or progress: a download's bar.
    bool moving() const { return shown.kind == PictureStatus::downloading; }

    Look shown;              // drawn last
    TextPicture statusText;  // the status's lines
    TextPicture readoutText;
    TextPicture scaleText;
    TextPicture helpText;
    std::vector<TextPicture> gridTexts;  // one for each of the look's grid labels
    unsigned textsMade;      // texts drawn into a bitmap and uploaded so far

private:
    // Draws the lines into a bitmap and makes them the picture's texture, padded to sides
    // that are powers of two, which every OpenGL implementation takes. A status is light
    // grey on opaque black and centred; any other text is light with its coverage as
    // alpha, for blending over the globe, and a '\t' starts its second column.
    void makeText(TextPicture& picture, const std::vector<wxString>& lines, bool status,
                  int pointSize);
    // The text made again when it or its limit changed.
    void ensureText(TextPicture& picture, const wxString& text, int limit);
    void releaseText(TextPicture& picture);
    void drawBar(const Look& look) const;
    void drawReadout(const Look& look, const wxSize& size);
    void drawScaleBar(const Look& look, const wxSize& size);
    void drawCompass(const Look& look, const wxSize& size) const;
    void drawHelp(const wxSize& size);
    void drawGrid(const Look& look, const wxSize& size);
    // The text's lower left corner at (x, y), in canvas pixels from the bottom left.
    void drawText(const TextPicture& picture, int x, int y, bool blended);
};
