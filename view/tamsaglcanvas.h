#pragma once

#include <map>
#include <vector>

#include <wx/glcanvas.h>
#include <wx/timer.h>

#include "view/statusoverlay.h"
#include "view/viewtoggles.h"

class Camera;
class PictureStatus;
class Quaternion;
class TamsaFrame;
class Vector;

// The OpenGL surface that fills the main frame. Owns its context, the camera and the
// overlay, renders through the frame on paint and, while the scene or what the overlay
// shows has changed, on idle, and flies the camera with the keys and the mouse. GUI
// thread only.
class TamsaGLCanvas : public wxGLCanvas {
public:
    explicit TamsaGLCanvas(TamsaFrame* frame);
    ~TamsaGLCanvas() override;

    TamsaGLCanvas(const TamsaGLCanvas&) = delete;
    TamsaGLCanvas& operator=(const TamsaGLCanvas&) = delete;

    void onSize(wxSizeEvent& event);
    void onPaint(wxPaintEvent& event);
    void onIdle(wxIdleEvent& event);
    void onEraseBackground(wxEraseEvent& event);
    void onKeyUp(wxKeyEvent& event);
    void onKeyDown(wxKeyEvent& event);
    void onKillFocus(wxFocusEvent& event);
    void onLeftDown(wxMouseEvent& event);
    void onLeftUp(wxMouseEvent& event);
    void onRightDown(wxMouseEvent& event);
    void onRightUp(wxMouseEvent& event);
    void onMotion(wxMouseEvent& event);
    void onMouseWheel(wxMouseEvent& event);
    void onStatusTimer(wxTimerEvent& event);
    void onChar(wxKeyEvent& event);
    void onEnterWindow(wxMouseEvent& event);
    void onLeaveWindow(wxMouseEvent& event);

    // Part of the render pass, after the world: what is drawn in canvas pixels, by the
    // overlay: the status of the picture over the black window while the base image layer
    // has drawn none; over the globe the readout (or a notice), the scale bar, the
    // compass, the grid's labels and the help, as switched on. Context current.
    void drawStatus();
    // What the overlay should show now.
    StatusOverlay::Look overlayLook() const;

    // Makes the context current and the one that OpenGL calls are checked against; the
    // first time, also tells the picture bounds the implementation's largest texture
    // side. False when the toolkit could not make it current (no window on screen yet).
    bool makeCurrent();
    // The one way a picture reaches the window, for paint and idle alike: the context
    // current, the frame's render pass, flush and swap. False when nothing was drawn.
    bool present();
    // Hands the start-up preload a context that shares this canvas's objects, so that it
    // uploads the picture itself (or a null one when none can be had); once, as soon as
    // the canvas is on screen: the frame asks right after making it, the first paint again.
    void offerUploadContext();
    // The number of the swapped pass that first drew the globe (1: the window's first);
    // 0 until one has.
    int globePass() const { return firstGlobePass; }

    // What a key does. The handlers look the event up in a table of bindings and apply
    // the action of the first row that matches.
    enum class KeyAction {
        nothing, close, zoomOut, zoomIn, travelForwards, travelBackwards, pitchDown, pitchUp,
        yawRight, yawLeft, rollAnticlockwise, rollClockwise, orbitWest, orbitEast, orbitNorth,
        orbitSouth, rise, sink, switchWireframe, resetLens, reset, retryDownload,
        switchGraticule, switchCoastlines, switchHelp, switchReadout,
    };
    // Whether the action switches something on or off: once per press, never again on
    // the key's auto-repeat.
    static bool switches(KeyAction action);
    enum class Held { any, down, up };
    static const int anyKey = -1;
    struct KeyBinding {
        Held alt;
        Held control;
        Held shift;
        int key;  // a key code, or anyKey
        KeyAction action;
        bool matches(const wxKeyEvent& event) const;
    };
    // Pressed keys test Alt, then Control, then Shift; released keys Control, then Alt.
    // A release acts by the modifiers that were held when its key went down: its row is
    // chosen at the press and applied at the release, so that the order in which the keys
    // of a chord are let go does not matter.
    static const std::vector<KeyBinding> keyDownBindings;
    static const std::vector<KeyBinding> keyUpBindings;
    // The first row of `bindings` that matches the event; null when none does.
    static const KeyBinding* bindingOf(const std::vector<KeyBinding>& bindings,
                                       const wxKeyEvent& event);

