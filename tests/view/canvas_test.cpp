/*
 * Drives the canvas and its frame through paint, idle, size and close events and watches what gets
 * drawn. A probe layer added to the scene counts the render passes and can draw a triangle whose
 * pixels are read back. Most events are handed straight to their handlers, so their effect is
 * complete when the call returns; the others are waited for by pumping the event loop. The last
 * test needs no window and checks the key tables alone.
 */
#include "view/tamsaglcanvas.h"

#include <atomic>
#include <functional>
#include <vector>

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <wx/stopwatch.h>

#include "app/tamsaframe.h"
#include "app/updatethread.h"
#include "download/downloadmanager.h"
#include "download/fileinformation.h"
#include "scene/imagelayer.h"
#include "scene/world.h"
#include "support/guitest.h"
#include "view/camera.h"
#include "view/statusoverlay.h"

namespace {
// Counts render passes; optionally draws one white triangle over the middle of the
// window, wound counter-clockwise (a front face) or clockwise.
class ProbeLayer : public Layer {
public:
    explicit ProbeLayer(Layer* parent) : Layer("probe", parent) {}

    void render(TamsaGLCanvas*) override {
        ++renders;
        if (!drawTriangle)
            return;
        // With both matrices set to identity, the vertices are window coordinates from -1 to 1,
        // and the triangle looks the same wherever the camera is. Pushing and popping gives the
        // camera's matrices back to whatever is drawn later.
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glColor3f(1, 1, 1);
        glBegin(GL_TRIANGLES);
        // The same three corners with the last two exchanged, which reverses the winding and
        // nothing else.
        if (clockwise) {
            glVertex2f(-0.9f, -0.9f); glVertex2f(0.0f, 0.9f); glVertex2f(0.9f, -0.9f);
        } else {
            glVertex2f(-0.9f, -0.9f); glVertex2f(0.9f, -0.9f); glVertex2f(0.0f, 0.9f);
        }
        glEnd();
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
    }

    std::atomic<int> renders{0};
    bool drawTriangle = false;
    bool clockwise = false;
};

struct CanvasFixture : testing::Test {
    void SetUp() override {
        frame = newFrame();
        // Naming the world as parent is not relied on to enter the layer in the scene, so it is
        // also added to the children.
        probe = new ProbeLayer(frame->world);
        frame->world->children.push_back(probe);
        // The probe stands for the picture: no status of the scene's own layer over it.
        frame->baseImageLayer = nullptr;
        canvas = frame->canvas;
        // A counted pass means that the window is up and that the work of the first pass, such as
        // starting the update thread, has been set going.
        ASSERT_TRUE(pumpUntil([&] { return probe->renders > 0; }, 5000)) << "no first paint";
        canvas->SetCurrent(*canvas->context);
    }
    // A test that closes the frame itself sets the pointer to null, so that a frame already on its
    // way out isn't closed again. Pumping events then lets the deferred destruction run.
    void TearDown() override {
        if (frame)
            frame->Close();
        pumpFor(30);
    }

    // Sends one idle event directly and returns how many passes it caused. No other event is
    // handled in between, so a paint can't be counted by mistake.
    int idle() {
        const int before = probe->renders;
        wxIdleEvent event;
        canvas->ProcessWindowEvent(event);
        return probe->renders - before;
    }

    // Lit pixels in the back buffer after one render pass, before any swap.
    std::vector<unsigned char> renderAndRead(int& width, int& height) {
        frame->render();
        glFinish();
        const wxSize size = canvas->GetSize();
        width = size.GetWidth();
        height = size.GetHeight();
        std::vector<unsigned char> pixels(size_t(width) * height);
        glReadBuffer(GL_BACK);
        // By default, rows are padded to a multiple of four bytes. At a width of 639 each row
        // would take 640 and the read would run past the end of the vector.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // One byte for each pixel, with the bottom row first; white gives 255.
        glReadPixels(0, 0, width, height, GL_RED, GL_UNSIGNED_BYTE, pixels.data());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return pixels;
    }

    TamsaFrame* frame = nullptr;
    TamsaGLCanvas* canvas = nullptr;
    ProbeLayer* probe = nullptr;
};
}  // namespace

