#include "view/tamsaglcanvas.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <GL/gl.h>
#include <wx/cursor.h>
#include <wx/dcclient.h>
#include <wx/utils.h>

#include "app/tamsaframe.h"
#include "download/fileinformation.h"
#include "image/imagelimits.h"
#include "scene/drawingcontext.h"
#include "scene/graticulelayer.h"
#include "scene/imagelayer.h"
#include "scene/picturestatus.h"
#include "scene/texture.h"
#include "scene/texturepreload.h"
#include "scene/uploadcontext.h"
#include "scene/world.h"
#include "view/camera.h"
#include "view/groundreadout.h"
#include "view/statusoverlay.h"

wxBEGIN_EVENT_TABLE(TamsaGLCanvas, wxGLCanvas)
    EVT_SIZE(TamsaGLCanvas::onSize)
    EVT_PAINT(TamsaGLCanvas::onPaint)
    EVT_IDLE(TamsaGLCanvas::onIdle)
    EVT_ERASE_BACKGROUND(TamsaGLCanvas::onEraseBackground)
    EVT_KEY_UP(TamsaGLCanvas::onKeyUp)
    EVT_KEY_DOWN(TamsaGLCanvas::onKeyDown)
    EVT_KILL_FOCUS(TamsaGLCanvas::onKillFocus)
    EVT_LEFT_DOWN(TamsaGLCanvas::onLeftDown)
    EVT_LEFT_UP(TamsaGLCanvas::onLeftUp)
    EVT_RIGHT_DOWN(TamsaGLCanvas::onRightDown)
    EVT_RIGHT_UP(TamsaGLCanvas::onRightUp)
    EVT_MOTION(TamsaGLCanvas::onMotion)
    EVT_MOUSEWHEEL(TamsaGLCanvas::onMouseWheel)
    EVT_TIMER(wxID_ANY, TamsaGLCanvas::onStatusTimer)
    EVT_CHAR(TamsaGLCanvas::onChar)
    EVT_ENTER_WINDOW(TamsaGLCanvas::onEnterWindow)
    EVT_LEAVE_WINDOW(TamsaGLCanvas::onLeaveWindow)
wxEND_EVENT_TABLE()

