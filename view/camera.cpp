#include "view/camera.h"

#include <cmath>

#include <GL/gl.h>

#include "scene/drawingcontext.h"
#include "view/tamsaglcanvas.h"

double Camera::minimumDistanceToGround = 10000;

Camera::Camera(double worldRadius, TamsaGLCanvas* canvas)
    : canvas(canvas), worldRadius(worldRadius), viewport(0, 0, 1, 1), focal(1),
      // The value of the initial viewport and lens, until the canvas has a usable size.
      perspectiveFactor(2), orientation(0, 0, 0, 1), position(0, 0, 0), altitude(0),
      origin(0, 0, 0) {
    reset();
}

void Camera::reset() {
    orientation = Quaternion(-0.5, -0.5, -0.5, 0.5);
    setPosition(Vector(2 * worldRadius, 0, 0));
    setViewport(canvas->GetSize(), true);
}

void Camera::setPosition(const Vector& newPosition) {
    const double newAltitude = newPosition.cartesianToSpherical().x - worldRadius;
    // Written so that a NaN altitude is refused too. A refused move keeps the altitude as
    // well: the far plane drawn from it must still reach the true horizon.
    if (!(newAltitude >= minimumDistanceToGround))
        return;
    position = newPosition;
    altitude = newAltitude;
}

void Camera::setViewport(const wxSize& size, bool resetFocal) {
    if (size.GetWidth() == 0 || size.GetHeight() == 0)
        return;
    viewport.width = size.GetWidth();
    viewport.height = size.GetHeight();
    if (resetFocal)
        focal = Focal(viewport.getDiagonal());
    else
        focal.update(viewport.getDiagonal());
    updateProjection();
}

void Camera::updateProjection() {
    perspectiveFactor = 2 * focal.length / double(viewport.height);
    canvas->Refresh(true, nullptr);
}

void Camera::setProjection(Viewport& viewport) {
    DrawingContext::check("Camera::setProjection");
    const double aspect = viewport.getAspectRatio();
    const double nearDistance = altitude / 10;
    const double distance = altitude + worldRadius;
    const double farDistance = std::sqrt(distance * distance - worldRadius * worldRadius);
    projection.setPerspectiveProjection(perspectiveFactor, aspect, nearDistance, farDistance);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection.data);
}

void Camera::setView() {
    DrawingContext::check("Camera::setView");
    view.setRigidBodyTransformation(orientation, position - origin);
    view.invertRigidBodyTransformation();
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(view.data);
}

void Camera::update() {
    DrawingContext::check("Camera::update");
    // Given to OpenGL here rather than by setViewport, which the frame's constructor and
    // early size events reach before the context was ever current.
    glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    setProjection(viewport);
    setView();
}

Ray Camera::rayThrough(const wxPoint& pixel) const {
    return rayThrough(position - origin, orientation, focal.length, viewport, pixel.x, pixel.y);
}

Ray Camera::rayThrough(const Vector& position, const Quaternion& orientation, double focalLength,
                       const Viewport& viewport, double x, double y) {
    // The eye's right, up and backward axes, the rows of the view matrix.
    const Vector right = orientation * Vector(1, 0, 0);
    const Vector up = orientation * Vector(0, 1, 0);
    const Vector back = orientation * Vector(0, 0, 1);
    // The projection puts a direction (u, v, -1) of the eye at u · focal length pixels
    // right of the viewport's middle and v · focal length pixels above it.
    const double u = (x + 0.5 - viewport.width / 2.0) / focalLength;
    const double v = (viewport.height / 2.0 - (y + 0.5)) / focalLength;
    return Ray(position, right * u + up * v - back);
}
