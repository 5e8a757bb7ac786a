// Key handlers of TamsaGLCanvas, fed with real key events on a real frame whose view
// rows come from setView.
#include "view/tamsaglcanvas.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "app/tamsaframe.h"
#include "navigationtest.h"
#include "scene/world.h"
#include "support/guitest.h"
#include "view/camera.h"

namespace {
// Radians by which one key press turns the camera; an orbit scales it by altitude / R.
const double step = 0.01;

// Gives the scalar product a name, since * also scales a vector by a number in the formulas below.
double dot(const Vector& a, const Vector& b) { return a * b; }

using KeyboardFixture = NavigationFixture;

// The effect that a row expects; it selects both the checks of what must stay the same and the
// formula for what changes.
enum class Action {
    nothing, zoom, turn, travel, vertical, orbit, wireframe, lensReset, reset,
};

struct Case {
    const char* name;
    // Key down or key up. The two have separate bindings: the wireframe, the lens and the reset
    // act on release, the others on the press.
    wxEventType type;
    int key;
    // One letter for each modifier held during the event: A for Alt, C for Control, S for Shift.
    const char* modifiers;
    Action action;
    // zoom: the factor; travel and vertical: +1 away from the centre, -1 towards it;
    // turn and orbit: the sense.
    double value;
    int axis;     // turn: the view row that stays; orbit: the row turned about
    int towards;  // turn: the row that the third row leans towards
    // Released keys: the modifiers held when the key went down, which choose the action;
    // null: the canvas lost the keyboard while the key was down.
    const char* pressedWith = "";
};

// Rows with two modifiers pin the order of the tests: with Control and Alt both held, a press goes
// by Alt and zooms, while a release goes by Control and toggles the wireframe.
const Case cases[] = {
    {"Alt+minus zooms out", wxEVT_KEY_DOWN, '-', "A", Action::zoom, 0.99, 0, 0},
    {"Alt+equals zooms in", wxEVT_KEY_DOWN, '=', "A", Action::zoom, 1.01, 0, 0},
    {"Ctrl+Alt+minus zooms: Alt is tested first", wxEVT_KEY_DOWN, '-', "AC", Action::zoom, 0.99, 0, 0},
    {"Alt+Shift+equals zooms", wxEVT_KEY_DOWN, '=', "AS", Action::zoom, 1.01, 0, 0},
    {"Alt+W does nothing", wxEVT_KEY_DOWN, 'W', "A", Action::nothing, 0, 0, 0},
    {"Alt+Left does nothing", wxEVT_KEY_DOWN, WXK_LEFT, "A", Action::nothing, 0, 0, 0},
    {"Ctrl+W pressed does nothing", wxEVT_KEY_DOWN, 'W', "C", Action::nothing, 0, 0, 0},
    {"Ctrl+minus does nothing", wxEVT_KEY_DOWN, '-', "C", Action::nothing, 0, 0, 0},
    {"Ctrl+Shift+Q does nothing", wxEVT_KEY_DOWN, 'Q', "CS", Action::nothing, 0, 0, 0},
    {"Shift+Q rolls", wxEVT_KEY_DOWN, 'Q', "S", Action::turn, -1, BACK, UP},
    {"Shift+D rolls back", wxEVT_KEY_DOWN, 'D', "S", Action::turn, +1, BACK, UP},
    {"Shift+W does nothing", wxEVT_KEY_DOWN, 'W', "S", Action::nothing, 0, 0, 0},
    {"Shift+S does nothing", wxEVT_KEY_DOWN, 'S', "S", Action::nothing, 0, 0, 0},
    {"Shift+Left does nothing", wxEVT_KEY_DOWN, WXK_LEFT, "S", Action::nothing, 0, 0, 0},
    {"Shift+Up does nothing", wxEVT_KEY_DOWN, WXK_UP, "S", Action::nothing, 0, 0, 0},
    {"Shift+Page Down does nothing", wxEVT_KEY_DOWN, WXK_PAGEDOWN, "S", Action::nothing, 0, 0, 0},
    {"Shift+Escape does nothing", wxEVT_KEY_DOWN, WXK_ESCAPE, "S", Action::nothing, 0, 0, 0},
    {"Ctrl+Escape does nothing", wxEVT_KEY_DOWN, WXK_ESCAPE, "C", Action::nothing, 0, 0, 0},
    {"Alt+Escape does nothing", wxEVT_KEY_DOWN, WXK_ESCAPE, "A", Action::nothing, 0, 0, 0},
    {"minus travels backwards", wxEVT_KEY_DOWN, '-', "", Action::travel, +1, 0, 0},
    {"X travels backwards", wxEVT_KEY_DOWN, 'X', "", Action::travel, +1, 0, 0},
    {"equals travels forwards", wxEVT_KEY_DOWN, '=', "", Action::travel, -1, 0, 0},
    {"S travels forwards", wxEVT_KEY_DOWN, 'S', "", Action::travel, -1, 0, 0},
    {"W pitches", wxEVT_KEY_DOWN, 'W', "", Action::turn, +1, RIGHT, UP},
    {"Z pitches back", wxEVT_KEY_DOWN, 'Z', "", Action::turn, -1, RIGHT, UP},
    {"D yaws", wxEVT_KEY_DOWN, 'D', "", Action::turn, -1, UP, RIGHT},
    {"Q yaws back", wxEVT_KEY_DOWN, 'Q', "", Action::turn, +1, UP, RIGHT},
    {"Left orbits", wxEVT_KEY_DOWN, WXK_LEFT, "", Action::orbit, -1, UP, 0},
    {"Right orbits", wxEVT_KEY_DOWN, WXK_RIGHT, "", Action::orbit, +1, UP, 0},
    {"Up orbits", wxEVT_KEY_DOWN, WXK_UP, "", Action::orbit, -1, RIGHT, 0},
    {"Down orbits", wxEVT_KEY_DOWN, WXK_DOWN, "", Action::orbit, +1, RIGHT, 0},
    {"Page Up rises", wxEVT_KEY_DOWN, WXK_PAGEUP, "", Action::vertical, +1, 0, 0},
    {"Page Down sinks", wxEVT_KEY_DOWN, WXK_PAGEDOWN, "", Action::vertical, -1, 0, 0},
    {"numpad Left is not bound", wxEVT_KEY_DOWN, WXK_NUMPAD_LEFT, "", Action::nothing, 0, 0, 0},
    {"numpad Page Up is not bound", wxEVT_KEY_DOWN, WXK_NUMPAD_PAGEUP, "", Action::nothing, 0, 0, 0},
    {"R pressed does nothing", wxEVT_KEY_DOWN, 'R', "", Action::nothing, 0, 0, 0},
    {"an unbound letter", wxEVT_KEY_DOWN, 'K', "", Action::nothing, 0, 0, 0},

    {"Ctrl+W released toggles the wireframe", wxEVT_KEY_UP, 'W', "C", Action::wireframe, 0, 0, 0, "C"},
    {"Ctrl+Alt+W released toggles: Control is tested first", wxEVT_KEY_UP, 'W', "CA", Action::wireframe, 0, 0, 0, "CA"},
    {"Ctrl+Shift+W released toggles", wxEVT_KEY_UP, 'W', "CS", Action::wireframe, 0, 0, 0, "CS"},
    {"Ctrl+R released does nothing", wxEVT_KEY_UP, 'R', "C", Action::nothing, 0, 0, 0, "C"},
    {"Alt+R released restores the lens", wxEVT_KEY_UP, 'R', "A", Action::lensReset, 0, 0, 0, "A"},
    {"Alt+Shift+R released restores the lens", wxEVT_KEY_UP, 'R', "AS", Action::lensReset, 0, 0, 0, "AS"},
    {"Alt+W released does nothing", wxEVT_KEY_UP, 'W', "A", Action::nothing, 0, 0, 0, "A"},
    {"R released resets", wxEVT_KEY_UP, 'R', "", Action::reset, 0, 0, 0, ""},
    {"Shift+R released resets: Shift is not tested", wxEVT_KEY_UP, 'R', "S", Action::reset, 0, 0, 0, "S"},
    {"W released does nothing", wxEVT_KEY_UP, 'W', "", Action::nothing, 0, 0, 0, ""},
    {"Left released does nothing", wxEVT_KEY_UP, WXK_LEFT, "", Action::nothing, 0, 0, 0, ""},
    {"Escape released does nothing", wxEVT_KEY_UP, WXK_ESCAPE, "", Action::nothing, 0, 0, 0, "C"},
    // A chord acts by the keys pressed, whichever is let go first.
    {"Alt let go before R: still the lens", wxEVT_KEY_UP, 'R', "", Action::lensReset, 0, 0, 0, "A"},
    {"Alt pressed after R went down: a reset", wxEVT_KEY_UP, 'R', "A", Action::reset, 0, 0, 0, ""},
    {"Ctrl let go before W: still the wireframe", wxEVT_KEY_UP, 'W', "", Action::wireframe, 0, 0, 0, "C"},
    {"Ctrl pressed after W went down: nothing", wxEVT_KEY_UP, 'W', "C", Action::nothing, 0, 0, 0, ""},
    {"R released after the canvas lost the keyboard does nothing", wxEVT_KEY_UP, 'R', "", Action::nothing, 0, 0, 0, nullptr},
};
}  // namespace

