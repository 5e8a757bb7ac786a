/*
 * Tests the status overlay on two levels. The static functions that choose the message, wrap it
 * and work out the look are compared with expected values, and for these no GL context is needed.
 * The drawing tests use a real GL window: they clear the back buffer, let the overlay draw a
 * status or a ready-made look, read the red channel back and measure which pixels are lit. Each
 * drawing test keeps one overlay through all its draws, so the counts of texts made and the checks
 * on released textures depend on the order of those draws.
 */
#include "view/statusoverlay.h"

#include <set>
#include <vector>

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <wx/arrstr.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

#include "support/glwindow.h"

namespace {
// Window, overlay and pixel reads share this size, and several tests use its numbers directly: 200
// is the middle column, 249 the lowest row counted from the top. Changing it means changing those
// too.
const wxSize canvasSize(400, 250);

// The literals hold characters outside ASCII such as the ellipsis, so they are decoded explicitly
// as UTF-8 and do not depend on the locale.
std::vector<wxString> lines(std::initializer_list<const char*> utf8) {
    std::vector<wxString> out;
    for (const char* line : utf8)
        out.push_back(wxString::FromUTF8(line));
    return out;
}

// A GL window of the viewer's test size, cleared to black before each draw.
class StatusDrawing : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no GL call is made without a
    // usable window.
    void SetUp() override { ASSERT_TRUE(window.ready); }

    // The red channel of the back buffer, rows bottom-up, after the status was drawn over
    // black.
    std::vector<unsigned char> drawn(const PictureStatus& status, long long timeMs = 0) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The overlay lives on between calls, so a second call with the same status also shows
        // whether its texture is reused.
        overlay.draw(status, canvasSize, timeMs);
        return backBuffer();
    }

    std::vector<unsigned char> backBuffer() {
        glFinish();
        std::vector<unsigned char> red(size_t(canvasSize.GetWidth()) * canvasSize.GetHeight());
        glReadBuffer(GL_BACK);
        // Rows must be packed without padding, because the callers index with y * width + x. At a
        // width of 400 the default alignment of 4 would do as well, but at 401 each row would take
        // 404 bytes and the read would run past the vector.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, canvasSize.GetWidth(), canvasSize.GetHeight(), GL_RED, GL_UNSIGNED_BYTE,
                     red.data());
        // GL keeps an error until it is asked for, so one raised by the draw before this read also
        // shows up here.
        expectNoGlError("reading the back buffer");
        return red;
    }

    // Smallest rectangle of lit pixels, y from the bottom; empty when nothing is lit.
    static wxRect litBox(const std::vector<unsigned char>& red) {
        // The first lit pixel becomes a 1 x 1 box and each later one stretches it. Red values up
        // to 8 count as dark. The unfilled part of a download's bar is brighter than that, so it
        // belongs to the box.
        wxRect box;
        for (int y = 0; y < canvasSize.GetHeight(); ++y)
            for (int x = 0; x < canvasSize.GetWidth(); ++x)
                if (red[size_t(y) * canvasSize.GetWidth() + x] > 8)
                    box = box.IsEmpty() ? wxRect(x, y, 1, 1) : box.Union(wxRect(x, y, 1, 1));
        return box;
    }

    // Members are destroyed in reverse order, so the overlay with its textures goes first, while
    // the window is still there. Keep the window declared before it.
    GLWindow window{canvasSize.GetWidth(), canvasSize.GetHeight()};
    StatusOverlay overlay;
};
}  // namespace

namespace {
// A failure of the month's picture from the default server, its details in `logPath`.
PictureStatus failure(PictureStatus::Kind kind, const char* reason,
                      const wxString& logPath = "/home/someone/tamsalog.txt") {
    // The byte counts stay zero because a failure's message does not show them. File and host are
    // always filled in, although the message for an unusable picture names neither.
    PictureStatus status(kind, 0, 0, reason);
    status.file = "world.topo.bathy.200412.jpg";
    status.host = "127.0.0.1:8642";
    status.logPath = logPath;
    return status;
}
}  // namespace

