/*
 * Checks the camera's numbers against values worked out by hand, and against what OpenGL reports
 * after they are loaded. The fixture opens a real frame to get a current context and builds a
 * camera of its own on that canvas. Position, orientation and focal length are inputs; update()
 * turns them into the view and projection matrices, so tests call it before reading either one.
 * The last test uses no fixture, because it needs the time before the canvas's context was first
 * current.
 */
#include "view/camera.h"

#include <cmath>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include "support/glwindow.h"
#include "app/tamsaframe.h"
#include "scene/drawingcontext.h"
#include "scene/world.h"
#include "support/guitest.h"
#include "view/tamsaglcanvas.h"
#include "viewtest.h"

namespace {
// Radius of the globe in metres; the expected altitudes are distances from the centre less this
// value.
const double R = 6378137;

struct CameraFixture : testing::Test {
    void SetUp() override {
        frame = newFrame();
        // A context can be made current only on a window that is shown, so events are pumped until
        // it appears. A failed ASSERT in SetUp keeps the test body from running with a null
        // camera.
        ASSERT_TRUE(pumpUntil([&] { return frame->canvas->IsShownOnScreen(); }, 5000));
        ASSERT_TRUE(frame->canvas->makeCurrent());
        camera = new Camera(R, frame->canvas);
        // The diagonal of 800 by 600 is exactly 1000, and passing true sets the focal length to
        // it. The perspective factor is twice the focal length over the height: 2000 / 600.
        camera->setViewport(wxSize(800, 600), true);
    }
    // The camera was given the frame's canvas, so it goes first. Destroy() only schedules the
    // deletion of a top-level window, and pumping events lets it happen before the next test.
    void TearDown() override {
        delete camera;
        frame->Destroy();
        pumpFor(20);
    }

    TamsaFrame* frame = nullptr;
    Camera* camera = nullptr;
};

// A tolerance of 0 demands exact equality.
void expectVector(const Vector& v, double x, double y, double z, double tolerance) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}
}  // namespace

TEST_F(CameraFixture, StartsOneRadiusAboveLatitudeZeroLookingAtTheCentreNorthUp) {
    EXPECT_EQ(Camera::minimumDistanceToGround, 10000);
    expectVector(camera->position, 2 * R, 0, 0, 0);
    EXPECT_DOUBLE_EQ(camera->altitude, R);
    EXPECT_DOUBLE_EQ(camera->focal.length, 1000);
    EXPECT_DOUBLE_EQ(camera->perspectiveFactor, 2000.0 / 600);
    camera->update();
    expectVector(camera->view.getRow(0), 0, 1, 0, 1e-12);  // right
    expectVector(camera->view.getRow(1), 0, 0, 1, 1e-12);  // up: north
    expectVector(camera->view.getRow(2), 1, 0, 0, 1e-12);  // back: away from the centre
    // The centre of the globe lies straight ahead, two radii in front of the eye.
    expectVector(camera->view * Vector(0, 0, 0), 0, 0, -2 * R, 1e-6);
}

// The near plane is a tenth of the altitude. The far plane is the distance to the horizon: from 2R
// out, sqrt((2R)^2 - R^2) = R * sqrt(3).
TEST_F(CameraFixture, TheProjectionFollowsTheAltitudeAndIsLoadedAsComputed) {
    camera->update();
    const double n = R / 10, d = R * std::sqrt(3.0);
    // The elements are stored column by column, as OpenGL expects, so the element in row r and
    // column c is data[4 * c + r]; m[14] is row 2 of the last column.
    const double* m = camera->projection.data;
    EXPECT_NEAR(m[0], (2000.0 / 600) / (800.0 / 600), 1e-12);
    EXPECT_NEAR(m[5], 2000.0 / 600, 1e-12);
    EXPECT_NEAR(m[10], (n + d) / (n - d), 1e-12);
    EXPECT_NEAR(m[14], 2 * n * d / (n - d), 1e-3);
    EXPECT_EQ(m[11], -1);

    double loaded[16];
    // OpenGL may keep its matrices in single precision, hence a tolerance relative to the element.
    // An element that is 0 gets no tolerance and must match exactly.
    glGetDoublev(GL_PROJECTION_MATRIX, loaded);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(loaded[i], m[i], std::fabs(m[i]) * 1e-6) << "projection element " << i;
    glGetDoublev(GL_MODELVIEW_MATRIX, loaded);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(loaded[i], camera->view.data[i], 1e-6 * (1 + std::fabs(camera->view.data[i])))
            << "view element " << i;
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 800);
    EXPECT_EQ(viewport[3], 600);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The angle stays the same when the focal length grows with the diagonal. Halving both sides takes
