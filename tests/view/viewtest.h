#pragma once

// Shared by the view tests: where the camera's own matrices put a point on the canvas.
#include <wx/gdicmn.h>

#include "geometry/vector.h"
#include "view/camera.h"

// The canvas pixel coordinates (x to the right, y down, pixel (i, j) centred on (i, j))
// at which the projection and view of the camera's last update() show a world point.
inline wxRealPoint pixelOf(const Camera& camera, const Vector& point) {
    const Vector eye = camera.view * point;
    const double* p = camera.projection.data;  // column-major: element (r, c) is p[r + 4c]
    const double in[4] = {eye.x, eye.y, eye.z, 1};
    double clip[4];
    for (int r = 0; r < 4; ++r)
        clip[r] = p[r] * in[0] + p[r + 4] * in[1] + p[r + 8] * in[2] + p[r + 12] * in[3];
    const double width = camera.viewport.width, height = camera.viewport.height;
    const double x = (clip[0] / clip[3] + 1) / 2 * width;
    const double y = (clip[1] / clip[3] + 1) / 2 * height;  // from the bottom, as OpenGL counts
    return wxRealPoint(x - 0.5, height - y - 0.5);
}