// Each row puts the camera somewhere, records its state, sends one event and then compares. Rows
// that expect nothing are held to the same two demands as the others: the event is passed on and a
// repaint follows.
TEST_F(KeyboardFixture, EveryRowOfBothTablesActsAsBoundAndRepaints) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int paintsBeforePlacing = paints;
        if (c.type == wxEVT_KEY_UP) {
            // The press first: what it does itself is not this row's.
            if (c.pressedWith) {
                press(c.key, c.pressedWith);
            } else {
                // Alt+R would restore the lens on release if the press were still remembered.
                // Losing the focus must clear it, so that the release that follows does nothing.
                press(c.key, "A");
                wxFocusEvent lost(wxEVT_KILL_FOCUS);
                canvas->ProcessWindowEvent(lost);
            }
        }
        placeSomewhere();  // its lens change repaints: let that paint pass first
        ASSERT_TRUE(pumpUntil([&] { return paints > paintsBeforePlacing; }, 3000));
        // Recorded after the press and the placing, so the differences below come from the one
        // event under test.
        const Quaternion orientation = camera->orientation;
        const Vector position = camera->position;
        const double altitude = camera->altitude;
        const double length = camera->focal.length;
        const bool wireframe = canvas->wireframe;
        // Copies, because setView below replaces the rows with those of the moved camera.
        const Vector rows[3] = {row(0), row(1), row(2)};
        // The globe's centre in the camera's own coordinates, which an orbit must leave unchanged.
        const Vector centreSeen = camera->view * Vector(0, 0, 0);
        const double diagonal = camera->viewport.getDiagonal();
        const int paintsBefore = paints;

        const wxKeyEvent event = send(c.type, c.key, c.modifiers);

        EXPECT_TRUE(event.GetSkipped()) << "later key processing must still see the event";
        EXPECT_TRUE(pumpUntil([&] { return paints > paintsBefore; }, 3000)) << "no repaint";
        // Escape closes the frame only when pressed alone, which has its own test because it
        // destroys the window; the Escape rows here are all modified or released.
        EXPECT_EQ(closes, 0);
        // Compared exactly, not within a tolerance: a key that does not concern the lens must not
        // even recompute it.
        const bool lensKept = c.action != Action::zoom && c.action != Action::lensReset &&
                              c.action != Action::reset;
        if (lensKept) {
            EXPECT_EQ(camera->focal.length, length);
        }
        const bool orientationKept = c.action == Action::nothing || c.action == Action::zoom ||
                                     c.action == Action::travel || c.action == Action::vertical ||
                                     c.action == Action::wireframe || c.action == Action::lensReset;
        if (orientationKept) {
            expectSame(camera->orientation, orientation);
        }
        // Orbit and reset move the camera as well as turning it, so they drop out with
        // orientationKept. A turn changes the attitude but not the place, and is let back in by
        // the condition below.
        const bool positionKept = orientationKept && c.action != Action::travel &&
                                  c.action != Action::vertical;
        if (positionKept || c.action == Action::turn) {
            expectSame(camera->position, position);
        }

        // The rows and the view matrix follow the camera's orientation and position only through
        // setView, so it has to run before they are read again.
        camera->setView();
        switch (c.action) {
        case Action::nothing:
        case Action::wireframe:
            EXPECT_EQ(canvas->wireframe, c.action == Action::wireframe ? !wireframe : wireframe);
            break;
        case Action::zoom:
            EXPECT_DOUBLE_EQ(camera->focal.length, length * c.value);
            // The perspective factor is derived from the focal length and must follow each change
            // of it.
            EXPECT_DOUBLE_EQ(camera->perspectiveFactor,
                             2 * camera->focal.length / camera->viewport.height);
            break;
        case Action::turn: {
            // A turn by one step about one of the camera's own axes.
            const int moved = 3 - c.axis - c.towards;
            expectNear(row(c.axis), rows[c.axis], 1e-12);
            EXPECT_NEAR(dot(row(moved), rows[c.towards]), c.value * std::sin(step), 1e-12);
            EXPECT_NEAR(dot(row(moved), rows[moved]), std::cos(step), 1e-12);
            break;
        }
        case Action::travel:
            // The camera looks along minus BACK, so a positive value moves it backwards. One step
            // is 400 km at an altitude of R and shrinks in proportion to the altitude.
            expectNear(camera->position - position,
                       rows[BACK] * (c.value * altitude / R * 400000), 1e-6);
            break;
        case Action::vertical:
            // Along the radius through the camera, whatever way it looks, by a tenth of the
            // altitude.
            expectNear(camera->position - position, position.normalized() * (c.value * 0.1 * altitude),
                       1e-6);
            EXPECT_NEAR(camera->altitude, altitude * (1 + 0.1 * c.value), 1e-6);
            break;
        case Action::orbit: {
            const Vector axis = rows[c.axis];
            // An unchanged distance from the centre and an unchanged part along the axis together
            // keep the camera on a circle about that axis.
            EXPECT_NEAR(camera->position.norm(), position.norm(), 1e-6);
            EXPECT_NEAR(dot(camera->position, axis), dot(position, axis), 1e-6);
            // Only the parts at right angles to the axis turn. The / of two vectors is their cross
            // product; its part along the axis, divided by the squared length, is the sine of the
            // angle with its sign. That angle is 0.01 at an altitude of R and half as much at R /
            // 2.
            const Vector before = position - axis * dot(position, axis);
            const Vector after = camera->position - axis * dot(camera->position, axis);
            EXPECT_NEAR(dot(before / after, axis) / before.sqNorm(),
                        c.value * std::sin(step * altitude / R), 1e-12);
            // The attitude turned with the position: the globe is seen as before.
            expectNear(camera->view * Vector(0, 0, 0), centreSeen, 1e-6);
            break;
        }
        case Action::lensReset:
            // The restored focal length is the viewport's diagonal in pixels, taken over exactly.
            EXPECT_EQ(camera->focal.length, diagonal);
            EXPECT_EQ(camera->focal.diagonal, diagonal);
            break;
        case Action::reset:
            // The start: one radius above the ground on the +x axis, facing the centre with north
            // up.
            expectSame(camera->position, Vector(2 * R, 0, 0));
            expectSame(camera->orientation, Quaternion(-0.5, -0.5, -0.5, 0.5));
            EXPECT_EQ(camera->focal.length, diagonal);
            break;
        }
        // For the R row this release resets the camera, but only after the checks, and the next
        // row places it anew.
        if (c.type == wxEVT_KEY_DOWN)
            release(c.key, c.modifiers);  // as a user does, before the next row
        // The release of Ctrl+W just above toggles the wireframe once its row has been checked, so
        // it is put back here.
        canvas->wireframe = false;
    }
}

