#pragma once

#include <cstddef>
#include <vector>

#include "geometry/vector.h"

class Camera;
class TamsaGLCanvas;

// Line strips on a sphere, as points in the world's frame, drawn over whatever the globe
// shows and cut off at the eye's horizon by a clip plane, so that they need no depth test
// against the picture. Built on any thread, drawn on the GUI thread.
class SphereLines {
public:
    // The part of the sphere an eye can see, as a box of latitudes and longitudes in
    // degrees; longitudes run from west to east, west maybe below -180 and east above 180,
    // and cover 360 degrees when the cap holds a pole.
    struct Box {
        double south, north, west, east;
        double capRadius;  // degrees of arc from the point under the eye to its horizon
    };
    static Box visibleBox(const Vector& eye, double radius);
    // The same narrowed to what the camera's window shows, where all of it is ground: the
    // box around the points that its edges see, a little widened.
    static Box viewBox(const Camera& camera, double radius);

    void clear();
    // Starts a new strip; the points added after it join it.
    void beginStrip();
    void add(double latitude, double longitude, double radius);  // degrees, metres
    void append(const SphereLines& other);
    size_t pointCount() const { return positions.size() / 3; }
    bool empty() const { return positions.empty(); }

    // Draws the strips in a colour (red, green, blue, 0 to 255), `width` pixels wide, for
    // an eye looking at a sphere of `radius`. GUI thread, context current; every state it
    // changes it puts back.
    void draw(TamsaGLCanvas* canvas, const unsigned char* rgb, float width, double radius) const;

    std::vector<float> positions;  // x, y, z per point
    std::vector<int> firsts;       // per strip: its first point
    std::vector<int> counts;       // per strip: its number of points
    // The strips as pairs of points, so that one call draws them all.
    std::vector<unsigned> segments;
};