namespace {
// The render pass clears and the image layer depth-tests, so the format must have a depth
// buffer; the toolkit's attribute-less default on X11 has none.
wxGLAttributes pixelFormat() {
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().DoubleBuffer().Depth(16).EndList();
    return attributes;
}

const double zoomOut = 0.99;     // a shorter lens, a wider view
const double zoomIn = 1.01;
const double turnStep = 0.01;    // radians
const double travelStep = 400000;  // metres at one world radius above the ground
const double verticalStep = 0.1;   // of the altitude
const double maxWheelNotches = 100;  // in one event; more is a device's glitch
// The grid's labels: at least this far apart along the bottom and the left edge (wider
// and taller than a label), and none for a parallel in the lowest rows, where the
// meridians' labels, the readout and the scale bar are.
const int gridApartX = 64;
const int gridApartY = 24;
const int gridBottomRoom = 72;

// The window is busy while Mesa clears a texture's new storage: up to 8192 x 4096 (128 MiB,
// about a tenth of a second) it is made while the picture decodes; a larger picture's at
// its upload, as after a download.
const size_t maxReservedBytes = size_t(128) << 20;

long long steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

TamsaGLCanvas::TamsaGLCanvas(TamsaFrame* frame)
    : wxGLCanvas(frame, pixelFormat(), wxID_ANY, wxDefaultPosition, frame->GetClientSize(), 0,
                 "GLCanvas", wxNullPalette),
      frame(frame), context(nullptr), camera(nullptr), wireframe(false), drag(Drag::none),
      statusOverlay(new StatusOverlay), statusTimer(this), noticeTimer(this) {
    context = new wxGLContext(this);
    SetFocus();
}

TamsaGLCanvas::~TamsaGLCanvas() {
    statusTimer.Stop();
    noticeTimer.Stop();
    // Its texture's OpenGL name goes with the context.
    delete statusOverlay;
    // Storage made for a picture that never came (the window closed first).
    if (Texture::hasReservation() && makeCurrent())
        Texture::releaseReservation();
    DrawingContext::forget(currentContext);
    if (context)
        delete context;
    if (camera)
        delete camera;
}

void TamsaGLCanvas::onSize(wxSizeEvent&) {
    // Size events before the default scene has made the camera are ignored.
    if (camera)
        camera->setViewport(GetSize(), false);
}

bool TamsaGLCanvas::makeCurrent() {
    if (!SetCurrent(*context))
        return false;
    currentContext = DrawingContext::adoptCurrent();
    if (textureSideRead)
        return true;
    textureSideRead = true;
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    ImageLimits::setMaxTextureSide(int(side));
    return true;
}

bool TamsaGLCanvas::present() {
    if (!makeCurrent())
        return false;
    frame->render();
    glFlush();
    SwapBuffers();
    ++passes;
    presented = true;
    const ImageLayer* layer = frame->baseImageLayer;
    if (firstGlobePass == 0 && layer && layer->drawn())
        firstGlobePass = passes;
    return true;
}

void TamsaGLCanvas::onPaint(wxPaintEvent&) {
    { wxPaintDC validate(this); }  // validates the damaged region; nothing draws through it
    if (present())
        prepareFirstPicture();
}

void TamsaGLCanvas::offerUploadContext() {
    TexturePreload* preload = TamsaFrame::texturePreload;
    if (uploadContextOffered || !preload || !IsShownOnScreen() || !makeCurrent())
        return;
    uploadContextOffered = true;
    preload->offerUploadContext(UploadContext::create());
    // Made current before the window's first paint, the context drew that paint's pass
    // into buffers that showed nothing (Mesa's software renderer, measured) until a swap:
    // one black swap now, as the first paint would otherwise have shown black.
    if (!presented) {
        glClear(GL_COLOR_BUFFER_BIT);
        SwapBuffers();
    }
}

void TamsaGLCanvas::prepareFirstPicture() {
    offerUploadContext();
    // A pass that drew the picture has prepared its path itself.
    const ImageLayer* layer = frame->baseImageLayer;
    if (!drawPathWarmed && !(layer && layer->drawn())) {
        drawPathWarmed = true;
        ImageLayer::warmUp();
    }
    // The preload keeps track of what is left to do; once settled, this costs nothing.
    if (TamsaFrame::texturePreload)
        TamsaFrame::texturePreload->reserveStorage(maxReservedBytes);
}

void TamsaGLCanvas::onIdle(wxIdleEvent&) {
    // Idle passes run only while the scene has changed (the render pass clears the flag)
    // or the status would look different.
    if (!frame->world)
        return;
    if (!frame->world->updated.load(std::memory_order_acquire) && !statusOutdated())
        return;
    { wxClientDC validate(this); }
    if (present())
        prepareFirstPicture();
}

PictureStatus TamsaGLCanvas::pictureStatus() const {
    const ImageLayer* layer = frame->baseImageLayer;
    if (!frame->world || !layer || layer->drawn())
        return PictureStatus();
    PictureStatus status = PictureStatus::of(*layer->fileInformation);
    status.logPath = TamsaFrame::logPath;
    return status;
}

bool TamsaGLCanvas::statusOutdated() const {
    return statusOverlay->outdated(overlayLook());
}

StatusOverlay::Look TamsaGLCanvas::overlayLook() const {
    const wxSize size = GetSize();
    StatusOverlay::Look look = StatusOverlay::lookOf(pictureStatus(), size, steadyMs());
    if (size.GetWidth() <= 0 || size.GetHeight() <= 0)
        return look;
    const ImageLayer* layer = frame->baseImageLayer;
    const bool globe = frame->world && camera && layer && layer->drawn();
    if (globe && toggles.readout) {
        // The pointer as the X server has it now: a window that opened under it and was
        // moved away gets no event that says so.
        const wxPoint pointer = ScreenToClient(wxGetMousePosition());
        const bool inside = cursorInside && wxRect(size).Contains(cursor) &&
                            wxRect(size).Contains(pointer);
        const GroundReadout::Facts facts = GroundReadout::factsOf(
            *camera, frame->world->radius, inside, cursor.x, cursor.y);
        look.readout = GroundReadout::text(facts.onGround, facts.latitude, facts.longitude,
                                           facts.height);
        if (facts.centreOnGround) {
            const GroundReadout::ScaleBar bar = GroundReadout::scaleBar(facts.metresPerPixel);
            look.scalePixels = bar.pixels;
            look.scaleLabel = bar.label;
        }
        if (std::fabs(facts.north) > GroundReadout::upright) {  // false for NaN too
            look.compass = true;
            look.north = facts.north;
        }
    }
    if (globe && toggles.graticule) {
        const double radius = frame->world->radius;
        // The layer's own spacing, so that each label names a line that is drawn.
        const double step = GraticuleLayer::spacing(camera->position.norm() - radius);
        look.grid = GroundReadout::gridLabels(camera->position - camera->origin,
                                              camera->orientation, camera->focal.length,
                                              camera->viewport, radius, step, gridApartX,
                                              gridApartY, gridBottomRoom);
    }
    if (!noticeText.empty() && wxGetUTCTimeMillis().GetValue() < noticeUntil)
        look.readout = noticeText;
    look.help = toggles.help;
    return look;
}

void TamsaGLCanvas::drawStatus() {
    // The pass that first draws the globe shows it alone: the overlay's first texts cost as
    // much again as the globe (the toolkit's fonts set up, the renderer's blended path
    // prepared; measured 25-30 ms), and the pass asked for here brings them at once.
    const ImageLayer* layer = frame->baseImageLayer;
    if (!overlayHeldBack && layer && layer->drawn()) {
        overlayHeldBack = true;
        Refresh(false);
        return;
    }
    statusOverlay->draw(overlayLook(), GetSize());
    // A standing text, or the globe, changes only when something wakes the GUI thread.
    if (statusOverlay->moving() && !statusTimer.IsRunning())
        statusTimer.Start(StatusOverlay::stepMs);
    else if (!statusOverlay->moving() && statusTimer.IsRunning())
        statusTimer.Stop();
    // One repaint when the notice's time is up.
    const long long now = wxGetUTCTimeMillis().GetValue();
    if (!noticeText.empty() && now < noticeUntil &&
        (!noticeTimer.IsRunning() || noticeTimerFor != noticeUntil)) {
        noticeTimerFor = noticeUntil;
        noticeTimer.StartOnce(int(std::min(noticeUntil - now + 1, 24LL * 3600 * 1000)));
    }
}

void TamsaGLCanvas::onStatusTimer(wxTimerEvent& event) {
    if (&event.GetTimer() == &noticeTimer || statusOutdated())
        Refresh(false);
}

void TamsaGLCanvas::onEraseBackground(wxEraseEvent&) {
    // Never let the toolkit paint the background over the OpenGL picture.
}

namespace {
using Action = TamsaGLCanvas::KeyAction;
using Held = TamsaGLCanvas::Held;

bool holds(Held wanted, bool down) {
    return wanted == Held::any || (wanted == Held::down) == down;
}
}  // namespace

// The first row that matches wins, so the order of the rows is the order in which the
// modifiers are tested: Alt first here, so that Ctrl+Alt+minus still zooms.
const std::vector<TamsaGLCanvas::KeyBinding> TamsaGLCanvas::keyDownBindings = {
    // Alt, Control, Shift, key, action
    {Held::down, Held::any, Held::any, '-', Action::zoomOut},
    {Held::down, Held::any, Held::any, '=', Action::zoomIn},
    {Held::down, Held::any, Held::any, anyKey, Action::nothing},
    {Held::up, Held::down, Held::any, anyKey, Action::nothing},
    {Held::up, Held::up, Held::down, 'Q', Action::rollAnticlockwise},
    {Held::up, Held::up, Held::down, 'D', Action::rollClockwise},
    {Held::up, Held::up, Held::down, anyKey, Action::nothing},
    {Held::up, Held::up, Held::up, WXK_ESCAPE, Action::close},
    {Held::up, Held::up, Held::up, '-', Action::travelBackwards},
    {Held::up, Held::up, Held::up, 'X', Action::travelBackwards},
    {Held::up, Held::up, Held::up, '=', Action::travelForwards},
    {Held::up, Held::up, Held::up, 'S', Action::travelForwards},
    {Held::up, Held::up, Held::up, 'W', Action::pitchDown},
    {Held::up, Held::up, Held::up, 'Z', Action::pitchUp},
    {Held::up, Held::up, Held::up, 'D', Action::yawRight},
    {Held::up, Held::up, Held::up, 'Q', Action::yawLeft},
    {Held::up, Held::up, Held::up, WXK_LEFT, Action::orbitWest},
    {Held::up, Held::up, Held::up, WXK_RIGHT, Action::orbitEast},
    {Held::up, Held::up, Held::up, WXK_UP, Action::orbitNorth},
    {Held::up, Held::up, Held::up, WXK_DOWN, Action::orbitSouth},
    {Held::up, Held::up, Held::up, WXK_PAGEUP, Action::rise},
    {Held::up, Held::up, Held::up, WXK_PAGEDOWN, Action::sink},
    {Held::up, Held::up, Held::up, WXK_F5, Action::retryDownload},
    {Held::up, Held::up, Held::up, 'G', Action::switchGraticule},
    {Held::up, Held::up, Held::up, 'B', Action::switchCoastlines},
    {Held::up, Held::up, Held::up, 'H', Action::switchReadout},
    {Held::up, Held::up, Held::up, WXK_F1, Action::switchHelp},
};

// Control before Alt, and Shift never tested: Ctrl+Alt+W still switches the wireframe,
// Shift+R still resets.
const std::vector<TamsaGLCanvas::KeyBinding> TamsaGLCanvas::keyUpBindings = {
    // Alt, Control, Shift, key, action
    {Held::any, Held::down, Held::any, 'W', Action::switchWireframe},
    {Held::any, Held::down, Held::any, anyKey, Action::nothing},
    {Held::down, Held::up, Held::any, 'R', Action::resetLens},
    {Held::down, Held::up, Held::any, anyKey, Action::nothing},
    {Held::up, Held::up, Held::any, 'R', Action::reset},
};

bool TamsaGLCanvas::KeyBinding::matches(const wxKeyEvent& event) const {
    return holds(alt, event.AltDown()) && holds(control, event.ControlDown()) &&
           holds(shift, event.ShiftDown()) && (key == anyKey || key == event.GetKeyCode());
}

const TamsaGLCanvas::KeyBinding* TamsaGLCanvas::bindingOf(const std::vector<KeyBinding>& bindings,
                                                          const wxKeyEvent& event) {
    for (const KeyBinding& binding : bindings)
        if (binding.matches(event))
            return &binding;
    return nullptr;
}

TamsaGLCanvas::KeyAction TamsaGLCanvas::actionOf(const std::vector<KeyBinding>& bindings,
                                                 const wxKeyEvent& event) {
    const KeyBinding* binding = bindingOf(bindings, event);
    return binding ? binding->action : KeyAction::nothing;
}

void TamsaGLCanvas::onKeyUp(wxKeyEvent& event) {
    // A release whose press came before the canvas had the keyboard does nothing.
    KeyAction action = KeyAction::nothing;
    const auto pressed = releaseActions.find(event.GetKeyCode());
    if (pressed != releaseActions.end()) {
        action = pressed->second;
        releaseActions.erase(pressed);
    }
    handleKey(action, event);
}

bool TamsaGLCanvas::switches(KeyAction action) {
    return action == KeyAction::switchGraticule || action == KeyAction::switchCoastlines ||
           action == KeyAction::switchHelp || action == KeyAction::switchReadout;
}

void TamsaGLCanvas::onKeyDown(wxKeyEvent& event) {
    // A key held down repeats its press, without a release in between: the first counts.
    lastPressFirst = releaseActions.emplace(event.GetKeyCode(), actionOf(keyUpBindings, event)).second;
    KeyAction action = actionOf(keyDownBindings, event);
    if (switches(action) && !lastPressFirst)
        action = KeyAction::nothing;
    handleKey(action, event);
}

// '?' is Shift and another key on most layouts, which the Shift rows of the table pass
// over: it is taken from the character that the press makes.
void TamsaGLCanvas::onChar(wxKeyEvent& event) {
    if (event.GetUnicodeKey() == '?' && lastPressFirst && !event.ControlDown() &&
        !event.AltDown()) {
        toggles.help = !toggles.help;
        Refresh(false);
    }
    event.Skip();
}

void TamsaGLCanvas::onKillFocus(wxFocusEvent& event) {
    releaseActions.clear();
    event.Skip();
}

void TamsaGLCanvas::handleKey(KeyAction action, wxKeyEvent& event) {
    if (camera && frame->world)
        apply(action);
    event.Skip();
    Refresh(true, nullptr);
}

void TamsaGLCanvas::apply(KeyAction action) {
    Camera& cam = *camera;
    // The camera's axes in world coordinates, as the last render pass built the view.
    const Vector right = cam.view.getRow(0);
    const Vector up = cam.view.getRow(1);
    const Vector back = cam.view.getRow(2);
    const double scale = cam.altitude / frame->world->radius;  // steps shrink near the ground
    switch (action) {
    case KeyAction::nothing:
        break;
    case KeyAction::close:
        frame->Close(false);
        break;
    case KeyAction::zoomOut:
        zoom(zoomOut);
        break;
    case KeyAction::zoomIn:
        zoom(zoomIn);
        break;
    case KeyAction::travelForwards:
        cam.setPosition(cam.position - back * (scale * travelStep));
        break;
    case KeyAction::travelBackwards:
        cam.setPosition(cam.position + back * (scale * travelStep));
        break;
    case KeyAction::pitchDown:
        turnOwn(Vector(1, 0, 0), turnStep);
        break;
    case KeyAction::pitchUp:
        turnOwn(Vector(1, 0, 0), -turnStep);
        break;
    case KeyAction::yawRight:
        turnOwn(Vector(0, 1, 0), turnStep);
        break;
    case KeyAction::yawLeft:
        turnOwn(Vector(0, 1, 0), -turnStep);
        break;
    case KeyAction::rollAnticlockwise:
        roll(turnStep);
        break;
    case KeyAction::rollClockwise:
        roll(-turnStep);
        break;
    case KeyAction::orbitWest:
        orbit(Quaternion(up, turnStep * scale));
        break;
    case KeyAction::orbitEast:
        orbit(Quaternion(up, -turnStep * scale));
        break;
    case KeyAction::orbitNorth:
        orbit(Quaternion(right, turnStep * scale));
        break;
    case KeyAction::orbitSouth:
        orbit(Quaternion(right, -turnStep * scale));
        break;
    case KeyAction::rise:
        rise(1);
        break;
    case KeyAction::sink:
        rise(-1);
        break;
    case KeyAction::switchWireframe:
        wireframe = !wireframe;
        break;
    case KeyAction::resetLens:
        cam.focal = Focal(cam.viewport.getDiagonal());
        cam.updateProjection();
        break;
    case KeyAction::reset:
        cam.reset();
        break;
    case KeyAction::switchGraticule:
        toggles.graticule = !toggles.graticule;
        break;
    case KeyAction::switchCoastlines:
        toggles.coastlines = !toggles.coastlines;
        break;
    case KeyAction::switchHelp:
        toggles.help = !toggles.help;
        break;
    case KeyAction::switchReadout:
        toggles.readout = !toggles.readout;
        break;
    case KeyAction::retryDownload:
        // The update thread acts on it; nothing happens unless the download has failed.
        if (frame->baseImageLayer)
            frame->baseImageLayer->requestRetry();
        break;
    }
}

void TamsaGLCanvas::zoom(double factor) {
    camera->focal.length *= factor;
    camera->updateProjection();
}

// A left factor about a fixed axis turns the camera about its own axis.
void TamsaGLCanvas::turnOwn(const Vector& axis, double angle) {
    camera->orientation = Quaternion(axis, angle) * camera->orientation;
}

// A right factor about the line of sight, a row of the view the last pass built.
void TamsaGLCanvas::roll(double angle) {
    camera->orientation *= Quaternion(camera->view.getRow(2), angle);
}

// Turns the eye about the world's centre and its attitude with it, so that it keeps
// facing the ground the same way. The attitude turns even when the move is refused.
void TamsaGLCanvas::orbit(const Quaternion& turn) {
    camera->setPosition(turn * camera->position);
    camera->orientation *= turn;
}

void TamsaGLCanvas::rise(double steps) {
    Camera& cam = *camera;
    const double radius = frame->world->radius;
    const Vector fromCentre = cam.position - frame->world->position;
    // |fromCentre| is altitude + radius, so one step moves by a tenth of the altitude.
    const double vertical = cam.altitude / (cam.altitude + radius) * verticalStep * steps;
    cam.setPosition(cam.position + fromCentre * vertical);
}

// The mouse handlers pass every event on, as the key handlers do, and repaint only
// after a step that moved the camera or a move that changed the readout: a mouse that
// moves with no button held draws only the readout's new text.
void TamsaGLCanvas::onLeftDown(wxMouseEvent& event) {
    startDrag(Drag::grab, event.GetPosition());
    event.Skip();
}

void TamsaGLCanvas::onLeftUp(wxMouseEvent& event) {
    endDrag(Drag::grab);
    event.Skip();
}

void TamsaGLCanvas::onRightDown(wxMouseEvent& event) {
    startDrag(Drag::turn, event.GetPosition());
    event.Skip();
}

void TamsaGLCanvas::onRightUp(wxMouseEvent& event) {
    endDrag(Drag::turn);
    event.Skip();
}

void TamsaGLCanvas::followCursor(const wxPoint& at, bool inside) {
    if (at == cursor && inside == cursorInside)
        return;
    cursor = at;
    cursorInside = inside;
    if (drag == Drag::none && statusOverlay->outdated(overlayLook()))
        Refresh(false);
}

void TamsaGLCanvas::onEnterWindow(wxMouseEvent& event) {
    event.Skip();
    followCursor(event.GetPosition(), true);
}

void TamsaGLCanvas::onLeaveWindow(wxMouseEvent& event) {
    event.Skip();
    // A drag goes on outside the window: the readout stays with the cursor.
    followCursor(event.GetPosition(), drag != Drag::none);
}

void TamsaGLCanvas::onMotion(wxMouseEvent& event) {
    event.Skip();
    followCursor(event.GetPosition(), true);
    if (drag == Drag::none)
        return;
    // A release that never reached the canvas ends the drag.
    if (!(drag == Drag::grab ? event.LeftIsDown() : event.RightIsDown())) {
        endDrag(drag);
        return;
    }
    const wxPoint at = event.GetPosition();
    if (at == dragPoint || !camera || !frame->world)
        return;
    if (drag == Drag::grab)
        grab(dragPoint, at);
    else
        turnView(dragPoint, at);
    dragPoint = at;
    Refresh(true, nullptr);
}

void TamsaGLCanvas::onMouseWheel(wxMouseEvent& event) {
    event.Skip();
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || event.GetWheelDelta() <= 0 || !camera ||
        !frame->world)
        return;
    // Forward, away from the user, comes closer as Page Down does. Whole notches are
    // whole steps, so that one notch is exactly one key press; a touchpad's or a fine
    // wheel's fraction of a notch scales one step.
    const double notches = std::clamp(-double(event.GetWheelRotation()) / event.GetWheelDelta(),
                                      -maxWheelNotches, maxWheelNotches);
    const int whole = int(notches);  // towards zero
    for (int i = 0; i < std::abs(whole); ++i)
        rise(whole > 0 ? 1 : -1);
    if (notches != whole)
        rise(notches - whole);
    Refresh(true, nullptr);
}