// At the start the altitude is R, so the orbit takes the full 0.01 radians. On a circle of radius
// 2 R that moves the camera about 127.6 km sideways, towards -y for west or +z for north.
TEST_F(KeyboardFixture, AnArrowAtTheStartOrbitsByOneStepAboutTheCentre) {
    struct Arrow { const char* name; int key; Vector expected; };
    const Arrow arrows[] = {
        {"Left: westwards", WXK_LEFT, Vector(2 * R * std::cos(step), -2 * R * std::sin(step), 0)},
        {"Up: northwards", WXK_UP, Vector(2 * R * std::cos(step), 0, 2 * R * std::sin(step))},
    };
    for (const Arrow& a : arrows) {
        SCOPED_TRACE(a.name);
        // Both arrows begin from the same place. setView has to follow the reset, since an orbit
        // turns about the rows of the view.
        camera->reset();
        camera->setView();
        press(a.key);
        expectNear(camera->position, a.expected, 1e-6);
        EXPECT_NEAR(camera->position.norm(), 2 * R, 1e-6);
        EXPECT_NEAR(camera->altitude, R, 1e-6);
        camera->setView();
        // Still looking straight at the centre, two radii ahead.
        expectNear(camera->view * Vector(0, 0, 0), Vector(0, 0, -2 * R), 1e-6);
    }
}

