#pragma once

// Shared by the tests of the canvas's key and mouse handlers: a real frame whose view
// rows come from setView, repaints and close requests counted.
#include <cstring>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "app/tamsaframe.h"
#include "geometry/quaternion.h"
#include "geometry/vector.h"
#include "support/guitest.h"
#include "view/camera.h"
#include "view/tamsaglcanvas.h"

enum Row { RIGHT = 0, UP = 1, BACK = 2 };

inline void expectNear(const Vector& actual, const Vector& expected, double tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

inline void expectSame(const Vector& a, const Vector& b) {
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
}

inline void expectSame(const Quaternion& a, const Quaternion& b) {
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
    EXPECT_EQ(a.w, b.w);
}

struct NavigationFixture : testing::Test {
    void SetUp() override {
        frame = newFrame();
        canvas = frame->canvas;
        camera = canvas->camera;
        canvas->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
            ++paints;
            event.Skip();
        });
        frame->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
            ++closes;
            closeCouldVeto = event.CanVeto();
            event.Skip();
        });
        ASSERT_TRUE(pumpUntil([&] { return paints > 0; }, 5000)) << "no first paint";
        canvas->SetCurrent(*canvas->context);
    }
    void TearDown() override {
        if (frame && !wxTheApp->IsScheduledForDestruction(frame))
            frame->Close();
        pumpFor(30);
    }

    // A camera in no special place or attitude, so that a turn about the wrong axis or
    // a product in the wrong order shows.
    void placeSomewhere() {
        camera->orientation = Quaternion(0.3, -0.5, 0.2, 0.8).normalized();
        camera->setPosition(Vector(1.2 * R, 0.9 * R, -0.7 * R));
        camera->focal.length = 777;
        camera->updateProjection();
        camera->setView();
    }

    Vector row(int i) const { return camera->view.getRow(i); }

    // Delivers one key event through the canvas's handler chain; `modifiers` holds
    // 'A', 'C' and 'S' for Alt, Control and Shift.
    wxKeyEvent send(wxEventType type, int key, const char* modifiers = "") {
        wxKeyEvent event(type);
        event.m_keyCode = key;
        event.SetAltDown(std::strchr(modifiers, 'A') != nullptr);
        event.SetControlDown(std::strchr(modifiers, 'C') != nullptr);
        event.SetShiftDown(std::strchr(modifiers, 'S') != nullptr);
        event.SetEventObject(canvas);
        canvas->ProcessWindowEvent(event);
        return event;
    }
    wxKeyEvent press(int key, const char* modifiers = "") {
        return send(wxEVT_KEY_DOWN, key, modifiers);
    }
    wxKeyEvent release(int key, const char* modifiers = "") {
        return send(wxEVT_KEY_UP, key, modifiers);
    }

    static constexpr double R = 6378137;

    TamsaFrame* frame = nullptr;
    TamsaGLCanvas* canvas = nullptr;
    Camera* camera = nullptr;
    int paints = 0;
    int closes = 0;
    bool closeCouldVeto = false;
};
