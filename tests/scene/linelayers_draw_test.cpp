// The grid and the coastlines drawn by the frame's render pass, over the real picture.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/time.h>

#include "app/tamsaframe.h"
#include "gshhg/gshhgfile.h"
#include "geometry/matrix4x4.h"
#include "scene/coastlinelayer.h"
#include "scene/graticulelayer.h"
#include "scene/imagelayer.h"
#include "scene/texture.h"
#include "scene/world.h"
#include "support/guitest.h"
#include "support/pictures.h"
#include "support/scopedenvironment.h"
#include "support/testlog.h"
#include "view/camera.h"
#include "view/tamsaglcanvas.h"
#include "view/viewtest.h"

namespace {
const double degree = 3.141592653589793 / 180;

// A shown frame drawing the Blue Marble, whose update thread the test plays.
TamsaFrame* globeFrame() {
    TamsaFrame* frame = newFrame();
    frame->threadStopped = true;
    // The globe's own pixels: no readout drawn over them.
    frame->canvas->toggles.readout = false;
    EXPECT_TRUE(pumpUntil([&] { return frame->canvas->IsShownOnScreen(); }, 5000));
    EXPECT_TRUE(waitForPaint(frame));
    EXPECT_TRUE(frame->canvas->makeCurrent());
    ImageLayer* picture = frame->baseImageLayer;
    picture->texture = new Texture(earthPicture());
    EXPECT_FALSE(picture->texture->loadFailed) << picture->texture->failureReason;
    picture->createMesh();
    picture->initialized = true;
    // The picture's mip levels come in over the first passes: until they are all in, a
    // pass can change the minified pixels near the limb, which the tests compare.
    EXPECT_TRUE(pumpUntil([&] {
        frame->render();
        return !picture->texture->levelsPending();
    }, 10000)) << "the picture's mip levels did not come in";
    return frame;
}

template <class T>
T* layerOf(TamsaFrame* frame) {
    for (Layer* child : frame->world->children)
        if (T* layer = dynamic_cast<T*>(child))
            return layer;
    return nullptr;
}

struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // (x, y) with y down from the top, as the canvas counts.
    const unsigned char* at(int x, int y) const {
        return &rgb[3 * (size_t(height - 1 - y) * size_t(width) + size_t(x))];
    }
    // Whether a pixel within one of (x, y) has exactly that colour.
    bool near(const wxRealPoint& p, const unsigned char* colour) const {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = int(std::lround(p.x)) + dx, y = int(std::lround(p.y)) + dy;
                if (x < 0 || y < 0 || x >= width || y >= height)
                    continue;
                const unsigned char* c = at(x, y);
                if (c[0] == colour[0] && c[1] == colour[1] && c[2] == colour[2])
                    return true;
            }
        return false;
    }
};

Pixels renderPass(TamsaFrame* frame) {
    frame->render();
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    Pixels pixels;
    pixels.width = viewport[2];
    pixels.height = viewport[3];
    pixels.rgb.assign(size_t(pixels.width) * size_t(pixels.height) * 3, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, pixels.width, pixels.height, GL_RGB, GL_UNSIGNED_BYTE, pixels.rgb.data());
    return pixels;
}

Vector onSphere(double latitude, double longitude, double radius) {
    return Vector(radius * std::cos(latitude * degree) * std::cos(longitude * degree),
                  radius * std::cos(latitude * degree) * std::sin(longitude * degree),
                  radius * std::sin(latitude * degree));
}

void close(TamsaFrame* frame) {
    frame->Destroy();
    pumpFor(20);
}
}  // namespace