// The camera looks at the centre from the +x axis, so a step forwards only lowers x, by the length
// in the forward column.
TEST_F(KeyboardFixture, TravelStepsShrinkWithTheAltitude) {
    struct Start { const char* name; double altitude; double forward; };
    const Start starts[] = {
        {"one radius up", R, 400000},
        {"20 km up", 20000, 400000.0 * 20000 / R},  // about 1254 m
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(s.name);
        camera->reset();
        camera->setPosition(Vector(R + s.altitude, 0, 0));
        camera->setView();
        press('S');
        expectNear(camera->position, Vector(R + s.altitude - s.forward, 0, 0), 1e-6);
    }
    // At the minimum height a step forwards (about 627 m) would go below it.
    camera->setPosition(Vector(R + 10000, 0, 0));
    press('S');
    // The position must be exactly the old one: a step that would end too low is left out
    // altogether.
    expectSame(camera->position, Vector(R + 10000, 0, 0));
    EXPECT_NEAR(camera->altitude, 10000, 1e-6);
    // Confirms the length given above for the refused step, 400 km * 10 000 / R.
    EXPECT_NEAR(400000.0 * 10000 / R, 627.1, 0.05);
}

// A refusal differs from stopping at the limit: the camera stays at 10 500 m and is not put at 10
// 000 m. The repeats show that no refused step leaves a trace in the altitude, which would
// otherwise go from 10 500 to 9450 and on to 8505.
TEST_F(KeyboardFixture, SinkingBelowTheMinimumIsRefusedOverAndOver) {
    camera->setPosition(Vector(R + 10500, 0, 0));
    camera->setView();
    // Each press asks for 9450 m and is refused: the camera stays at 10 500 m.
    for (int i = 0; i < 5; ++i) {
        press(WXK_PAGEDOWN);
        expectSame(camera->position, Vector(R + 10500, 0, 0));
        EXPECT_NEAR(camera->altitude, 10500, 1e-6);
    }
}