// 1000 to 500; 800 by 300 has the diagonal sqrt(730000) = 854.4.
TEST_F(CameraFixture, ResizingKeepsTheDiagonalAngleOfView) {
    struct Case { const char* name; int width, height; double length, factor; };
    const Case cases[] = {
        {"halved", 400, 300, 500, 1000.0 / 300},
        {"flatter", 800, 300, 854.400374531753, 2 * 854.400374531753 / 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the lens back to 1000 so that a row doesn't build on the one before it; the false
        // in the next call asks for the angle to be kept.
        camera->setViewport(wxSize(800, 600), true);
        camera->setViewport(wxSize(c.width, c.height), false);
        EXPECT_EQ(camera->viewport.width, c.width);
        EXPECT_EQ(camera->viewport.height, c.height);
        EXPECT_NEAR(camera->focal.length, c.length, 1e-9);
        EXPECT_NEAR(camera->perspectiveFactor, c.factor, 1e-9);
    }
}

// The height is a divisor in the aspect ratio and in the perspective factor. Such a size must be
// ignored even when true asks for a new lens.
TEST_F(CameraFixture, ASizeWithAZeroSideChangesNothing) {
    const wxSize sizes[] = {wxSize(0, 600), wxSize(800, 0), wxSize(0, 0)};
    for (const wxSize& size : sizes) {
        camera->setViewport(size, true);
        EXPECT_EQ(camera->viewport.width, 800);
        EXPECT_EQ(camera->viewport.height, 600);
        EXPECT_DOUBLE_EQ(camera->focal.length, 1000);
        EXPECT_DOUBLE_EQ(camera->perspectiveFactor, 2000.0 / 600);
    }
}

TEST_F(CameraFixture, MovesBelowTheMinimumAreRefusedAndChangeNothing) {
    // Each row starts from 20 km above the sphere; a refused move keeps that altitude, so
    // the far plane still reaches the horizon of the position that is really in use.
    struct Case { const char* name; Vector to; bool accepted; double altitude; };
    // The limit itself is allowed. NaN compares false with everything, so a check that only asks
    // whether the altitude is below the minimum would let it through.
    const Case cases[] = {
        {"9999 m above the sphere", Vector(0, R + 9999, 0), false, 20000},
        {"exactly 10000 m", Vector(0, 0, R + 10000), true, 10000},
        {"the origin", Vector(0, 0, 0), false, 20000},
        {"NaN", Vector(NAN, 0, 0), false, 20000},
        {"far out", Vector(-5 * R, 0, 0), true, 4 * R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera->setPosition(Vector(R + 20000, 0, 0));
        const Vector before = camera->position;
        camera->setPosition(c.to);
        EXPECT_NEAR(camera->altitude, c.altitude, 1e-6);
        const Vector expected = c.accepted ? c.to : before;
        expectVector(camera->position, expected.x, expected.y, expected.z, 0);
    }
}

TEST_F(CameraFixture, ResetRestoresPositionOrientationAndLens) {
    camera->setPosition(Vector(0, 3 * R, R));
    // Not of unit length, so reset() has to replace the orientation rather than turn it back.
    camera->orientation = Quaternion(0.1, 0.2, 0.3, 0.9);
    camera->focal.length *= 3;
    // reset() takes the size from the canvas, not the 800 by 600 that the fixture set.
    const wxSize size = frame->canvas->GetSize();
    camera->reset();
    expectVector(camera->position, 2 * R, 0, 0, 0);
    EXPECT_DOUBLE_EQ(camera->altitude, R);
    EXPECT_EQ(camera->orientation.x, -0.5);
    EXPECT_EQ(camera->orientation.y, -0.5);
    EXPECT_EQ(camera->orientation.z, -0.5);
    EXPECT_EQ(camera->orientation.w, 0.5);
    EXPECT_EQ(camera->viewport.width, size.GetWidth());
    EXPECT_EQ(camera->viewport.height, size.GetHeight());
    EXPECT_DOUBLE_EQ(camera->focal.length, camera->viewport.getDiagonal());
}

TEST_F(CameraFixture, TheRayThroughAPixelIsWhereTheMatricesShowThatPixel) {
    struct Case { const char* name; wxSize size; Quaternion orientation; double length; };
    const Case cases[] = {
        {"the start", wxSize(800, 600), Quaternion(-0.5, -0.5, -0.5, 0.5), 1000},
        {"turned and zoomed in", wxSize(800, 600), Quaternion(0.3, -0.5, 0.2, 0.8).normalized(), 1777},
        {"tall and narrow, wide angle", wxSize(301, 700), Quaternion(0.1, 0.7, -0.2, 0.4).normalized(), 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera->setViewport(c.size, true);
        camera->orientation = c.orientation;
        camera->focal.length = c.length;
        // The focal length was written directly, so what is derived from it must be refreshed
        // before the ray and the matrices are compared.
        camera->updateProjection();
        // Off all three axes and with unequal parts, so swapped components or a wrong sign would
        // show.
        camera->setPosition(Vector(1.2 * R, 0.9 * R, -0.7 * R));
        camera->update();
        const wxPoint pixels[] = {{0, 0}, {c.size.x - 1, c.size.y - 1}, {c.size.x / 2, c.size.y / 2},
                                  {17, c.size.y - 40}, {c.size.x - 3, 5}};
        for (const wxPoint& pixel : pixels) {
            const Ray ray = camera->rayThrough(pixel);
            expectVector(ray.origin, camera->position.x, camera->position.y, camera->position.z, 0);
            // Goes the other way round: a point on the ray is projected back and must land on the
            // pixel it came from. The distance is arbitrary, as points ahead along a ray from the
            // eye share one pixel.
            const wxRealPoint seen = pixelOf(*camera, ray.origin + ray.direction * 1e6);
            EXPECT_NEAR(seen.x, pixel.x, 1e-6) << pixel.x << ", " << pixel.y;
            EXPECT_NEAR(seen.y, pixel.y, 1e-6) << pixel.x << ", " << pixel.y;
        }
    }
}

// The frame's constructor resets the camera, and size events reach it, before the canvas's
// context was ever current: whatever context is current then is another window's, and
// must not be given the camera's viewport. Any check of the context that fails on the way
// fails the test as well. The next pass gives the canvas's own context the viewport.
TEST(CameraContext, AViewportSetBeforeTheContextWasCurrentReachesOpenGLInTheNextPass) {
    GLWindow other(64, 64);
    ASSERT_TRUE(other.ready);
    DrawingContext::forget(other.current);  // the program's drawing must not find it adopted
    GLint before[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, before);
    ASSERT_EQ(before[2], 64);

    TamsaFrame* frame = newFrame();
    wxSizeEvent early(wxSize(300, 200));
    frame->canvas->ProcessWindowEvent(early);
    GLint after[4] = {0, 0, 0, 0};
    // Building the frame may have changed which context is current, so the other one is selected
    // again before its viewport is read.
    other.canvas->SetCurrent(*other.context);
    glGetIntegerv(GL_VIEWPORT, after);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(after[i], before[i]) << "element " << i << " of another context's viewport";

    ASSERT_TRUE(waitForPaint(frame));
    ASSERT_TRUE(frame->canvas->makeCurrent());
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The layout may have resized the canvas since the early event, so the comparison is with the
    // camera's present size and not with 300 by 200.
    const Viewport& expected = frame->canvas->camera->viewport;
    EXPECT_EQ(viewport[2], expected.width);
    EXPECT_EQ(viewport[3], expected.height);
    frame->Destroy();
    pumpFor(20);
}
