#pragma once

#include <vector>

#include <wx/gdicmn.h>
#include <wx/string.h>

#include "scene/picturestatus.h"

class Texture;
class wxDC;

// What the black window shows while no globe is drawn: during a download a thin bar near
// the bottom, filled to the share done when the server sent a size and otherwise crossed by
// a segment that sweeps to and fro, under a caption; when the picture failed, or another
// viewer fetches it, a few lines centred on the canvas. The text is drawn by the toolkit
// into a bitmap and shown as a texture, made again only when the text or the canvas size
// changes. GUI thread only; draw() needs the canvas's context current. Owns the text's
// Texture, whose OpenGL name goes with the context.
class StatusOverlay {
public:
    // A download's bar changes at most this often: about four repaints a second.
    static const int stepMs = 250;

    // What a status looks like on a canvas at a moment: equal looks draw the same pixels.
    struct Look {
        PictureStatus::Kind kind = PictureStatus::none;
        wxString text;   // the message's lines, joined by '\n'
        wxSize size;     // the canvas's
        int barFrom = 0;  // the bright part of a download's bar, in pixels from its left end
        int barTo = 0;
        bool operator==(const Look& other) const;
        bool operator!=(const Look& other) const { return !(*this == other); }
    };

    StatusOverlay();
    ~StatusOverlay();

    StatusOverlay(const StatusOverlay&) = delete;
    StatusOverlay& operator=(const StatusOverlay&) = delete;

    // The lines shown for a status: all of the wording is in one table here. None for none.
    static std::vector<wxString> message(const PictureStatus& status);
    // The look of a status on a canvas of `size` at `timeMs` of a steady clock.
    static Look lookOf(const PictureStatus& status, const wxSize& size, long long timeMs);
    // Where a download's bar lies on a canvas of `size`; y counts from the bottom, as
    // OpenGL does.
    static wxRect barTrack(const wxSize& size);
    // The text's words in lines no wider than `width` in the DC's font, each '\n' starting
    // a new line; a word too wide on its own (a long path) is shortened in its middle with
    // an ellipsis. In time linear in the text's length.
    static std::vector<wxString> wrap(const wxDC& dc, const wxString& text, int width);

    // Whether drawing the status now would change the picture that the last draw() made.
    bool outdated(const PictureStatus& status, const wxSize& size, long long timeMs) const;
    // Draws the status over the pass's picture and keeps its look. For none it draws
    // nothing (it only lets go of the text's texture), so what the pass drew stays exactly
    // as it is.
    void draw(const PictureStatus& status, const wxSize& size, long long timeMs);
    // The look drawn last changes with time or progress: a download's bar.
    bool moving() const { return shown.kind == PictureStatus::downloading; }

    Look shown;            // drawn last
    Texture* textTexture;  // owned; the text of `textLook`; null when none is shown
    unsigned textsMade;    // texts drawn into a bitmap and uploaded so far

private:
    // Draws the look's text into a bitmap and makes it the texture, padded to sides that
    // are powers of two, which every OpenGL implementation takes.
    void makeText(const Look& look);
    void releaseText();
    void drawBar(const Look& look) const;
    // The text's lower left corner at (x, y), in canvas pixels from the bottom left.
    void drawText(int x, int y);

    Look textLook;         // the text and canvas size the texture was made for
    int textWidth;         // the text's pixels within the texture
    int textHeight;
};