TEST_F(KeyboardFixture, AHundredAltMinusWidenTheLensAndAltRRestoresIt) {
    const double diagonal = camera->viewport.getDiagonal();
    ASSERT_DOUBLE_EQ(camera->focal.length, diagonal);
    for (int i = 0; i < 100; ++i)
        press('-', "A");
    EXPECT_NEAR(camera->focal.length, diagonal * std::pow(0.99, 100), diagonal * 1e-12);
    EXPECT_NEAR(camera->focal.length / diagonal, 0.366, 0.001);
    // Letting go of a zoom key must not change the lens, whereas letting go of R under Alt, below,
    // is what restores it.
    release('-', "A");
    EXPECT_NEAR(camera->focal.length, diagonal * std::pow(0.99, 100), diagonal * 1e-12);
    press('R', "A");
    release('R', "A");
    EXPECT_EQ(camera->focal.length, diagonal);
    EXPECT_DOUBLE_EQ(camera->perspectiveFactor, 2 * diagonal / camera->viewport.height);
    expectSame(camera->position, Vector(2 * R, 0, 0));
}

TEST_F(KeyboardFixture, EscapeAloneClosesTheFrameWithAnOrdinaryRequest) {
    // Waits for the update thread to run, so that closing really has one to stop.
    ASSERT_TRUE(pumpUntil([&] { return frame->updateThread != nullptr; }, 3000));
    press(WXK_ESCAPE);
    EXPECT_EQ(closes, 1);
    // An ordinary close request can be vetoed by its handler; a forced one cannot.
    EXPECT_TRUE(closeCouldVeto);
    EXPECT_TRUE(frame->threadStopped);
    EXPECT_EQ(frame->updateThread, nullptr);
    // The frame is only queued for deletion here, so its members can still be read.
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
    release(WXK_ESCAPE);  // the release still reaches the canvas, which lives until idle time
    // Gives the event loop the idle time in which the queued frame is deleted; the pointer is then
    // cleared, as it no longer leads to a window.
    pumpFor(30);
    frame = nullptr;
}

