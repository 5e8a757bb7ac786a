/*
 * Builds line strips on a sphere, works out which latitudes and longitudes are in sight, and draws
 * the strips cut off at the horizon. A strip is opened with beginStrip() and filled by add(),
 * which also records each neighbouring pair of points as a segment; draw() uses just the points
 * and these pairs. visibleBox() bounds all that an eye can see, and viewBox() narrows that to the
 * window, falling back to the wider box whenever the narrowing would not hold.
 */
#include "scene/spherelines.h"

#include <algorithm>
#include <cmath>

#include <GL/gl.h>
#include <wx/gdicmn.h>

#include "geometry/ray.h"
#include "scene/drawingcontext.h"
#include "view/camera.h"
#include "view/tamsaglcanvas.h"

namespace {
const double degree = 3.141592653589793 / 180;
}

SphereLines::Box SphereLines::visibleBox(const Vector& eye, double radius) {
    const double distance = std::max(eye.norm(), radius);
    // The horizon is where the line of sight touches the sphere, so the cosine of the arc is
    // radius over distance: an eye at twice the radius sees 60 degrees each way. An eye below the
    // surface counts as on it, with an arc of 0.
    const double cap = std::acos(std::min(1.0, radius / distance)) / degree;
    const double latitude = std::asin(std::clamp(eye.z / distance, -1.0, 1.0)) / degree;
    const double longitude = std::atan2(eye.y, eye.x) / degree;
    Box box{std::max(-90.0, latitude - cap), std::min(90.0, latitude + cap), -180, 180, cap};
    // Without a pole in the cap the cosine below stays above 0. Meridians close up away from the
    // equator, so the half width exceeds the cap: at latitude 60 with a cap of 20 degrees,
    // asin(0.342 / 0.5) gives about 43 degrees.
    if (latitude + cap < 90 && latitude - cap > -90) {
        // The widest the cap gets in longitude, where its edge touches a meridian.
        const double half = std::asin(std::min(1.0, std::sin(cap * degree) /
                                                        std::cos(latitude * degree))) / degree;
        box.west = longitude - half;
        box.east = longitude + half;
    }
    return box;
}

SphereLines::Box SphereLines::viewBox(const Camera& camera, double radius) {
    const Box cap = visibleBox(camera.position, radius);
    const Vector eye = camera.position - camera.origin;
    // A pole in the window takes in every longitude.
    const Vector back = camera.orientation * Vector(0, 0, 1);
    const Vector right = camera.orientation * Vector(1, 0, 0);
    const Vector up = camera.orientation * Vector(0, 1, 0);
    for (double side : {1.0, -1.0}) {
        const Vector pole = Vector(0, 0, side * radius) - eye;
        const double ahead = -(pole.x * back.x + pole.y * back.y + pole.z * back.z);
        const double seen = eye.z * side * radius;  // eye . pole
        // A pole behind the camera or beyond the horizon cannot show in the window; this also
        // keeps the divisions below from meeting a zero or negative depth.
        if (ahead <= 0 || seen < radius * radius)
            continue;
        const double x = (pole.x * right.x + pole.y * right.y + pole.z * right.z) / ahead;
        const double y = (pole.x * up.x + pole.y * up.y + pole.z * up.z) / ahead;
        if (std::abs(x) * camera.focal.length <= camera.viewport.width / 2.0 &&
            std::abs(y) * camera.focal.length <= camera.viewport.height / 2.0)
            return cap;
    }
    // Five points along each edge of the window.
    const int steps = 4;
    const double w = camera.viewport.width - 1, h = camera.viewport.height - 1;
    const Ray middle = camera.rayThrough(wxPoint(int(w / 2), int(h / 2)));
    if (!middle.hits(radius))
        return cap;
    const Vector centre = middle.grip(radius);
    const double centreLongitude = std::atan2(centre.y, centre.x) / degree;
    // Starts inside out, so that the first point sets all four sides.
    Box box{90, -90, 1e9, -1e9, cap.capRadius};
    for (int edge = 0; edge < 4; ++edge)
        for (int i = 0; i < steps; ++i) {
            // Runs over 0, 0.25, 0.5 and 0.75: an edge leaves its last corner to the next edge, so
            // the round trip takes 16 different points.
            const double t = double(i) / steps;
            const double x = edge == 0 ? t * w : edge == 1 ? w : edge == 2 ? (1 - t) * w : 0;
            const double y = edge == 0 ? 0 : edge == 1 ? t * h : edge == 2 ? h : (1 - t) * h;
            const Ray ray = Camera::rayThrough(eye, camera.orientation, camera.focal.length,
                                               camera.viewport, x, y);
            // One ray past the sphere means that the horizon crosses the window, and points on the
            // edges then no longer enclose the ground in view.
            if (!ray.hits(radius))
                return cap;
            const Vector ground = ray.grip(radius);
            const double latitude = std::asin(std::clamp(ground.z / radius, -1.0, 1.0)) / degree;
            // With the middle at 175 and a point at -178, the difference of -353 has the remainder
            // 7, so the point counts as 182 and the box stays 7 degrees wide instead of 353.
            double longitude = std::atan2(ground.y, ground.x) / degree;
            // Counted from the middle's, so that the box does not break at 180 degrees.
            longitude = centreLongitude + std::remainder(longitude - centreLongitude, 360.0);
            box.south = std::min(box.south, latitude);
            box.north = std::max(box.north, latitude);
            box.west = std::min(box.west, longitude);
            box.east = std::max(box.east, longitude);
        }
    // Between the points an edge may bulge out a little.
    const double latitudeMargin = 0.1 * (box.north - box.south) + 1e-4;
    const double longitudeMargin = 0.1 * (box.east - box.west) + 1e-4;
    // The widened latitudes never pass those of the cap, which also keeps them within the poles.
    box.south = std::max(cap.south, box.south - latitudeMargin);
    box.north = std::min(cap.north, box.north + latitudeMargin);
    box.west -= longitudeMargin;
    box.east += longitudeMargin;
    if (box.east - box.west >= 360) {
        box.west = -180;
        box.east = 180;
    }
    return box;
}

