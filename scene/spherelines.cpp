#include "scene/spherelines.h"

#include <algorithm>
#include <cmath>

#include <GL/gl.h>

#include "scene/drawingcontext.h"
#include "view/camera.h"
#include "view/tamsaglcanvas.h"

namespace {
const double degree = 3.141592653589793 / 180;
}

SphereLines::Box SphereLines::visibleBox(const Vector& eye, double radius) {
    const double distance = std::max(eye.norm(), radius);
    const double cap = std::acos(std::min(1.0, radius / distance)) / degree;
    const double latitude = std::asin(std::clamp(eye.z / distance, -1.0, 1.0)) / degree;
    const double longitude = std::atan2(eye.y, eye.x) / degree;
    Box box{std::max(-90.0, latitude - cap), std::min(90.0, latitude + cap), -180, 180, cap};
    if (latitude + cap < 90 && latitude - cap > -90) {
        // The widest the cap gets in longitude, where its edge touches a meridian.
        const double half = std::asin(std::min(1.0, std::sin(cap * degree) /
                                                        std::cos(latitude * degree))) / degree;
        box.west = longitude - half;
        box.east = longitude + half;
    }
    return box;
}

void SphereLines::clear() {
    positions.clear();
    firsts.clear();
    counts.clear();
}

void SphereLines::beginStrip() {
    // An unfinished strip of one point draws nothing: its place is taken.
    if (!counts.empty() && counts.back() < 2) {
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
    ++counts.back();
}

void SphereLines::append(const SphereLines& other) {
    const int offset = int(pointCount());
    positions.insert(positions.end(), other.positions.begin(), other.positions.end());
    for (int first : other.firsts)
        firsts.push_back(first + offset);
    counts.insert(counts.end(), other.counts.begin(), other.counts.end());
}

void SphereLines::draw(TamsaGLCanvas* canvas, const unsigned char* rgb, float width,
                       double radius) const {
    if (positions.empty())
        return;
    DrawingContext::check("SphereLines::draw");
    const Camera& camera = *canvas->camera;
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
    const GLdouble horizon[4] = {eye.x / distance, eye.y / distance, eye.z / distance,
                                 -radius * radius / distance};
    glClipPlane(GL_CLIP_PLANE0, horizon);
    glEnable(GL_CLIP_PLANE0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions.data());
    for (size_t s = 0; s < firsts.size(); ++s)
        if (counts[s] >= 2)
            glDrawArrays(GL_LINE_STRIP, firsts[s], counts[s]);
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
}
