#pragma once

#include <wx/glcanvas.h>

class Camera;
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
    wxDECLARE_EVENT_TABLE();
};