    // What the mouse does while a button is held: the left one grabs the globe, the
    // right one turns the view.
    enum class Drag { none, grab, turn };

    TamsaFrame* frame;      // not owned
    wxGLContext* context;   // owned
    Camera* camera;         // owned; set by the default scene
    bool wireframe;
    ViewToggles toggles;
    // A short message shown where the readout is, until the time (wxGetUTCTimeMillis)
    // given; empty when there is none.
    wxString noticeText;
    long long noticeUntil = 0;
    Drag drag;
    wxPoint dragPoint;      // the cursor at the drag's last step, canvas pixels
    StatusOverlay* statusOverlay;  // owned; draws everything in canvas pixels
    // Runs only while a download's bar shows, which may change by itself: its ticks
    // repaint when the bar would look different.
    wxTimer statusTimer;
    // Started once while a notice shows, for the repaint that takes it away.
    wxTimer noticeTimer;
    // The cursor over the canvas, for the readout; outside it, the view's centre counts.
    wxPoint cursor;
    bool cursorInside = false;

private:
    // What the globe's first frame would otherwise wait for, done after a pass has swapped
    // that did not draw the picture (the first shows black while it is not there yet): the
    // textured draw path warmed, and, when the preload uploads nothing itself, the picture's
    // texture storage made while it still decodes, or released when none will fill it.
    // Context current.
    void prepareFirstPicture();
    // What the window should say about the picture now: nothing once the globe is drawn.
    PictureStatus pictureStatus() const;
    // Whether the status drawn last is no longer what the window should show.
    bool statusOutdated() const;
    // The action of the first row of `bindings` that matches the event.
    static KeyAction actionOf(const std::vector<KeyBinding>& bindings, const wxKeyEvent& event);
    // Applies the action, then passes the event on and repaints, bound or not.
    void handleKey(KeyAction action, wxKeyEvent& event);
    void apply(KeyAction action);
    void zoom(double factor);
    // About the camera's own right (x) or up (y) axis: pitch and yaw.
    void turnOwn(const Vector& axis, double angle);
    // About the line of sight.
    void roll(double angle);
    void orbit(const Quaternion& turn);
    // Straight up by `steps` tenths of the altitude, down for negative steps: Page Up is
    // one step, Page Down minus one, and a wheel notch the same.
    void rise(double steps);
    void startDrag(Drag kind, const wxPoint& at);
    void endDrag(Drag kind);
    // Orbits so that the ground point under `from` comes under `to`.
    void grab(const wxPoint& from, const wxPoint& to);
    // Pitches and yaws by the drag's pixels over the focal length, in radians.
    void turnView(const wxPoint& from, const wxPoint& to);

    // The keys held down, each with the release action chosen when it went down (at its
    // first press, not at an auto-repeat's). Emptied when the canvas loses the keyboard,
    // whose releases then go elsewhere.
    std::map<int, KeyAction> releaseActions;
    bool textureSideRead = false;
    const void* currentContext = nullptr;  // GLX's handle of `context`, once it was current
    bool drawPathWarmed = false;
    bool uploadContextOffered = false;
    bool presented = false;  // a pass has been swapped
    bool overlayHeldBack = false;  // the globe's first pass has been drawn without it
    int passes = 0;
    int firstGlobePass = 0;
    // The last key-down was a press, not an auto-repeat: for the character it makes.
    bool lastPressFirst = false;
    long long noticeTimerFor = 0;  // the noticeUntil that noticeTimer was started for
    // Repaints when the cursor's move changes what the overlay shows.
    void followCursor(const wxPoint& at, bool inside);

    wxDECLARE_EVENT_TABLE();
};
