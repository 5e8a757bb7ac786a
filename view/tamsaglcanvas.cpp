#include "view/tamsaglcanvas.h"

#include <GL/gl.h>
#include <wx/dcclient.h>

#include "app/tamsaframe.h"
#include "image/imagelimits.h"
#include "scene/imagelayer.h"
#include "scene/world.h"
#include "view/camera.h"

wxBEGIN_EVENT_TABLE(TamsaGLCanvas, wxGLCanvas)
    EVT_SIZE(TamsaGLCanvas::onSize)
    EVT_PAINT(TamsaGLCanvas::onPaint)
    EVT_IDLE(TamsaGLCanvas::onIdle)
    EVT_ERASE_BACKGROUND(TamsaGLCanvas::onEraseBackground)
    EVT_KEY_UP(TamsaGLCanvas::onKeyUp)
    EVT_KEY_DOWN(TamsaGLCanvas::onKeyDown)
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
}  // namespace

TamsaGLCanvas::TamsaGLCanvas(TamsaFrame* frame)
    : wxGLCanvas(frame, pixelFormat(), wxID_ANY, wxDefaultPosition, frame->GetClientSize(), 0,
                 "GLCanvas", wxNullPalette),
      frame(frame), context(nullptr), camera(nullptr), wireframe(false) {
    context = new wxGLContext(this);
    SetFocus();
}

TamsaGLCanvas::~TamsaGLCanvas() {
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

void TamsaGLCanvas::makeCurrent() {
    SetCurrent(*context);
    if (textureSideRead)
        return;
    textureSideRead = true;
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    ImageLimits::setMaxTextureSide(int(side));
}

void TamsaGLCanvas::onPaint(wxPaintEvent&) {
    makeCurrent();
    { wxPaintDC validate(this); }  // validates the damaged region; nothing draws through it
    frame->render();
    glFlush();
    SwapBuffers();
    if (!drawPathWarmed) {
        // The window shows black now; the globe's first frame then needs no preparing.
        drawPathWarmed = true;
        ImageLayer::warmUp();
    }
}

void TamsaGLCanvas::onIdle(wxIdleEvent&) {
    // Idle passes run only while the scene has changed; the render pass clears the flag.
    if (!frame->world || !frame->world->updated.load(std::memory_order_acquire))
        return;
    makeCurrent();
    { wxClientDC validate(this); }
    frame->render();
    glFlush();
    SwapBuffers();
}

void TamsaGLCanvas::onEraseBackground(wxEraseEvent&) {
    // Never let the toolkit paint the background over the OpenGL picture.
}

void TamsaGLCanvas::onKeyUp(wxKeyEvent& event) {
    if (camera && frame->world)
        releaseKey(event);
    event.Skip();
    Refresh(true, nullptr);
}

void TamsaGLCanvas::onKeyDown(wxKeyEvent& event) {
    if (camera && frame->world)
        pressKey(event);
    event.Skip();
    Refresh(true, nullptr);
}

// Modifiers are tested in the order Alt, Control, Shift: Ctrl+Alt+minus still zooms.
void TamsaGLCanvas::pressKey(const wxKeyEvent& event) {
    Camera& cam = *camera;
    const int key = event.GetKeyCode();
    if (event.AltDown()) {
        if (key == '-')
            zoom(zoomOut);
        else if (key == '=')
            zoom(zoomIn);
        return;
    }
    if (event.ControlDown())
        return;
    // The camera's axes in world coordinates, as the last render pass built the view.
    const Vector right = cam.view.getRow(0);
    const Vector up = cam.view.getRow(1);
    const Vector back = cam.view.getRow(2);
    if (event.ShiftDown()) {
        // Roll: a right factor about the line of sight.
        if (key == 'Q')
            cam.orientation *= Quaternion(back, turnStep);
        else if (key == 'D')
            cam.orientation *= Quaternion(back, -turnStep);
        return;
    }
    const double radius = frame->world->radius;
    const double scale = cam.altitude / radius;  // steps shrink near the ground
    const Vector fromCentre = cam.position - frame->world->position;
    // |fromCentre| is altitude + radius, so this factor moves by a tenth of the altitude.
    const double vertical = cam.altitude / (cam.altitude + radius) * 0.1;
    switch (key) {
    case WXK_ESCAPE:
        frame->Close(false);
        break;
    case '-':
    case 'X':
        cam.setPosition(cam.position + back * (scale * travelStep));
        break;
    case '=':
    case 'S':
        cam.setPosition(cam.position - back * (scale * travelStep));
        break;
    // Pitch and yaw: left factors about fixed axes turn the camera about its own axes.
    case 'W':
        cam.orientation = Quaternion(Vector(1, 0, 0), turnStep) * cam.orientation;
        break;
    case 'Z':
        cam.orientation = Quaternion(Vector(1, 0, 0), -turnStep) * cam.orientation;
        break;
    case 'D':
        cam.orientation = Quaternion(Vector(0, 1, 0), turnStep) * cam.orientation;
        break;
    case 'Q':
        cam.orientation = Quaternion(Vector(0, 1, 0), -turnStep) * cam.orientation;
        break;
    case WXK_LEFT:
        orbit(Quaternion(up, turnStep * scale));
        break;
    case WXK_RIGHT:
        orbit(Quaternion(up, -turnStep * scale));
        break;
    case WXK_UP:
        orbit(Quaternion(right, turnStep * scale));
        break;
    case WXK_DOWN:
        orbit(Quaternion(right, -turnStep * scale));
        break;
    case WXK_PAGEUP:
        cam.setPosition(cam.position + fromCentre * vertical);
        break;
    case WXK_PAGEDOWN:
        cam.setPosition(cam.position + fromCentre * -vertical);
        break;
    default:
        break;
    }
}

// Control is tested before Alt here: Ctrl+Alt+W still toggles the wireframe.
void TamsaGLCanvas::releaseKey(const wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (event.ControlDown()) {
        if (key == 'W')
            wireframe = !wireframe;
    } else if (event.AltDown()) {
        if (key == 'R') {
            camera->focal = Focal(camera->viewport.getDiagonal());
            camera->updateProjection();
        }
    } else if (key == 'R') {
        camera->reset();
    }
}

void TamsaGLCanvas::zoom(double factor) {
    camera->focal.length *= factor;
    camera->updateProjection();
}

// Turns the eye about the world's centre and its attitude with it, so that it keeps
// facing the ground the same way. The attitude turns even when the move is refused.
void TamsaGLCanvas::orbit(const Quaternion& turn) {
    camera->setPosition(turn * camera->position);
    camera->orientation *= turn;
}