void SphereLines::clear() {
    positions.clear();
    firsts.clear();
    counts.clear();
    segments.clear();
}

void SphereLines::beginStrip() {
    // An unfinished strip of one point draws nothing: its place is taken.
    if (!counts.empty() && counts.back() < 2) {
        // The lone point has no segment yet, so no index refers to the place that is given back.
        positions.resize(size_t(firsts.back()) * 3);
        firsts.pop_back();
        counts.pop_back();
    }
    firsts.push_back(int(pointCount()));
    counts.push_back(0);
}

void SphereLines::add(double latitude, double longitude, double radius) {
    const double h = radius * std::cos(latitude * degree);
    positions.push_back(float(h * std::cos(longitude * degree)));
    positions.push_back(float(h * std::sin(longitude * degree)));
    positions.push_back(float(radius * std::sin(latitude * degree)));
    // Needs an open strip, since it counts in the last one. The first point adds no segment; a
    // later one at index 7 adds the pair 6, 7, so separate strips are never joined.
    if (++counts.back() > 1) {
        const unsigned last = unsigned(pointCount() - 1);
        segments.push_back(last - 1);
        segments.push_back(last);
    }
}

void SphereLines::append(const SphereLines& other) {
    // Taken before the points are inserted: with 10 points here, the other's index 4 becomes 14.
    const int offset = int(pointCount());
    positions.insert(positions.end(), other.positions.begin(), other.positions.end());
    for (int first : other.firsts)
        firsts.push_back(first + offset);
    counts.insert(counts.end(), other.counts.begin(), other.counts.end());
    segments.reserve(segments.size() + other.segments.size());
    for (unsigned index : other.segments)
        segments.push_back(index + unsigned(offset));
}

void SphereLines::draw(TamsaGLCanvas* canvas, const unsigned char* rgb, float width,
                       double radius) const {
    if (segments.empty())
        return;
    DrawingContext::check("SphereLines::draw");
    const Camera& camera = *canvas->camera;
    // The transform bit covers the matrix mode and the clip plane with its enable flag; the vertex
    // array state is the client's and needs its own push.
    glPushAttrib(GL_ENABLE_BIT | GL_LINE_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_LINE_SMOOTH);
    glLineWidth(width);
    glColor3ub(rgb[0], rgb[1], rgb[2]);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    const Vector& origin = camera.origin;
    glTranslatef(-float(origin.x), -float(origin.y), -float(origin.z));
    // A point of the sphere is in sight when eye . point >= radius²: the plane through
    // the horizon. Scaled to the eye's direction, to keep the numbers in metres.
    const Vector& eye = camera.position;
    const double distance = eye.norm();
    // For an eye at twice the radius the plane lies half a radius from the centre, facing the eye,
    // and what is behind it is cut away.
    const GLdouble horizon[4] = {eye.x / distance, eye.y / distance, eye.z / distance,
                                 -radius * radius / distance};
    // OpenGL converts the plane with the modelview matrix of this moment, so it must follow the
    // translation to be read in the same frame as the points.
    glClipPlane(GL_CLIP_PLANE0, horizon);
    glEnable(GL_CLIP_PLANE0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions.data());
    glDrawElements(GL_LINES, GLsizei(segments.size()), GL_UNSIGNED_INT, segments.data());
    // Popped while the mode is still modelview; glPopAttrib() may bring back another mode, and the
    // wrong stack would then be popped.
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
}