// From the start view (one radius above 0 N 0 E) the grid is 30 degrees wide: the prime
// meridian and the equator cross the window, and nothing is drawn between them.
TEST(LineLayers, TheGridIsDrawnOnTheMeridiansAndParallels) {
    TamsaFrame* frame = globeFrame();
    const Pixels off = renderPass(frame);
    frame->canvas->toggles.graticule = true;
    const Pixels on = renderPass(frame);
    const Camera& camera = *frame->canvas->camera;
    const double r = frame->world->radius;
    const unsigned char* line = GraticuleLayer::colour;
    const struct {
        const char* name;
        double latitude, longitude;
        bool drawn;
    } cases[] = {
        {"prime meridian, 10 N", 10, 0, true},  {"prime meridian, 12 S", -12, 0, true},
        {"equator, 20 E", 0, 20, true},         {"equator, 15 W", 0, -15, true},
        {"prime meridian, 4 N", 4, 0, true},           {"between the lines", 15, 15, false},
        // Behind the globe: the projection puts them on the near side's picture.
        {"150 E, 10 N", 10, 150, false},        {"150 W, 12 S", -12, -150, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const wxRealPoint p = pixelOf(camera, onSphere(c.latitude, c.longitude, r));
        ASSERT_TRUE(p.x >= 1 && p.y >= 1 && p.x < on.width - 1 && p.y < on.height - 1)
            << p.x << ", " << p.y;
        EXPECT_EQ(on.near(p, line), c.drawn) << p.x << ", " << p.y;
        if (!c.drawn) {
            const int x = int(std::lround(p.x)), y = int(std::lround(p.y));
            EXPECT_EQ(0, std::memcmp(on.at(x, y), off.at(x, y), 3)) << x << ", " << y;
        }
    }
    close(frame);
}

// A line behind the globe, which the projection puts over the near side's picture, is
// cut off at the horizon; the same line on the near side is drawn. The far plane, which
// hides most of the far side on its own, is moved out of the way.
TEST(LineLayers, LinesBehindTheHorizonAreNotDrawn) {
    TamsaFrame* frame = globeFrame();
    const double r = frame->world->radius;
    const Pixels off = renderPass(frame);
    const unsigned char colour[3] = {255, 0, 255};
    for (double longitude : {180.0, 0.0}) {
        SCOPED_TRACE(longitude);
        SphereLines meridian;  // between 20 S and 20 N: over the window's middle column
        meridian.beginStrip();
        for (int i = 0; i <= 40; ++i)
            meridian.add(-20 + i, longitude, r);
        frame->render();
        const Camera& camera = *frame->canvas->camera;
        Matrix4x4 deep;
        deep.setPerspectiveProjection(camera.perspectiveFactor, camera.viewport.getAspectRatio(),
                                      camera.altitude / 10, 100 * r);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixd(deep.data);
        glMatrixMode(GL_MODELVIEW);
        meridian.draw(frame->canvas, colour, 1, r);
        Pixels drawn;
        drawn.width = off.width;
        drawn.height = off.height;
        drawn.rgb.assign(off.rgb.size(), 0);
        glReadPixels(0, 0, drawn.width, drawn.height, GL_RGB, GL_UNSIGNED_BYTE, drawn.rgb.data());
        const wxRealPoint p = pixelOf(*frame->canvas->camera, onSphere(10, 0, r));
        EXPECT_EQ(drawn.near(p, colour), longitude == 0.0);
        if (longitude != 0.0) {
            EXPECT_TRUE(drawn.rgb == off.rgb);
        }
    }
    close(frame);
}

// The update thread's lines, handed over to the next pass: a coast point of the
// installed files lands on a coast-coloured pixel.
TEST(LineLayers, CoastlinesAreDrawnWhereTheFilesPutThem) {
    const std::string path = GshhgFile::path(GshhgFile::directory(), GshhgFile::Kind::shorelines, 'l');
    if (!wxFileExists(path))
        GTEST_SKIP() << "gmt-gshhg-low is not installed";
    TamsaFrame* frame = globeFrame();
    CoastlineLayer* coast = layerOf<CoastlineLayer>(frame);
    ASSERT_NE(coast, nullptr);
    frame->canvas->toggles.coastlines = true;
    renderPass(frame);  // asks for the lines
    coast->update();
    EXPECT_TRUE(frame->world->updated.load());
    const Pixels on = renderPass(frame);

    // Points of the Gulf of Guinea's coast, from the file the start view's height uses.
    GshhgFile file(path);
    ASSERT_TRUE(file.ok()) << file.error();
    int checked = 0;
    for (const GshhgFile::Segment& s : file.bin(file.binAt(5, 355)))
        for (size_t p = 0; p < s.longitudes.size() && s.level == 1; p += 7) {
            const wxRealPoint at = pixelOf(*frame->canvas->camera,
                                           onSphere(s.latitudes[p], s.longitudes[p], frame->world->radius));
            if (at.x < 1 || at.y < 1 || at.x >= on.width - 1 || at.y >= on.height - 1)
                continue;
            EXPECT_TRUE(on.near(at, CoastlineLayer::coastColour)) << s.latitudes[p] << ", " << s.longitudes[p];
            ++checked;
        }
    EXPECT_GT(checked, 0);
    close(frame);
}

// Every drawing path puts back what it changed: once both are off again, the globe's
// pixels are those of a world that never had the line layers.
TEST(LineLayers, WithBothOffTheGlobeIsAsWithoutTheLayers) {
    TamsaFrame* frame = globeFrame();
    CoastlineLayer* coast = layerOf<CoastlineLayer>(frame);
    ASSERT_NE(coast, nullptr);
    frame->canvas->toggles.graticule = true;
    frame->canvas->toggles.coastlines = true;
    const Pixels before = renderPass(frame);
    coast->update();
    const Pixels on = renderPass(frame);
    frame->canvas->toggles.graticule = false;
    frame->canvas->toggles.coastlines = false;
    const Pixels off = renderPass(frame);
    EXPECT_NE(on.rgb, off.rgb);
    EXPECT_FALSE(glIsEnabled(GL_CLIP_PLANE0));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 1.0f);

    std::vector<Layer*>& children = frame->world->children;
    int removed = 0;
    for (size_t i = children.size(); i-- > 0;)
        if (dynamic_cast<GraticuleLayer*>(children[i]) || dynamic_cast<CoastlineLayer*>(children[i])) {
            delete children[i];
            children.erase(children.begin() + long(i));
            ++removed;
        }
    ASSERT_EQ(removed, 2);
    const Pixels without = renderPass(frame);
    EXPECT_TRUE(off.rgb == without.rgb);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    close(frame);
}