TEST(StatusOverlay, SaysWhatFailedWhereWhyAndWhereTheDetailsAre) {
    struct Case {
        const char* name;
        PictureStatus status;
        std::vector<wxString> expected;
    };
    // The texts are compared whole. A full stop is added only where the reason lacks one: "HTTP
    // status 404" gains it, "the server said no." stays as it is. Only a failed download offers
    // F5, and an empty log path turns the second line to standard error. The reason with braces
    // would come out changed if placeholders were replaced again in text already inserted.
    const Case cases[] = {
        {"nothing to say", PictureStatus(), {}},
        {"a download", PictureStatus(PictureStatus::downloading, 10, 100),
         lines({"Downloading the picture of the Earth\u2026"})},
        {"another viewer's download", PictureStatus(PictureStatus::waiting),
         lines({"Another Tamsa window is fetching the picture\u2026",
                "The globe appears when it is done."})},
        {"a 404", failure(PictureStatus::downloadFailed, "HTTP status 404"),
         lines({"The picture world.topo.bathy.200412.jpg could not be downloaded from "
                "127.0.0.1:8642: HTTP status 404.",
                "Press F5 to try again. Details are in /home/someone/tamsalog.txt."})},
        {"an unusable cached picture",
         failure(PictureStatus::unusable, "sides not powers of two (1000 x 500)"),
         lines({"The cached picture cannot be used: sides not powers of two (1000 x 500).",
                "Details are in /home/someone/tamsalog.txt."})},
        {"no log file", failure(PictureStatus::downloadFailed, "HTTP status 404", ""),
         lines({"The picture world.topo.bathy.200412.jpg could not be downloaded from "
                "127.0.0.1:8642: HTTP status 404.",
                "Press F5 to try again. Details are on standard error."})},
        {"a reason that ends a sentence", failure(PictureStatus::unusable, "the server said no."),
         lines({"The cached picture cannot be used: the server said no.",
                "Details are in /home/someone/tamsalog.txt."})},
        // A server's error text reaches the window as it is: nothing in it is a format.
        {"a reason with format characters and placeholders",
         failure(PictureStatus::unusable, "100%s {reason} {host} {details} %n"),
         lines({"The cached picture cannot be used: 100%s {reason} {host} {details} %n.",
                "Details are in /home/someone/tamsalog.txt."})},
        // Started from a folder whose name holds a newline: still one line.
        {"a log path with a newline",
         failure(PictureStatus::unusable, "why", "/home/a\nb/tamsalog.txt"),
         lines({"The cached picture cannot be used: why.",
                "Details are in /home/a\\nb/tamsalog.txt."})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the vectors checks the number and order of the lines too; no status must give
        // no lines at all, not one empty line.
        EXPECT_EQ(StatusOverlay::message(c.status), c.expected);
    }
}

TEST(StatusOverlay, WrapsAtSpacesAndShortensAWordTooWideInItsMiddle) {
    wxBitmap scratch(1, 1, 24);
    wxMemoryDC dc(scratch);
    // Text widths depend on the desktop's font, so the checks below ask for properties of the
    // lines and not for fixed places to break.
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    // A 3000-character HOME: the path is far wider than any window.
    const wxString path = "/home/" + wxString('h', 3000) + "/.Tamsa/cache/world.topo.bathy.200412.jpg.tmp:";
    const wxString ellipsis = wxString::FromUTF8("\u2026");
    struct Case {
        const char* name;
        wxString text;
        int width;
    };
    const Case cases[] = {
        {"one short line", "Details are in tamsalog.txt.", 368},
        {"words wrapped", "The picture could not be downloaded: the server said no to every request.", 120},
        {"new lines kept", "first\nsecond line", 368},
        {"a long path in a sentence, 320 x 240", "could not write " + path + " the disk is full", 288},
        {"a long path alone", path, 288},
        {"a window narrower than a short path", "see /home/someone/tamsalog.txt now", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<wxString> lines = StatusOverlay::wrap(dc, c.text, c.width);
        wxArrayString given, shown;
        // Both sides are reduced to a flat list of words, which makes the comparison independent
        // of where lines break. The '\0' switches off wxSplit's escape character, so a backslash
        // in a text stays an ordinary character.
        for (const wxString& paragraph : wxSplit(c.text, '\n', '\0'))
            for (const wxString& word : wxSplit(paragraph, ' ', '\0'))
                given.push_back(word);
        for (const wxString& line : lines) {
            EXPECT_LE(dc.GetTextExtent(line).GetWidth(), c.width) << line;
            for (const wxString& word : wxSplit(line, ' ', '\0'))
                shown.push_back(word);
        }
        // The flat word lists cannot tell a new line from a space, so this catches paragraphs that
        // were joined: "first\nsecond line" must give at least two lines even though it might fit
        // on one.
        EXPECT_GE(lines.size(), wxSplit(c.text, '\n', '\0').size());
        // Every word in its order; one too wide keeps its start and end around the ellipsis.
        ASSERT_EQ(shown.size(), given.size());
        for (size_t i = 0; i < given.size(); ++i) {
            if (shown[i] == given[i])
                continue;
            // A word may be changed only if it could not fit on a line by itself; shortening one
            // that merely needed wrapping fails here.
            EXPECT_GT(dc.GetTextExtent(given[i]).GetWidth(), c.width) << given[i];
            ASSERT_TRUE(shown[i].Contains(ellipsis)) << shown[i];
            // Without an ellipsis this would return the whole word and the next call an empty
            // string, which ends every word; the assertion before rules that out.
            const wxString start = shown[i].BeforeFirst(ellipsis[0]);
            const wxString end = shown[i].AfterFirst(ellipsis[0]);
            EXPECT_TRUE(given[i].StartsWith(start) && given[i].EndsWith(end)) << shown[i];
            // In the 288-pixel cases more than 8 characters must survive on each side, so that the
            // path can still be recognised. At 40 pixels there may be no room for that, and only
            // the order of start and end is checked.
            if (c.width > 200) {
                EXPECT_GT(start.length(), 8u) << shown[i];
                EXPECT_GT(end.length(), 8u) << shown[i];
            }
        }
    }
}

TEST(StatusOverlay, ABarShowsTheShareWhenTheSizeIsKnownAndASweepingSegmentOtherwise) {
    const int track = StatusOverlay::barTrack(canvasSize).GetWidth();
    struct Case {
        const char* name;
        long long downloaded, total;
        int barTo;
    };
    // The bar's end is the track's width times the share, rounded down. 1500 of 1000 bytes would
    // give one and a half tracks and must stop at the track's end.
    const Case cases[] = {
        {"nothing yet", 0, 1000, 0},
        {"a quarter", 250, 1000, track / 4},
        {"all", 1000, 1000, track},
        {"more than the server said", 1500, 1000, track},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureStatus status(PictureStatus::downloading, c.downloaded, c.total);
        // With a known size the bar depends on the bytes alone, so widely different times must
        // give the same look.
        for (long long timeMs : {0LL, 1234LL, 99999LL}) {
            const StatusOverlay::Look look = StatusOverlay::lookOf(status, canvasSize, timeMs);
            EXPECT_EQ(look.barFrom, 0);
            EXPECT_EQ(look.barTo, c.barTo);
        }
    }

    // Without a size: a quarter of the track that moves once per step, end to end and back.
    const PictureStatus unsized(PictureStatus::downloading, 5000, 0);
    // The set is sorted, so its first and last elements are the leftmost and rightmost starts the
    // segment ever had.
    std::set<int> places;
    int changes = 0;
    StatusOverlay::Look last = StatusOverlay::lookOf(unsized, canvasSize, 0);
    // Sixteen steps are sampled every 10 ms. A change is seen at the first sample after it
    // happens, so the check that changes fall on whole steps needs stepMs to be a multiple of 10.
    for (long long timeMs = 0; timeMs < 8 * StatusOverlay::stepMs * 2; timeMs += 10) {
        const StatusOverlay::Look look = StatusOverlay::lookOf(unsized, canvasSize, timeMs);
        EXPECT_EQ(look.barTo - look.barFrom, track / 4);
        EXPECT_GE(look.barFrom, 0);
        EXPECT_LE(look.barTo, track);
        if (look != last) {
            ++changes;
            EXPECT_EQ(timeMs % StatusOverlay::stepMs, 0) << "a change between steps";
        }
        places.insert(look.barFrom);
        last = look;
    }
    // Sixteen steps have 15 boundaries between them, and the segment must move at each one. A
    // pause of one step at either end would give fewer changes.
    EXPECT_EQ(changes, 2 * 8 - 1);
    EXPECT_EQ(*places.begin(), 0);
    // The segment is a quarter of the track wide, so at the far end it starts one segment's width
    // before the track's end.
    EXPECT_EQ(*places.rbegin(), track - track / 4);

    // A text stands still, and nothing at all looks the same on any canvas.
    const PictureStatus failed(PictureStatus::downloadFailed, 0, 0, "HTTP status 404");
    EXPECT_EQ(StatusOverlay::lookOf(failed, canvasSize, 0),
              StatusOverlay::lookOf(failed, canvasSize, 123456));
    // The canvas size is part of the look of a text, so a window one pixel wider already counts as
    // a different look.
    EXPECT_NE(StatusOverlay::lookOf(failed, canvasSize, 0),
              StatusOverlay::lookOf(failed, wxSize(401, 250), 0));
    EXPECT_EQ(StatusOverlay::lookOf(PictureStatus(), canvasSize, 0),
              StatusOverlay::lookOf(PictureStatus(), wxSize(9, 9), 5));
    // A canvas without an area (a minimised window) shows nothing.
    EXPECT_EQ(StatusOverlay::lookOf(failed, wxSize(0, 250), 0).kind, PictureStatus::none);
}

TEST_F(StatusDrawing, ATextIsCentredAndMadeAgainOnlyForAnotherTextOrSize) {
    const PictureStatus failed(PictureStatus::downloadFailed, 0, 0, "HTTP status 404");
    const wxRect box = litBox(drawn(failed));
    ASSERT_FALSE(box.IsEmpty());
    // The box holds only lit glyph pixels, not the full height of the text lines, so its centre
    // may lie a few pixels off the canvas's, more so vertically.
    EXPECT_NEAR(box.GetX() + box.GetWidth() / 2.0, canvasSize.GetWidth() / 2.0, 4);
    EXPECT_NEAR(box.GetY() + box.GetHeight() / 2.0, canvasSize.GetHeight() / 2.0, 8);
    EXPECT_GT(box.GetHeight(), 15) << "two lines";
    EXPECT_LT(box.GetHeight(), canvasSize.GetHeight() / 2);
    EXPECT_FALSE(overlay.moving());

    ASSERT_NE(overlay.statusText.texture, nullptr);
    EXPECT_EQ(overlay.textsMade, 1u);
    drawn(failed);
    EXPECT_EQ(overlay.textsMade, 1u) << "the same text was made again";
    // Time alone does not make a standing text outdated, however much of it passes; a different
    // reason does, as the next check shows.
    EXPECT_FALSE(overlay.outdated(failed, canvasSize, 99999));
    EXPECT_TRUE(overlay.outdated(PictureStatus(PictureStatus::downloadFailed, 0, 0, "HTTP status 500"),
                                 canvasSize, 0));

    // The counts build on each other: one text for the first draw, still one after the repeat, two
    // after the narrower canvas, three after the next status.
    overlay.draw(failed, wxSize(300, 250), 0);
    EXPECT_EQ(overlay.textsMade, 2u) << "another width wraps the lines anew";
    drawn(PictureStatus(PictureStatus::unusable, 0, 0, "no memory for the pixels"));
    EXPECT_EQ(overlay.textsMade, 3u);
    // A reason too long for one line, with a path longer than the window, is wrapped.
    const wxRect wrapped = litBox(drawn(PictureStatus(
        PictureStatus::downloadFailed, 0, 0,
        "could not write /home/someone/.Tamsa/cache/Earth/BmngBathy/world.topo.bathy.200412.jpg.tmp: "
        "the disk is full (HTTP status 200)")));
    // At least 8 columns stay free on both sides, even though the path in the reason may be wider
    // than the window.
    EXPECT_GE(wrapped.GetX(), 8);
    EXPECT_LE(wrapped.GetRight(), canvasSize.GetWidth() - 8);
    EXPECT_GT(wrapped.GetHeight(), box.GetHeight());
}

TEST_F(StatusDrawing, ADownloadsBarAndItsCaptionLieAlongTheBottom) {
    const PictureStatus half(PictureStatus::downloading, 500, 1000);
    const std::vector<unsigned char> red = drawn(half);
    const wxRect track = StatusOverlay::barTrack(canvasSize);
    const wxRect box = litBox(red);
    EXPECT_EQ(box.GetY(), track.GetY()) << "nothing below the bar";
    // Rows count upwards here, so GetBottom gives the highest lit row on the screen, the top of
    // the caption. It must stay below row 83 of 250.
    EXPECT_LT(box.GetBottom(), canvasSize.GetHeight() / 3) << "the caption sits on the bar";
    EXPECT_GT(box.GetHeight(), track.GetHeight() + 8) << "no caption";
    // Along the bar's middle row: bright up to half the track, dark after it.
    const unsigned char* row = red.data() + size_t(track.GetY() + 1) * canvasSize.GetWidth();
    int bright = 0, dark = 0;
    for (int x = track.GetLeft(); x <= track.GetRight(); ++x) {
        bright += row[x] > 128;
        dark += row[x] > 8 && row[x] <= 128;
    }
    // Both counts together make up the whole track, so no pixel of it is left black. A track of
    // 301 pixels, for example, would have 150 bright and 151 dark ones.
    EXPECT_EQ(bright, track.GetWidth() / 2);
    EXPECT_EQ(dark, track.GetWidth() - track.GetWidth() / 2);
    // A download counts as moving even when its size is known and the time does not change its
    // look.
    EXPECT_TRUE(overlay.moving());
}

namespace {
// Everything that may show over the globe at once.
StatusOverlay::Look everything() {
    // The look is filled by hand and not through lookOf. Its kind keeps the default, with which no
    // status text is drawn over the other parts.
    StatusOverlay::Look look;
    look.readout = wxString::FromUTF8("12.345° N  45.678° E   height 1 234 km");
    look.scalePixels = 100;
    look.scaleLabel = "1 000 km";
    look.compass = true;
    look.north = 0.5;
    look.help = true;
    // The flag marks a meridian's label; then come column and row, with the row counted from the
    // top, so 249 is the canvas's lowest.
    look.grid = {{true, 200, 249, wxString::FromUTF8("30° E")},
                 {false, 0, 60, wxString::FromUTF8("10° N")}};
    return look;
}
}  // namespace

TEST_F(StatusDrawing, GridLabelsLieAtTheBottomAndLeftEdgesAndGoWithTheGrid) {
    StatusOverlay::Look look;
    look.grid = {{true, 300, 249, wxString::FromUTF8("30° E")},
                 {false, 0, 50, wxString::FromUTF8("10° N")}};
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    overlay.draw(look, canvasSize);
    const std::vector<unsigned char> red = backBuffer();
    // Each label alone in its quarter: the meridian's centred on its column at the bottom,
    // the parallel's at the left, centred on its row (rows count from the top there).
    auto lit = [&](int left, int bottom, int right, int top) {
        // The right and top limits are excluded, so neighbouring areas share no pixel. Rows count
        // from the bottom, as in the buffer read back.
        wxRect box;
        for (int y = bottom; y < top; ++y)
            for (int x = left; x < right; ++x)
                if (red[size_t(y) * canvasSize.GetWidth() + x] > 8)
                    box = box.IsEmpty() ? wxRect(x, y, 1, 1) : box.Union(wxRect(x, y, 1, 1));
        return box;
    };
    const wxRect meridian = lit(200, 0, 400, 100), parallel = lit(0, 100, 200, 250);
    ASSERT_FALSE(meridian.IsEmpty());
    ASSERT_FALSE(parallel.IsEmpty());
    EXPECT_NEAR(meridian.GetX() + meridian.GetWidth() / 2.0, 300, 3);
    EXPECT_LT(meridian.GetY(), 10);
    EXPECT_LT(parallel.GetX(), 6);
    // Row 50 from the top is row 250 - 1 - 50 = 199 from the bottom, where the label's centre must
    // lie.
    EXPECT_NEAR(parallel.GetY() + parallel.GetHeight() / 2.0, 250 - 1 - 50, 3);
    // The two remaining quarters must be dark, which shows that neither label spills over or is
    // drawn a second time.
    EXPECT_TRUE(lit(0, 0, 200, 100).IsEmpty());
    EXPECT_TRUE(lit(200, 100, 400, 250).IsEmpty());
    EXPECT_EQ(overlay.gridTexts.size(), 2u);

    // With the grid off nothing is drawn, and the labels' textures go.
    glClear(GL_COLOR_BUFFER_BIT);
    overlay.draw(StatusOverlay::Look(), canvasSize);
    EXPECT_TRUE(litBox(backBuffer()).IsEmpty());
    EXPECT_TRUE(overlay.gridTexts.empty());
}

TEST_F(StatusDrawing, NothingIsDrawnForNoStatusAndTheRenderPassesStatesArePutBack) {
    struct Case {
        const char* name;
        StatusOverlay::Look look;
    };
    const Case cases[] = {
        {"a status", StatusOverlay::lookOf(PictureStatus(PictureStatus::waiting), canvasSize, 0)},
        {"everything over the globe", everything()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What a render pass may leave: wireframe faces, culling, depth test, a colour, a
        // projection and a viewport of its own.
        glViewport(0, 0, 10, 10);
        glPolygonMode(GL_FRONT, GL_LINE);
        glEnable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glColor3f(0.25f, 0.5f, 0.75f);
        // A scaled projection differs from the identity, so an overlay that merely reset the
        // matrix instead of restoring it would fail the comparison below.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glScalef(2, 3, 4);
        glMatrixMode(GL_MODELVIEW);
        GLdouble projectionBefore[16], projectionAfter[16];
        glGetDoublev(GL_PROJECTION_MATRIX, projectionBefore);

        // Filled even in wireframe mode, over the depth left by the pass, on the whole canvas.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        overlay.draw(c.look, canvasSize);
        const wxRect box = litBox(backBuffer());
        // Inside the 10 x 10 viewport set above nothing could be wider than 10 pixels, so this
        // width shows that the overlay sets a viewport of its own.
        EXPECT_GT(box.GetWidth(), 100);
        EXPECT_NEAR(box.GetX() + box.GetWidth() / 2.0, canvasSize.GetWidth() / 2.0, 40);

        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 10);
        EXPECT_EQ(viewport[3], 10);

        GLint polygonMode[2] = {0, 0};
        glGetIntegerv(GL_POLYGON_MODE, polygonMode);
        EXPECT_EQ(polygonMode[0], GL_LINE);
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        // Neither texturing nor blending was switched on above, and both are off by default in GL,
        // so whatever the overlay needs of them must be off again.
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        GLfloat colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);
        EXPECT_FLOAT_EQ(colour[0], 0.25f);
        EXPECT_FLOAT_EQ(colour[2], 0.75f);
        glGetDoublev(GL_PROJECTION_MATRIX, projectionAfter);
        // The values must match exactly, since a restored matrix is the same matrix and not one
        // computed back.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(projectionAfter[i], projectionBefore[i]);
        GLint matrixMode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
        EXPECT_EQ(matrixMode, GL_MODELVIEW);
        expectNoGlError("drawing the status");

        // Once there is nothing to say (the globe is drawn), the pass's picture stays as it is.
        glClearColor(0.5f, 0.25f, 0.125f, 1);
        // On a background that is not black, both lighter and darker drawing would alter the red
        // channel.
        glClear(GL_COLOR_BUFFER_BIT);
        const std::vector<unsigned char> before = backBuffer();
        overlay.draw(PictureStatus(), canvasSize, 0);
        EXPECT_EQ(backBuffer(), before);
        // An empty status must also release the textures of the previous draw, not merely leave
        // them undrawn.
        for (const StatusOverlay::TextPicture* text :
             {&overlay.statusText, &overlay.readoutText, &overlay.scaleText, &overlay.helpText})
            EXPECT_EQ(text->texture, nullptr);
        EXPECT_TRUE(overlay.gridTexts.empty());
        EXPECT_FALSE(overlay.moving());
        // The window and its GL state carry over to the next case, so the changes made above are
        // undone here.
        glViewport(0, 0, canvasSize.GetWidth(), canvasSize.GetHeight());
        glPolygonMode(GL_FRONT, GL_FILL);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
    }
}