TEST_F(CanvasFixture, TheFirstPassStartsOneThreadAndNoPassAfterTheCloseStartsAnother) {
    UpdateThread* first = frame->updateThread;
    ASSERT_NE(first, nullptr);
    frame->render();
    frame->render();
    EXPECT_EQ(frame->updateThread, first);

    // The handler is called directly instead of through Close(). The destruction it asks for waits
    // for the event loop, which isn't run here, so the frame may still be used below.
    wxCloseEvent close(wxEVT_CLOSE_WINDOW, frame->GetId());
    close.SetEventObject(frame);
    close.SetCanVeto(true);
    frame->ProcessWindowEvent(close);  // stops the thread, then lets the frame be destroyed
    EXPECT_TRUE(frame->threadStopped);
    EXPECT_EQ(frame->updateThread, nullptr);

    const int before = probe->renders;
    frame->render();  // still before destruction: draws, starts nothing
    EXPECT_EQ(probe->renders, before + 1);
    EXPECT_EQ(frame->updateThread, nullptr);

    wxStopWatch watch;
    frame->ProcessWindowEvent(close);  // a second close has no thread to wait for
    EXPECT_LT(watch.Time(), 150);
    frame = nullptr;
}

TEST_F(CanvasFixture, PaintAlwaysRendersIdleOnlyOncePerChange) {
    // Cleared first, so that the pass awaited below is owed to Refresh() and not to a change in
    // the world.
    frame->world->updated = false;
    const int before = probe->renders;
    canvas->Refresh();
    EXPECT_TRUE(pumpUntil([&] { return probe->renders > before; }, 3000));

    EXPECT_EQ(idle(), 0);
    frame->world->updated = true;
    EXPECT_EQ(idle(), 1);
    // The idle handler clears the flag it acted on, which is why the next idle event draws
    // nothing.
    EXPECT_FALSE(frame->world->updated);
    EXPECT_EQ(idle(), 0);
}

TEST_F(CanvasFixture, SizeEventsReachTheCameraOnceItExists) {
    Camera* camera = canvas->camera;
    // Takes the camera away to imitate the canvas during construction. It has to be put back
    // before events are pumped again.
    canvas->camera = nullptr;
    wxSizeEvent early(wxSize(123, 45));
    canvas->ProcessWindowEvent(early);  // ignored: no camera yet
    canvas->camera = camera;

    frame->SetClientSize(640, 480);
    // A window manager may apply the new size later, so both the canvas and the camera are polled
    // until they agree on it.
    EXPECT_TRUE(pumpUntil([&] { return camera->viewport.width == canvas->GetSize().GetWidth() &&
                                       camera->viewport.height == canvas->GetSize().GetHeight() &&
                                       canvas->GetSize() == wxSize(640, 480); }, 3000));
    EXPECT_EQ(camera->viewport.width, 640);
}

