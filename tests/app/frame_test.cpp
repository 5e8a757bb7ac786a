#include "app/tamsaframe.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stopwatch.h>

#include "app/commandline.h"
#include "download/fileinformation.h"
#include "image/imagelimits.h"
#include "scene/coastlinelayer.h"
#include "scene/graticulelayer.h"
#include "scene/imagelayer.h"
#include "scene/picturestatus.h"
#include "scene/texture.h"
#include "scene/texturepreload.h"
#include "scene/tilelayer.h"
#include "scene/world.h"
#include "support/guitest.h"
#include "support/pictures.h"
#include "support/testlog.h"
#include "view/camera.h"
#include "view/statusoverlay.h"
#include "view/tamsaglcanvas.h"

namespace {
// A shown frame whose canvas is on screen, with the canvas's context current.
TamsaFrame* showFrame() {
    TamsaFrame* frame = newFrame();
    EXPECT_TRUE(pumpUntil([&] { return frame->canvas->IsShownOnScreen(); }, 5000));
    EXPECT_TRUE(frame->canvas->makeCurrent());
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
    // The picture, the detail tiles drawn over it, then the grid and the coastlines.
    ASSERT_EQ(frame->world->children.size(), 4u);
    EXPECT_EQ(frame->world->children[1], frame->tileLayer);
    ASSERT_NE(dynamic_cast<TileLayer*>(frame->world->children[1]), nullptr);
    ImageLayer* layer = dynamic_cast<ImageLayer*>(frame->world->children[0]);
    ASSERT_NE(layer, nullptr);
    EXPECT_NE(dynamic_cast<GraticuleLayer*>(frame->world->children[2]), nullptr);
    EXPECT_NE(dynamic_cast<CoastlineLayer*>(frame->world->children[3]), nullptr);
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

// The picture was decoded before the limit was known (the start-up preload runs before
// the canvas has a context): the first pass finds it too large, reports it once and never
// draws the layer, not even untextured; the window's status says why instead.
TEST(TamsaFrame, ALayerWhosePictureOpenGLWillNotTakeIsReportedOnceAndNeverDrawn) {
    TamsaFrame* frame = showFrame();
    frame->threadStopped = true;  // this test plays the update thread
    // Reads of the pixels may miss until the canvas's window has its size.
    ASSERT_TRUE(waitForPaint(frame));
    ASSERT_TRUE(frame->canvas->makeCurrent());
    ImageLayer* layer = dynamic_cast<ImageLayer*>(frame->world->children[0]);
    ASSERT_NE(layer, nullptr);
    layer->texture = new Texture(earthPicture());
    ASSERT_FALSE(layer->texture->loadFailed) << layer->texture->failureReason;
    layer->createMesh();
    layer->initialized = true;
    ImageLimits::setMaxTextureSide(1024);

    ScopedCapturingLog capture;
    for (int pass = 0; pass < 3; ++pass) {
        frame->render();
        unsigned char pixel[4] = {9, 9, 9, 9};
        glReadBuffer(GL_BACK);
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        // On the globe, below the status's lines, which are centred.
        glReadPixels(viewport[2] / 2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        EXPECT_EQ(pixel[0] + pixel[1] + pixel[2], 0) << "pass " << pass;
        EXPECT_EQ(frame->canvas->statusOverlay->shown.kind, PictureStatus::unusable);
    }
    ImageLimits::setMaxTextureSide(0);
    const std::vector<wxString> errors = capture.log().texts(wxLOG_Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].StartsWith("Cannot use the cached image ")) << errors[0];
    EXPECT_TRUE(errors[0].Contains("2048 x 1024 pixels exceed the OpenGL texture limit of 1024 x 1024"))
        << errors[0];
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    frame->Destroy();
    pumpFor(20);
}

namespace {
// The back buffer's pixels after a render pass, RGB, bottom row first.
std::vector<unsigned char> backBuffer(int& width, int& height) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    width = viewport[2];
    height = viewport[3];
    std::vector<unsigned char> rgb(size_t(width) * height * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

// The bound texture's level range and minification filter.
std::pair<GLint, GLint> filteringOf(unsigned int texture) {
    GLint maxLevel = -1, minFilter = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    return {maxLevel, minFilter};
}
}  // namespace

// The first frame of the cached picture pays nothing for its mip chain: it draws the base
// level alone; the chain's own thread then asks for the passes that bring the levels in,
// with no key pressed. Where the globe is magnified the levels change no pixel.
TEST(TamsaFrame, ThePicturesFirstPassDrawsItsBaseAloneAndItsLevelsFollowUnasked) {
    delete newFrame();  // sets up the test's cache root
    const wxString cached = TamsaFrame::baseImagePath(int(wxDateTime::GetCurrentMonth()) + 1);
    ASSERT_TRUE(wxFileName::Mkdir(TamsaFrame::baseImageDirectory(), 0777, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxCopyFile("/usr/share/xplanet/images/earth.jpg", cached));
    TamsaFrame* frame = newFrame();
    frame->threadStopped = true;  // this test plays the update thread's first tick
    ASSERT_TRUE(waitForPaint(frame));
    ASSERT_TRUE(frame->canvas->makeCurrent());
    ImageLayer* layer = dynamic_cast<ImageLayer*>(frame->world->children[0]);
    ASSERT_NE(layer, nullptr);
    layer->update();
    ASSERT_TRUE(layer->initialized);

    frame->render();
    ASSERT_TRUE(layer->drawn());
    EXPECT_EQ(filteringOf(layer->texture->id), std::make_pair(GLint(0), GLint(GL_LINEAR)));
    EXPECT_TRUE(layer->texture->levelsPending());
    int width = 0, height = 0;
    const std::vector<unsigned char> first = backBuffer(width, height);

    EXPECT_TRUE(pumpUntil([&] { return !layer->texture->levelsPending(); }, 10000))
        << "the levels never came in";
    ASSERT_TRUE(frame->canvas->makeCurrent());
    frame->render();
    EXPECT_EQ(filteringOf(layer->texture->id),
              std::make_pair(GLint(11), GLint(GL_LINEAR_MIPMAP_LINEAR)));
    const std::vector<unsigned char> later = backBuffer(width, height);
    // The middle of the start view, where a texel covers more than a pixel.
    size_t centreDiffers = 0;
    for (int y = height / 2 - 10; y < height / 2 + 10; ++y)
        for (int x = width / 2 - 10; x < width / 2 + 10; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t at = (size_t(y) * width + x) * 3 + c;
                centreDiffers += first[at] != later[at];
            }
    EXPECT_EQ(centreDiffers, 0u);
    EXPECT_NE(first, later) << "trilinear filtering changed nothing, not even at the limb";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    frame->Destroy();
    pumpFor(20);
    wxRemoveFile(cached);
}

// A picture that the start-up preload has uploaded before the first paint is the first
// pass's to draw: that pass starts the update thread and waits for the tick that takes it.
TEST(TamsaFrame, TheFirstPassDrawsAPictureThatWasUploadedBeforeIt) {
    delete newFrame();  // sets up the test's cache root
    const wxString cached = TamsaFrame::baseImagePath(int(wxDateTime::GetCurrentMonth()) + 1);
    ASSERT_TRUE(wxFileName::Mkdir(TamsaFrame::baseImageDirectory(), 0777, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxCopyFile(earthPicture(), cached));
    TamsaFrame::texturePreload = new TexturePreload(cached, true);
    // The frame offers its canvas's context as it is made; no event is handled before the
    // upload has ended, so the window's first paint comes after it.
    TamsaFrame* frame = newFrame();
    const wxStopWatch watch;
    while (!TamsaFrame::texturePreload->uploaded() && watch.Time() < 20000)
        wxMilliSleep(2);
    ASSERT_TRUE(TamsaFrame::texturePreload->uploaded()) << "the preload uploaded nothing";
    EXPECT_EQ(frame->canvas->globePass(), 0);
    ASSERT_TRUE(waitForPaint(frame));
    EXPECT_EQ(frame->canvas->globePass(), 1) << "the first pass drew no globe";
    frame->Destroy();
    pumpFor(20);
    wxRemoveFile(cached);
}

TEST(TamsaFrame, WarmingTheTexturedDrawPathLeavesTheStatesAsARenderPassDoes) {
    TamsaFrame* frame = showFrame();  // its first paint has warmed up already: once more
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(1, 2, 3);
    ImageLayer::warmUp();
    GLint bound = -1, mode = 0, depth = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    GLfloat modelview[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    EXPECT_EQ(bound, 0) << "its texture is gone";
    EXPECT_EQ(mode, GL_MODELVIEW);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(modelview[12], 1.0f);
    EXPECT_EQ(modelview[14], 3.0f);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    frame->Destroy();
    pumpFor(20);
}

// Without a start-up preload the update thread decodes the picture itself, as after a
// download; a close meanwhile must cancel that decode rather than wait seconds for it.
TEST(TamsaFrame, ClosingWhileTheUpdateThreadDecodesABigPictureCancelsTheDecode) {
    delete newFrame();  // sets up the test's cache root
    const int month = int(wxDateTime::GetCurrentMonth()) + 1;
    const wxString cached = TamsaFrame::baseImagePath(month);
    ASSERT_TRUE(wxFileName::Mkdir(TamsaFrame::baseImageDirectory(), 0777, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxCopyFile(testPicture("16384x8192.jpg"), cached));

    ScopedCapturingLog capture;
    TamsaFrame* frame = newFrame();
    ImageLayer* layer = dynamic_cast<ImageLayer*>(frame->world->children[0]);
    ASSERT_NE(layer, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return frame->updateThread != nullptr; }, 5000));
    pumpFor(100);  // into the decode, which takes seconds
    wxStopWatch watch;
    frame->Close();
    const long took = watch.Time();
    printf("[ the close took %ld ms ]\n", took);
    EXPECT_TRUE(frame->threadStopped);
    // Stopped by the cancel, not finished: the layer never got its picture, and a
    // cancelled decode is not reported as a bad file.
    EXPECT_FALSE(layer->initialized);
    EXPECT_EQ(layer->texture, nullptr);
    wxLog::FlushActive();
    EXPECT_TRUE(capture.log().texts(wxLOG_Error).empty());
    EXPECT_LT(took, 1500) << "the close waited for the decode";
    pumpFor(20);
    wxRemoveFile(cached);
}