// The X server holds the pointer for the window that a button went down in until it
// comes up again, so the drag goes on outside the canvas without a capture of our own.
void TamsaGLCanvas::startDrag(Drag kind, const wxPoint& at) {
    if (drag != Drag::none)
        return;
    drag = kind;
    dragPoint = at;
    if (kind == Drag::grab)
        SetCursor(wxCursor(wxCURSOR_HAND));
}

void TamsaGLCanvas::endDrag(Drag kind) {
    if (drag != kind)
        return;
    drag = Drag::none;
    SetCursor(wxNullCursor);
}

void TamsaGLCanvas::grab(const wxPoint& from, const wxPoint& to) {
    // Taken from the camera as it is now: several motion events between two render
    // passes must not all read the view that the last pass built.
    const double radius = frame->world->radius;
    const Vector held = camera->rayThrough(from).grip(radius);
    const Vector under = camera->rayThrough(to).grip(radius);
    // The world's centre is the origin, which the orbit turns about. Turning the eye the
    // way that takes `under` to `held` shows `held` where `under` was: under the cursor,
    // or, off the globe, on the outline nearest it.
    orbit(Quaternion::turnTaking(under, held));
}

// The view follows the cursor: a drag to the right turns it to the right as D does, a
// drag down tilts it down as W does, by the angle that the drag spans on the canvas.
void TamsaGLCanvas::turnView(const wxPoint& from, const wxPoint& to) {
    const double length = camera->focal.length;
    turnOwn(Vector(1, 0, 0), (to.y - from.y) / length);
    turnOwn(Vector(0, 1, 0), (to.x - from.x) / length);
}
