// Mouse handlers of TamsaGLCanvas, fed with real mouse events on a real frame; where the
// camera puts things on the canvas is read back through its own matrices.
#include "view/tamsaglcanvas.h"

#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/ray.h"
#include "navigationtest.h"
#include "scene/world.h"
#include "view/camera.h"
#include "view/groundreadout.h"
#include "viewtest.h"

namespace {

double distance(const wxRealPoint& a, const wxRealPoint& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

bool finite(const Camera& camera) {
    const double values[] = {camera.position.x, camera.position.y, camera.position.z,
                             camera.orientation.x, camera.orientation.y, camera.orientation.z,
                             camera.orientation.w};
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

struct MouseFixture : NavigationFixture {
    // One mouse event through the canvas's handlers at canvas pixel `at`; `held` names
    // the buttons down once it has happened: 'L' left, 'R' right.
    wxMouseEvent mouse(wxEventType type, const wxPoint& at, const char* held) {
        wxMouseEvent event(type);
        event.m_x = at.x;
        event.m_y = at.y;
        event.m_leftDown = std::strchr(held, 'L') != nullptr;
        event.m_rightDown = std::strchr(held, 'R') != nullptr;
        event.SetEventObject(canvas);
        canvas->ProcessWindowEvent(event);
        return event;
    }

    wxMouseEvent wheel(int rotation, int delta = 120,
                       wxMouseWheelAxis axis = wxMOUSE_WHEEL_VERTICAL) {
        wxMouseEvent event(wxEVT_MOUSEWHEEL);
        event.m_wheelRotation = rotation;
        event.m_wheelDelta = delta;
        event.m_wheelAxis = axis;
        event.SetEventObject(canvas);
        canvas->ProcessWindowEvent(event);
        return event;
    }

    // A drag with the left (grab) or right (turn) button through the points, in motion
    // events at most `step` pixels apart as a mouse sends them; `each` runs around every
    // motion event, given its start and end.
    void drag(bool left, const std::vector<wxPoint>& path, double step = 4,
              const std::function<void(std::function<void()>, wxPoint, wxPoint)>& each = nullptr) {
        const char* held = left ? "L" : "R";
        mouse(left ? wxEVT_LEFT_DOWN : wxEVT_RIGHT_DOWN, path.front(), held);
        wxPoint last = path.front();
        for (size_t i = 1; i < path.size(); ++i) {
            const wxPoint a = path[i - 1], b = path[i];
            const int n = std::max(1, int(std::ceil(std::hypot(b.x - a.x, b.y - a.y) / step)));
            for (int k = 1; k <= n; ++k) {
                const wxPoint at(a.x + (b.x - a.x) * k / n, a.y + (b.y - a.y) * k / n);
                auto move = [&] { mouse(wxEVT_MOTION, at, held); };
                if (each)
                    each(move, last, at);
                else
                    move();
                last = at;
            }
        }
        mouse(left ? wxEVT_LEFT_UP : wxEVT_RIGHT_UP, path.back(), "");
    }

    // The camera one radius above the ground somewhere, looking at the centre; or, with
    // `pitch`, tilted up by that many radians from there.
    void placeOver(double altitude, double pitch = 0) {
        camera->reset();
        camera->setPosition(Vector(R + altitude, 0, 0));
        camera->orientation = Quaternion(Vector(1, 0, 0), -pitch) * camera->orientation;
    }

    wxSize size() const { return canvas->GetSize(); }
};

// A plain function pointer, not std::function: GCC 12 at -O3 takes the destructor of a
// std::function inside a table's nested aggregate for a read of uninitialised memory.
struct CameraState {
    const char* name;
    void (*place)(MouseFixture&);
};
}  // namespace

TEST_F(MouseFixture, ALeftDragKeepsTheGrabbedGroundPointUnderTheCursor) {
    const wxSize s = size();
    const int w = s.GetWidth(), h = s.GetHeight();
    struct Case { const char* name; CameraState state; std::vector<wxPoint> path; };
    const Case cases[] = {
        {"the start, a short drag right", {"start", [](MouseFixture& f) { f.camera->reset(); }},
         {{w / 2, h / 2}, {w / 2 + 30, h / 2}}},
        {"turned and zoomed in, a long diagonal", {"turned", [](MouseFixture& f) {
             f.placeOver(1.5 * R);
             f.camera->orientation = Quaternion(Vector(0, 1, 0), 0.15) *
                                     Quaternion(Vector(1, 0, 0), -0.1) * f.camera->orientation;
             f.camera->focal.length *= 1.6;
             f.camera->updateProjection();
         }},
         {{w / 5, h / 5}, {w * 4 / 5, h * 4 / 5}}},
        {"50 km up towards the horizon, there and back below it",
         {"low", [](MouseFixture& f) { f.placeOver(50000, 1.3); }},
         {{w / 2, h * 3 / 4}, {w / 5, h - 10}, {w * 3 / 4, h / 2 + 10}}},
        {"10.5 km up looking down, a drag out past the canvas's edge",
         {"near the floor", [](MouseFixture& f) { f.placeOver(10500); }},
         {{w / 2, h / 2}, {w + 40, -20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.state.place(*this);
        const double distanceBefore = camera->position.norm();
        const Ray ray = camera->rayThrough(c.path.front());
        ASSERT_TRUE(ray.hits(R));
        const Vector grabbed = ray.grip(R);
        const int paintsBefore = paints;

        drag(true, c.path);

        ASSERT_TRUE(finite(*camera));
        EXPECT_NEAR(camera->position.norm(), distanceBefore, 1e-6 * distanceBefore) << "not an orbit";
        camera->update();
        const wxRealPoint seen = pixelOf(*camera, grabbed);
        EXPECT_LT(distance(seen, c.path.back()), 1.0)
            << "ended at " << seen.x << ", " << seen.y << " instead of " << c.path.back().x << ", "
            << c.path.back().y;
        EXPECT_TRUE(pumpUntil([&] { return paints > paintsBefore; }, 3000)) << "no repaint";
    }
}

TEST_F(MouseFixture, DragsOverTheOutlineNeitherJumpNorGiveNaN) {
    // Three radii up the whole globe is on the canvas; at every motion event, the ground
    // point held until then moves on the canvas by no more than the cursor did.
    const wxSize s = size();
    const int w = s.GetWidth(), h = s.GetHeight();
    struct Case { const char* name; CameraState state; std::vector<wxPoint> path; };
    const CameraState high = {"high", [](MouseFixture& f) { f.placeOver(3 * R); }};
    const CameraState oblique = {"oblique", [](MouseFixture& f) {
        f.placeOver(3 * R);
        f.camera->orientation = Quaternion(Vector(0, 1, 0), 0.2) *
                                Quaternion(Vector(1, 0, 0), -0.15) * f.camera->orientation;
    }};
    const Case cases[] = {
        {"from the middle out past the right edge", high, {{w / 2, h / 2}, {w + 60, h / 2}}},
        {"from off the globe onto it", high, {{w - 3, 3}, {w / 2, h / 2}}},
        {"a chord: off, over, off", high, {{-20, -20}, {w + 20, h + 20}}},
        {"round the outside and back in", high,
         {{w / 2, h / 2}, {w, h / 2}, {w / 2, h + 40}, {0, h / 2}, {w / 2, -40}, {w / 2, h / 2}}},
        {"looking past the globe: off, over, off", oblique, {{0, h / 2}, {w - 1, h / 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.state.place(*this);
        camera->update();
        int steps = 0;
        double worst = 0;
        drag(true, c.path, 3, [&](const std::function<void()>& move, wxPoint from, wxPoint to) {
            camera->update();
            const Vector held = camera->rayThrough(from).grip(R);
            const wxRealPoint before = pixelOf(*camera, held);
            move();
            ASSERT_TRUE(finite(*camera)) << "at " << to.x << ", " << to.y;
            camera->update();
            const double moved = distance(pixelOf(*camera, held), before);
            worst = std::max(worst, moved - std::hypot(to.x - from.x, to.y - from.y));
            ++steps;
        });
        EXPECT_GT(steps, 20);
        EXPECT_LT(worst, 1.0) << "a jump larger than the drag";
    }
}

TEST_F(MouseFixture, AWheelNotchIsAPageKeyAndAFractionScalesTheStep) {
    // keys: Page Down presses that do what the whole notches do (negative: Page Up);
    // fraction: what is left, as a share of one step up (negative: down).
    struct Case {
        const char* name; int rotation, delta; wxMouseWheelAxis axis; int keys; double fraction;
    };
    const Case cases[] = {
        {"a notch forward comes closer: Page Down", 120, 120, wxMOUSE_WHEEL_VERTICAL, 1, 0},
        {"a notch backward rises: Page Up", -120, 120, wxMOUSE_WHEEL_VERTICAL, -1, 0},
        {"three notches backward in one event", -360, 120, wxMOUSE_WHEEL_VERTICAL, -3, 0},
        {"a notch of another device's delta", 10, 10, wxMOUSE_WHEEL_VERTICAL, 1, 0},
        {"a quarter notch forward", 30, 120, wxMOUSE_WHEEL_VERTICAL, 0, -0.25},
        {"a notch and a half backward", -180, 120, wxMOUSE_WHEEL_VERTICAL, -1, 0.5},
        {"a sideways wheel does nothing", 120, 120, wxMOUSE_WHEEL_HORIZONTAL, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        placeSomewhere();
        const Vector start = camera->position;
        const Quaternion orientation = camera->orientation;
        for (int i = 0; i < std::abs(c.keys); ++i)
            press(c.keys > 0 ? WXK_PAGEDOWN : WXK_PAGEUP);
        const Vector byKeys = camera->position;
        const double altitudeByKeys = camera->altitude;
        camera->setPosition(start);
        const int paintsBefore = paints;

        const wxMouseEvent event = wheel(c.rotation, c.delta, c.axis);

        EXPECT_TRUE(event.GetSkipped());
        expectSame(camera->orientation, orientation);
        EXPECT_TRUE(pumpUntil([&] { return paints > paintsBefore; }, 3000)) << "no repaint";
        if (c.fraction == 0) {
            expectSame(camera->position, byKeys);
            EXPECT_EQ(camera->altitude, altitudeByKeys);
        } else {
            EXPECT_NEAR(camera->altitude, altitudeByKeys * (1 + 0.1 * c.fraction), 1e-6);
            expectNear(camera->position.normalized(), start.normalized(), 1e-15);
        }
    }
}

TEST_F(MouseFixture, AtTheFloorAWheelNotchForwardIsRefusedAsPageDownIs) {
    const Vector floor(R + 10500, 0, 0);
    camera->setPosition(floor);
    press(WXK_PAGEDOWN);
    const double altitudeByKey = camera->altitude;
    expectSame(camera->position, floor);
    camera->setPosition(floor);
    wheel(120);
    expectSame(camera->position, floor);
    EXPECT_EQ(camera->altitude, altitudeByKey);
}

TEST_F(MouseFixture, ARightDragTurnsTheViewByItsPixelsOverTheFocalLength) {
    // A drag right turns the view right as D does, a drag down tilts it down as W does.
    const wxSize s = size();
    const wxPoint middle(s.GetWidth() / 2, s.GetHeight() / 2);
    struct Case { const char* name; wxPoint to; int axis; int towards; double sense; };
    const Case cases[] = {
        {"right: yaw to the right", middle + wxPoint(47, 0), UP, RIGHT, +1},
        {"left: yaw to the left", middle + wxPoint(-90, 0), UP, RIGHT, +1},
        {"down: tilt down", middle + wxPoint(0, 33), RIGHT, UP, -1},
        {"up: tilt up", middle + wxPoint(0, -60), RIGHT, UP, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        placeSomewhere();
        const Vector position = camera->position;
        const double length = camera->focal.length;
        const Vector rows[3] = {row(0), row(1), row(2)};
        const wxPoint drag = c.to - middle;
        const double angle = (c.axis == UP ? drag.x : drag.y) / length;

        this->drag(false, {middle, c.to}, 5);

        camera->setView();
        expectSame(camera->position, position);
        EXPECT_EQ(camera->focal.length, length);
        expectNear(row(c.axis), rows[c.axis], 1e-12);
        // The line of sight, minus the back row, leans towards the drag.
        EXPECT_NEAR(-row(BACK) * rows[c.towards], c.sense * std::sin(angle), 1e-12);
    }
}

TEST_F(MouseFixture, OnlyADragThatMovesActsAndTheGrabShowsAHand) {
    // Other tests' windows come and go over this one, so paints of its own are not
    // counted here: what does not act leaves the camera exactly as it was.
    camera->reset();
    const wxPoint middle(size().GetWidth() / 2, size().GetHeight() / 2);
    const Vector start = camera->position;
    mouse(wxEVT_MOTION, middle + wxPoint(9, 9), "");
    expectSame(camera->position, start);
    mouse(wxEVT_LEFT_DOWN, middle, "L");
    EXPECT_TRUE(canvas->GetCursor().IsOk()) << "no hand while grabbing";
    mouse(wxEVT_MOTION, middle, "L");
    expectSame(camera->position, start);

    const int paintsBefore = paints;
    mouse(wxEVT_MOTION, middle + wxPoint(5, 0), "L");
    EXPECT_NE(camera->position.y, start.y);
    EXPECT_TRUE(pumpUntil([&] { return paints > paintsBefore; }, 3000)) << "no repaint";
    mouse(wxEVT_LEFT_UP, middle + wxPoint(5, 0), "");
    EXPECT_FALSE(canvas->GetCursor().IsOk()) << "the hand stays after the release";

    // Once released, motion moves nothing; nor does a drag whose release was lost, once
    // a motion shows no button held.
    const Vector afterDrag = camera->position;
    mouse(wxEVT_MOTION, middle + wxPoint(40, 20), "");
    mouse(wxEVT_LEFT_DOWN, middle, "L");
    mouse(wxEVT_MOTION, middle + wxPoint(30, 0), "");
    mouse(wxEVT_MOTION, middle + wxPoint(60, 0), "L");
    expectSame(camera->position, afterDrag);
    EXPECT_FALSE(canvas->GetCursor().IsOk());
}

TEST_F(MouseFixture, TheReadoutGivesTheGroundUnderTheCursorOrAtTheViewsCentre) {
    const wxSize s = size();
    constexpr double pi = 3.14159265358979323846;
    struct Case {
        const char* name;
        CameraState state;
        double latitude, longitude;  // a ground point in view, degrees
    };
    const Case cases[] = {
        {"the start, north-west of the centre",
         {"start", [](MouseFixture& f) { f.camera->reset(); }}, 12.5, -20},
        {"the start, south-east", {"start", [](MouseFixture& f) { f.camera->reset(); }}, -10, 15},
        {"over the antimeridian, turned",
         {"turned", [](MouseFixture& f) {
              // Orbited half way round, then pitched a little.
              f.camera->reset();
              const Quaternion half(Vector(0, 0, 1), pi);
              f.camera->setPosition(half * f.camera->position);
              f.camera->orientation *= half;
              f.camera->orientation = Quaternion(Vector(1, 0, 0), 0.1) * f.camera->orientation;
          }},
         -8, 179},
        {"50 km up, looking towards the horizon",
         {"low", [](MouseFixture& f) { f.placeOver(50000, 1.0); }}, 0.8, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.state.place(*this);
        camera->update();
        // Where the projection and view matrices put the point: another way than the
        // readout's ray.
        const double lat = c.latitude * pi / 180, lon = c.longitude * pi / 180;
        const Vector point(R * std::cos(lat) * std::cos(lon), R * std::cos(lat) * std::sin(lon),
                           R * std::sin(lat));
        const wxRealPoint seen = pixelOf(*camera, point);
        const wxPoint at(int(std::lround(seen.x)), int(std::lround(seen.y)));
        ASSERT_TRUE(wxRect(s).Contains(at)) << at.x << ", " << at.y;
        mouse(wxEVT_MOTION, at, "");
        ASSERT_TRUE(canvas->cursorInside);
        const GroundReadout::Facts facts =
            GroundReadout::factsOf(*camera, R, true, canvas->cursor.x, canvas->cursor.y);
        ASSERT_TRUE(facts.onGround);
        // Within the ground that a pixel spans there, seen aslant: the cursor lies within
        // 0.71 pixels of the point.
        const Vector eye = camera->position - camera->origin;
        const Vector sight = (point - eye).normalized();
        const double pixelGround = (point - eye).norm() / camera->focal.length /
                                   std::fabs(sight * point.normalized());
        const double slack = pixelGround / R * 180 / pi;
        EXPECT_NEAR(facts.latitude, c.latitude, slack);
        EXPECT_NEAR(std::remainder(facts.longitude - c.longitude, 360), 0,
                    slack / std::cos(lat));
        EXPECT_NEAR(facts.height, eye.norm() - R, 1e-6 * R);
    }

    // Far enough out that the corner misses the globe: a cursor there, or outside the
    // window, reads the view's centre, the start's 0° N 0° E.
    camera->reset();
    camera->setPosition(Vector(12 * R, 0, 0));
    for (bool inside : {true, false}) {
        SCOPED_TRACE(inside ? "the cursor off the globe" : "the cursor outside the window");
        const GroundReadout::Facts far = GroundReadout::factsOf(*camera, R, inside, 0, 0);
        EXPECT_TRUE(far.onGround);
        EXPECT_NEAR(far.latitude, 0, 1e-9);
        EXPECT_NEAR(far.longitude, 0, 1e-9);
    }
    camera->reset();
    const GroundReadout::Facts start = GroundReadout::factsOf(*camera, R, false, 0, 0);
    EXPECT_EQ(GroundReadout::text(start.onGround, start.latitude, start.longitude, start.height)
                  .utf8_string(),
              "0.000° N  0.000° E   height 6 378 km");
    EXPECT_NEAR(start.north, 0, 1e-9);
    EXPECT_TRUE(start.centreOnGround);
    // The globe's radius R fills about 2 R / f per pixel at the centre from 2 R away.
    EXPECT_NEAR(start.metresPerPixel, R / camera->focal.length, 0.01 * R / camera->focal.length);
    // Looking past the globe: no ground at the centre either, the height alone.
    camera->orientation = Quaternion(Vector(0, 1, 0), pi / 2) * camera->orientation;  // a yaw
    const GroundReadout::Facts away = GroundReadout::factsOf(*camera, R, false, 0, 0);
    EXPECT_FALSE(away.onGround);
    EXPECT_FALSE(away.centreOnGround);
    camera->reset();
}
