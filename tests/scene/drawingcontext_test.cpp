// The check that OpenGL is called only with the canvas's context current, at every place
// of the program that calls it, on a real frame and a second real context.
#include "scene/drawingcontext.h"

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <wx/debug.h>

#include "app/tamsaframe.h"
#include "geometry/vector.h"
#include "support/glwindow.h"
#include "scene/imagelayer.h"
#include "scene/picturestatus.h"
#include "scene/texture.h"
#include "scene/uploadcontext.h"
#include "scene/vertextable.h"
#include "support/guitest.h"
#include "support/pictures.h"
#include "view/camera.h"
#include "view/statusoverlay.h"
#include "view/tamsaglcanvas.h"

namespace {
std::vector<wxString> assertions;

void recordAssertion(const wxString&, int, const wxString&, const wxString&, const wxString& msg) {
    assertions.push_back(msg);
}

// Collects the assertions that fail while it lives, instead of failing the test.
struct RecordedAssertions {
    RecordedAssertions() : previous(wxSetAssertHandler(recordAssertion)) { assertions.clear(); }
    ~RecordedAssertions() { wxSetAssertHandler(previous); }
    wxAssertHandler_t previous;
};

std::unique_ptr<VertexTable> triangle() {
    auto table = std::make_unique<VertexTable>(3, true, false, false);
    for (unsigned v = 0; v < 3; ++v) {
        table->setPosition(v, Vector(v == 1, v == 2, 0));
        table->setNormal(v, Vector(0, 0, 1));
    }
    table->setPrimitiveCount(1);
    table->setPrimitive(0, 0, 1, 2);
    return table;
}

const unsigned char white[4] = {255, 255, 255, 255};

struct DrawingContextFixture : testing::Test {
    void SetUp() override {
        ASSERT_TRUE(other.ready);
        frame = newFrame();
        // The first paint makes the canvas's context current and the one to draw with.
        ASSERT_TRUE(waitForPaint(frame));
        ASSERT_TRUE(frame->canvas->makeCurrent());
    }
    void TearDown() override {
        if (frame) {
            release();
            frame->Close();
        }
        pumpFor(30);
    }

    // A texture and buffers made in the canvas's context, for the calls that free them.
    void prepare() {
        frame->canvas->makeCurrent();
        // First, since a loadVBOs without a context loses the process-wide entry points
        // that freeing the old buffers needs.
        std::unique_ptr<VertexTable> table = triangle();
        table->loadVBOs(false, false);
        release();
        buffered = std::move(table);
        loaded = std::make_unique<Texture>(1, 1, white);
        loaded->getId();
    }
    void release() {
        frame->canvas->makeCurrent();
        if (loaded)
            loaded->unLoad();
        loaded.reset();
        buffered.reset();
    }

    struct Place {
        const char* name;  // as the check names it
        std::function<void()> call;
        bool fillsTextures = false;  // an upload context will do too
    };
    std::vector<Place> places() {
        Camera* camera = frame->canvas->camera;
        return {
            {"Camera::update", [=] { camera->update(); }},
            {"Camera::setProjection", [=] { camera->setProjection(camera->viewport); }},
            {"Camera::setView", [=] { camera->setView(); }},
            {"TamsaFrame::render", [=] { frame->render(); }},
            {"StatusOverlay::draw", [] {
                 StatusOverlay overlay;
                 overlay.draw(PictureStatus(PictureStatus::downloadFailed, 0, 0, "HTTP status 404"),
                              wxSize(200, 100), 0);
             }},
            {"Texture::load", [] { Texture(1, 1, white).load(); }},
            {"Texture::unLoad", [this] { loaded->unLoad(); }, true},
            {"Texture::loadElsewhere", [] {
                 Texture picture(testPicture("2x2.jpg"));
                 picture.loadElsewhere();
                 picture.unLoad();
             }, true},
            {"VertexTable::draw", [] { triangle()->draw(false, false); }},
            {"VertexTable::loadVBOs", [] { triangle()->loadVBOs(false, false); }},
            {"VertexTable::unLoadVBOs", [this] { buffered->unLoadVBOs(); }},
            {"ImageLayer::warmUp", [] { ImageLayer::warmUp(); }},
        };
    }

    GLWindow other;  // a second context, of a window that is not the program's
    TamsaFrame* frame = nullptr;
    std::unique_ptr<Texture> loaded;
    std::unique_ptr<VertexTable> buffered;
};
}  // namespace

TEST_F(DrawingContextFixture, EveryPlaceThatCallsOpenGLFailsAnAssertionUnlessTheCanvasContextIsCurrent) {
    struct Situation {
        const char* name;
        std::function<void()> makeCurrent;
        bool asserts;
        bool upload;  // a texture may be filled
    };
    // Made while the canvas's context is current, as the canvas makes it.
    frame->canvas->makeCurrent();
    std::unique_ptr<UploadContext> upload(UploadContext::create());
    ASSERT_TRUE(upload);
    const Situation situations[] = {
        {"the canvas's context", [this] { frame->canvas->makeCurrent(); }, false, true},
        {"another window's context", [this] { other.canvas->SetCurrent(*other.context); }, true,
         false},
        {"no context, as on the update thread", [] { makeNoContextCurrent(); }, true, false},
        {"this thread's upload context", [&] { upload->makeCurrent(); }, true, true},
    };
    for (const Situation& situation : situations) {
        for (const Place& place : places()) {
            SCOPED_TRACE(wxString::Format("%s with %s", place.name, situation.name).ToStdString());
            prepare();
            situation.makeCurrent();
            RecordedAssertions recorded;
            place.call();
            upload->release();
            if (!situation.asserts || (situation.upload && place.fillsTextures)) {
                EXPECT_TRUE(assertions.empty()) << assertions.front();
                continue;
            }
            ASSERT_FALSE(assertions.empty());
            EXPECT_TRUE(assertions.front().StartsWith(place.name)) << assertions.front();
            EXPECT_TRUE(assertions.front().Contains("without the canvas's context current"));
        }
    }
}

TEST_F(DrawingContextFixture, TheCanvasForgetsItsContextBeforeDeletingIt) {
    EXPECT_TRUE(DrawingContext::isCurrent());
    release();
    frame->Destroy();
    frame = nullptr;
    pumpFor(30);
    other.canvas->SetCurrent(*other.context);
    EXPECT_FALSE(DrawingContext::isCurrent()) << "nothing is adopted any more";
}