// Without data, each switching-on shows the notice for a few seconds; the log says it once.
TEST(LineLayers, MissingCoastlineDataIsNoticedAtEachSwitchingOnAndLoggedOnce) {
    ScopedEnvironment nowhere("TAMSA_GSHHG_DIR", "/nonexistent/gshhg");
    ScopedCapturingLog capture;
    TamsaFrame* frame = globeFrame();
    TamsaGLCanvas* canvas = frame->canvas;
    for (int switching = 0; switching < 2; ++switching) {
        SCOPED_TRACE(switching);
        canvas->toggles.coastlines = true;
        const long long now = wxGetUTCTimeMillis().GetValue();
        renderPass(frame);
        EXPECT_EQ(canvas->noticeText, "No coastline data: install gmt-gshhg-low");
        EXPECT_GE(canvas->noticeUntil, now + 4000);
        EXPECT_LE(canvas->noticeUntil, wxGetUTCTimeMillis().GetValue() + 4000);
        canvas->noticeText.clear();
        renderPass(frame);  // still on: no new notice
        EXPECT_TRUE(canvas->noticeText.empty());
        canvas->toggles.coastlines = false;
        renderPass(frame);
    }
    int lines = 0;
    for (const CapturingLog::Entry& e : capture.log().entries())
        lines += e.text.Contains("No coastline data") ? 1 : 0;
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(capture.log().contains("/nonexistent/gshhg"));
    close(frame);
}