TEST_F(CanvasFixture, WireframeOutlinesFrontFacesAndBackFacesAreCulledInBothModes) {
    probe->drawTriangle = true;
    struct Case { const char* name; bool wireframe, clockwise; bool centreLit; bool anyLit; };
    const Case cases[] = {
        {"filled front face", false, false, true, true},
        {"outlined front face", true, false, false, true},
        {"filled back face", false, true, false, false},
        {"outlined back face", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas->wireframe = c.wireframe;
        probe->clockwise = c.clockwise;
        int width = 0, height = 0;
        const std::vector<unsigned char> red = renderAndRead(width, height);
        // The filled triangle covers the middle of the window. Its outline crosses that height
        // about 0.45 to either side, so the centre stays dark in wireframe.
        const bool centreLit = red[size_t(height / 2) * width + width / 2] > 128;
        size_t lit = 0;
        for (unsigned char r : red)
            lit += r > 128;
        EXPECT_EQ(centreLit, c.centreLit);
        EXPECT_EQ(lit > 0, c.anyLit);
        if (c.wireframe && c.anyLit) {
            // The filled triangle takes up 1.62 of the window's 4 square units, about 40 percent,
            // so a limit of 5 percent tells lines from a fill.
            EXPECT_LT(lit, red.size() / 20) << "outlines only";
        }
    }
    canvas->wireframe = false;
}

TEST_F(CanvasFixture, AStatusThatChangesIsDrawnOnceAndOnlyADownloadsBarKeepsATimer) {
    // A picture layer outside the scene, whose record nothing but this test changes.
    ImageLayer layer("status", frame->world, "a.jpg", "http://127.0.0.1:9/public/", "/nonexistent/",
                     Angle(-1, Angle::RADIANS), Angle(1, Angle::RADIANS), Angle(-3, Angle::RADIANS),
                     Angle(3, Angle::RADIANS), frame->world->radius);
    // The frame only borrows this local layer. The pointer is cleared at the end of the test,
    // before the layer is destroyed, so that later passes don't reach it.
    frame->baseImageLayer = &layer;
    FileInformation& file = *layer.fileInformation;
    frame->world->updated = false;

    struct Step {
        const char* name;
        std::function<void()> change;
        int passes;
        bool timer;
    };
    // The steps build on each other and must stay in this order. One byte of 1000 is too little to
    // move the bar by a pixel, while 500 moves it to the middle.
    const Step steps[] = {
        {"nothing to say", [] {}, 0, false},
        {"a download starts", [&] { file.downloading = true; file.totalBytes = 1000; }, 1, true},
        {"a byte more: the same pixel", [&] { file.downloadedBytes = 1; }, 0, true},
        {"half of it", [&] { file.downloadedBytes = 500; }, 1, true},
        {"it fails", [&] {
             file.setFailure(FileInformation::FailureKind::download, "HTTP status 404", "a line");
             file.failed = true;
             file.downloading = false;
         }, 1, false},
        {"the failure stands", [] {}, 0, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // The first event draws only if the picture of the status would differ; the second shows
        // that the drawn state was remembered.
        EXPECT_EQ(idle(), step.passes);
        EXPECT_EQ(idle(), 0) << "a status that stands draws nothing more";
        // A running download needs the timer to look for progress. A failure that stands doesn't
        // change by itself, so the timer must have stopped.
        EXPECT_EQ(canvas->statusTimer.IsRunning(), step.timer);
    }
    frame->baseImageLayer = nullptr;
}

// The first matching row wins, so a row behind one that matches everything it would is
// dead: each row must be the one found for some key and state of the modifiers.
TEST(KeyBindings, EveryRowIsTheFirstMatchOfSomeKeyEvent) {
    // Holds a reference, not a copy, because rows are later compared by address.
    struct Table { const char* name; const std::vector<TamsaGLCanvas::KeyBinding>& rows; };
    const Table tables[] = {{"pressed", TamsaGLCanvas::keyDownBindings},
                            {"released", TamsaGLCanvas::keyUpBindings}};
    // A row for any key has to be tried with a key that has no row of its own, or an earlier row
    // could answer for it.
    const int unbound = 'K';
    for (const Table& table : tables) {
        for (size_t i = 0; i < table.rows.size(); ++i) {
            SCOPED_TRACE(wxString::Format("%s, row %zu", table.name, i).ToStdString());
            const TamsaGLCanvas::KeyBinding& row = table.rows[i];
            bool reached = false;
            // Each bit of the counter is one modifier: 1 is Alt, 2 is Control, 4 is Shift. The
            // value 5 therefore means Alt and Shift, and 0 to 7 covers all combinations.
            for (int modifiers = 0; modifiers < 8 && !reached; ++modifiers) {
                wxKeyEvent event(wxEVT_KEY_DOWN);
                event.m_keyCode = row.key == TamsaGLCanvas::anyKey ? unbound : row.key;
                event.SetAltDown(modifiers & 1);
                event.SetControlDown(modifiers & 2);
                event.SetShiftDown(modifiers & 4);
                // Comparing addresses also catches an exact duplicate: the earlier row would be
                // returned every time, and the later one would never be reached.
                reached = TamsaGLCanvas::bindingOf(table.rows, event) == &row;
            }
            EXPECT_TRUE(reached);
        }
    }
}
