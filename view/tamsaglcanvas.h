#pragma once

#include <wx/glcanvas.h>

class Camera;
class Quaternion;
class TamsaFrame;

// The OpenGL surface that fills the main frame. Owns its context and the camera,
// renders through the frame on paint and, while the scene has changed, on idle.
// GUI thread only.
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

    TamsaFrame* frame;      // not owned
    wxGLContext* context;   // owned
    Camera* camera;         // owned; set by the default scene
    bool wireframe;

private:
    // Makes the context current; the first time, also tells the picture bounds the
    // implementation's largest texture side.
    void makeCurrent();
    // One camera action per key; the handlers add the Skip and the repaint.
    void pressKey(const wxKeyEvent& event);
    void releaseKey(const wxKeyEvent& event);
    void zoom(double factor);
    void orbit(const Quaternion& turn);

    bool textureSideRead = false;
    bool drawPathWarmed = false;

    wxDECLARE_EVENT_TABLE();
};