TEST_F(KeyboardFixture, GBHAndF1SwitchOncePerPressNotOnAutoRepeat) {
    struct Switch {
        const char* name;
        int key;
        // A pointer to a member, so one loop body can read whichever switch the row names.
        bool ViewToggles::*toggle;
    };
    const Switch switches[] = {
        {"G: the graticule", 'G', &ViewToggles::graticule},
        {"B: the coastlines", 'B', &ViewToggles::coastlines},
        {"H: the readout", 'H', &ViewToggles::readout},
        {"F1: the help", WXK_F1, &ViewToggles::help},
    };
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.name);
        const bool before = canvas->toggles.*s.toggle;
        // A copy of the whole set, to show at the end that no key has touched another's switch.
        const ViewToggles all = canvas->toggles;
        const int paintsBefore = paints;
        press(s.key);
        EXPECT_NE(canvas->toggles.*s.toggle, before);
        // Held: the auto-repeat's presses come without a release. Sent before any event is
        // pumped: the GUI tests' windows share a display, and a focus that another test's
        // window takes meanwhile would rightly forget the key held.
        press(s.key);
        press(s.key);
        EXPECT_NE(canvas->toggles.*s.toggle, before) << "switched again on auto-repeat";
        ASSERT_TRUE(pumpUntil([&] { return paints > paintsBefore; }, 2000)) << "no repaint";
        release(s.key);
        // The release ends the hold, so this press counts as a new one and switches back.
        press(s.key);
        release(s.key);
        EXPECT_EQ(canvas->toggles.*s.toggle, before) << "a second press did not switch back";
        // With a modifier, as any key that does not use it: nothing.
        press(s.key, "S");
        release(s.key, "S");
        press(s.key, "C");
        release(s.key, "C");
        EXPECT_EQ(canvas->toggles.*s.toggle, before);
        // The others stay as they were.
        EXPECT_EQ(canvas->toggles.graticule, all.graticule);
        EXPECT_EQ(canvas->toggles.coastlines, all.coastlines);
        EXPECT_EQ(canvas->toggles.readout, all.readout);
        EXPECT_EQ(canvas->toggles.help, all.help);
    }
}

TEST_F(KeyboardFixture, TheQuestionMarkCharacterSwitchesTheHelpOncePerPress) {
    // One press of '?' arrives as two events, the key going down and then the character, and
    // auto-repeat sends both again. Only a release in between makes the next pair a new press,
    // which is what the repeat flag leaves out.
    auto questionMark = [&](bool repeat) {
        // Shift and the key that makes '?' (slash on a US layout): the press, then its
        // character.
        if (!repeat)
            release('/', "S");
        press('/', "S");
        wxKeyEvent character(wxEVT_CHAR);
        // The character event is built by hand, so the code, the Unicode value, Shift and the
        // sending window are all filled in before the canvas gets it.
        character.m_keyCode = '?';
        character.m_uniChar = '?';
        character.SetShiftDown(true);
        character.SetEventObject(canvas);
        canvas->ProcessWindowEvent(character);
    };
    const bool before = canvas->toggles.help;
    questionMark(false);
    EXPECT_NE(canvas->toggles.help, before);
    // The same pair without a release stands for the key held down and must leave the help as it
    // is.
    questionMark(true);
    EXPECT_NE(canvas->toggles.help, before) << "switched again on auto-repeat";
    questionMark(false);
    EXPECT_EQ(canvas->toggles.help, before);
    release('/', "S");
}

TEST_F(KeyboardFixture, ANoticeTakesTheReadoutsPlaceUntilItsTimeAndOneRepaintTakesItAway) {
    // The failed download's status first, so that nothing else is left to repaint for.
    pumpFor(300);
    // Shared with the handler, which stays bound as long as the canvas lives: a paint
    // after the test has returned must not write into its finished stack frame.
    auto lastPaint = std::make_shared<long long>(0);
    // Records the time of each paint in milliseconds. Skip hands the event on, so the canvas still
    // paints itself.
    canvas->Bind(wxEVT_PAINT, [lastPaint](wxPaintEvent& event) {
        *lastPaint = wxGetUTCTimeMillis().GetValue();
        event.Skip();
    });
    canvas->noticeText = "No coastline data is installed";
    // The notice lasts 300 ms from now, on the same clock that the paint times come from.
    canvas->noticeUntil = wxGetUTCTimeMillis().GetValue() + 300;
    EXPECT_EQ(canvas->overlayLook().readout, canvas->noticeText);
    // The only repaint that the test asks for. A paint at or after noticeUntil must therefore come
    // from the canvas itself, once the notice has run out.
    canvas->Refresh(false);
    ASSERT_TRUE(pumpUntil([&] { return *lastPaint > 0; }, 2000));
    ASSERT_TRUE(pumpUntil([&] { return *lastPaint >= canvas->noticeUntil; }, 3000))
        << "no repaint when the notice's time was up";
    // The time alone ends the notice: its text is still set here, yet the overlay no longer shows
    // it.
    EXPECT_TRUE(canvas->overlayLook().readout.empty());
    canvas->noticeText.clear();
}
