#include "app/tamsaframe.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <wx/stopwatch.h>

#include "app/commandline.h"
#include "download/fileinformation.h"
#include "scene/imagelayer.h"
#include "scene/world.h"
#include "support/guitest.h"
#include "view/camera.h"
#include "view/tamsaglcanvas.h"

namespace {
// A shown frame whose canvas is on screen, with the canvas's context current.
TamsaFrame* showFrame() {
    TamsaFrame* frame = newFrame();
    EXPECT_TRUE(pumpUntil([&] { return frame->canvas->IsShownOnScreen(); }, 5000));
    frame->canvas->SetCurrent(*frame->canvas->context);
    return frame;
}
}  // namespace

TEST(TamsaFrame, IsTheDefaultTopLevelWindowWithTheCanvasFillingIt) {
    TamsaFrame* frame = showFrame();
    EXPECT_EQ(frame->GetId(), 6000);
    EXPECT_EQ(frame->GetTitle(), "Tamsa World Explorer");
    EXPECT_EQ(frame->GetName(), "frame");
    EXPECT_EQ(frame->GetWindowStyleFlag(), 0x20401E40L);
    EXPECT_EQ(frame->GetWindowStyleFlag(), long(wxDEFAULT_FRAME_STYLE));
    EXPECT_FALSE(frame->GetIcons().IsEmpty());
    ASSERT_NE(frame->canvas, nullptr);
    EXPECT_EQ(frame->canvas->GetParent(), frame);
    EXPECT_EQ(frame->canvas->GetName(), "GLCanvas");
    EXPECT_FALSE(frame->canvas->wireframe);
    EXPECT_FALSE(frame->threadStopped);
    EXPECT_EQ(frame->updateThread, nullptr);
    // The scene: the Earth, seen by the camera that the canvas owns.
    ASSERT_NE(frame->world, nullptr);
    EXPECT_EQ(frame->world->name, "Earth");
    EXPECT_EQ(frame->world->radius, 6378137);
    ASSERT_NE(frame->canvas->camera, nullptr);
    EXPECT_EQ(frame->canvas->camera->canvas, frame->canvas);
    EXPECT_EQ(frame->canvas->camera->worldRadius, 6378137);
    pumpFor(50);
    EXPECT_EQ(frame->canvas->GetSize(), frame->GetClientSize());
    frame->Destroy();
    pumpFor(20);
}

TEST(TamsaFrame, TheCanvasHasADoubleBufferedRgbaFormatWithDepth) {
    TamsaFrame* frame = showFrame();
    GLint depthBits = 0, redBits = 0;
    GLboolean doubleBuffer = GL_FALSE;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    glGetIntegerv(GL_RED_BITS, &redBits);
    glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffer);
    EXPECT_GE(depthBits, 16);
    EXPECT_GE(redBits, 8);
    EXPECT_EQ(doubleBuffer, GL_TRUE);
    frame->Destroy();
    pumpFor(20);
}

TEST(TamsaFrame, RenderWithoutAWorldClearsToBlackSleepsAndStartsNoThread) {
    TamsaFrame* frame = showFrame();
    World* world = frame->world;
    frame->world = nullptr;  // the no-world path, whatever the constructor built
    glClearColor(1, 0, 0, 1);
    wxStopWatch watch;
    frame->render();
    const long elapsed = watch.Time();
    EXPECT_GE(elapsed, 24);
    EXPECT_LT(elapsed, 1000);
    EXPECT_EQ(frame->updateThread, nullptr);
    GLfloat clear[4] = {1, 1, 1, 1};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    for (GLfloat c : clear)
        EXPECT_EQ(c, 0.0f);
    // The next clear is to black: draw one pass's clear and read it before any swap.
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[4] = {9, 9, 9, 9};
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0] + pixel[1] + pixel[2], 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    frame->world = world;
    frame->Destroy();
    pumpFor(20);
}

TEST(TamsaFrame, MonthlyNamesCarryTwoDigits) {
    struct Case { int month; const char* layer; const char* file; };
    const Case cases[] = {
        {1, "Base Image - 01.2004", "world.topo.bathy.200401.jpg"},
        {3, "Base Image - 03.2004", "world.topo.bathy.200403.jpg"},
        {12, "Base Image - 12.2004", "world.topo.bathy.200412.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.month);
        EXPECT_EQ(TamsaFrame::baseImageLayerName(c.month), c.layer);
        EXPECT_EQ(TamsaFrame::baseImageFileName(c.month), c.file);
    }
}

TEST(TamsaFrame, TheDefaultSceneIsTheEarthWithThisMonthsPictureNotYetLoaded) {
    delete newFrame();  // sets up the test's cache root
    const wxString savedCache = TamsaFrame::cachePath;
    TamsaFrame::cachePath = "C:\\Users\\me\\Tamsa\\cache";  // the directory text is appended as it stands
    // Without main() the URL is the build's default; the scene takes whatever start-up set.
    const wxString savedUrl = CommandLine::imageryUrl;
    EXPECT_TRUE(savedUrl.EndsWith("/public/"));
    CommandLine::imageryUrl = "https://imagery.example.org:8443/tiles/public/";
    TamsaFrame* frame = new TamsaFrame(nullptr);
    TamsaFrame::cachePath = savedCache;
    CommandLine::imageryUrl = savedUrl;
    frame->threadStopped = true;  // no update thread: nothing may look at that cache
    ASSERT_EQ(frame->world->children.size(), 1u);
    ImageLayer* layer = dynamic_cast<ImageLayer*>(frame->world->children[0]);
    ASSERT_NE(layer, nullptr);
    const int month = int(wxDateTime::GetCurrentMonth()) + 1;
    EXPECT_EQ(layer->name, TamsaFrame::baseImageLayerName(month));
    EXPECT_EQ(layer->parent, frame->world);
    EXPECT_TRUE(layer->enabled);
    EXPECT_FALSE(layer->initialized);
    EXPECT_EQ(layer->radius, 6378137);
    EXPECT_EQ(layer->resolution, 32);
    EXPECT_EQ(layer->minLatitude.radians, -1.5707963267948966);
    EXPECT_EQ(layer->maxLatitude.radians, 1.5707963267948966);
    EXPECT_EQ(layer->minLongitude.radians, -3.141592653589793);
    EXPECT_EQ(layer->maxLongitude.radians, 3.141592653589793);
    EXPECT_EQ(layer->fileInformation->fileName, TamsaFrame::baseImageFileName(month));
    EXPECT_EQ(layer->fileInformation->localDirectory, "C:\\Users\\me\\Tamsa\\cache/Earth/BmngBathy/");
    EXPECT_EQ(layer->fileInformation->baseUrl, "https://imagery.example.org:8443/tiles/public/");
    ASSERT_NE(ImageLayer::coeffs, nullptr);
    ASSERT_NE(ImageLayer::normals, nullptr);
    EXPECT_EQ(ImageLayer::normals[65534].x, 0);
    frame->Destroy();
    pumpFor(20);
    EXPECT_EQ(ImageLayer::coeffs, nullptr);
    EXPECT_EQ(ImageLayer::normals, nullptr);
}
