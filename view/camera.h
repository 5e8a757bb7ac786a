#pragma once

#include <wx/gdicmn.h>

#include "geometry/focal.h"
#include "geometry/matrix4x4.h"
#include "geometry/quaternion.h"
#include "geometry/ray.h"
#include "geometry/vector.h"
#include "geometry/viewport.h"

class TamsaGLCanvas;

// The eye above the globe: position, orientation, lens and viewport, turned into a
// perspective projection whose planes follow the altitude and a view matrix. Owned by
// the canvas; GUI thread only.
class Camera {
public:
    Camera(double worldRadius, TamsaGLCanvas* canvas);

    // The starting view: one world radius above latitude 0, longitude 0, north up, and a
    // lens as long as the viewport's diagonal.
    void reset();
    // Moves the eye, unless the new altitude is below minimumDistanceToGround (or NaN):
    // a refused move changes neither the position nor the altitude.
    void setPosition(const Vector& position);
    // Keeps the size, and rescales or remakes the lens; no OpenGL call: the next update()
    // gives OpenGL the viewport.
    void setViewport(const wxSize& size, bool resetFocal);
    void updateProjection();
    void setProjection(Viewport& viewport);
    void setView();
    // Gives OpenGL the viewport and loads both matrices; needs the canvas's context current.
    void update();

    // The ray from the eye through the middle of a canvas pixel (x to the right, y down
    // from the top-left corner), from the position and orientation as they are now, not
    // as the last render pass saw them.
    Ray rayThrough(const wxPoint& pixel) const;
    // The same for an eye with this placement and lens, focal length in pixels.
    static Ray rayThrough(const Vector& position, const Quaternion& orientation,
                          double focalLength, const Viewport& viewport, double x, double y);

    TamsaGLCanvas* canvas;  // not owned
    double worldRadius;
    Viewport viewport;
    Focal focal;
    double perspectiveFactor;
    Quaternion orientation;
    Vector position;
    double altitude;
    Matrix4x4 projection;
    Matrix4x4 view;
    Vector origin;

    static double minimumDistanceToGround;  // metres
};
