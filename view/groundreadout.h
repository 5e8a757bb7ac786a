#pragma once

#include <vector>

#include <wx/string.h>

#include "geometry/vector.h"

class Camera;
class Quaternion;
class Ray;
class Viewport;

// What the corners of the canvas say about the view, decided without OpenGL: the
// position and height readout, the scale bar's length and the compass's angle. Plain
// functions of the camera and the world's radius; the overlay only draws them.
class GroundReadout {
public:
    // The ground under a canvas pixel: false when the ray misses the sphere.
    static bool groundAt(const Ray& ray, double radius, Vector& ground);
    // Latitude and longitude in degrees of a point about the world's centre (+z north,
    // longitude 0 on +x, east towards +y).
    static void latitudeLongitude(const Vector& point, double& latitude, double& longitude);

    // The readout's line, `12.345° N  45.678° E   height 1 234 km`. The degrees have
    // 2 decimals from 10 000 km up, 3 from 1 000 km, 4 from 100 km and 5 below (about a
    // tenth of the ground a pixel covers); the height is in whole km from 100 km up, in
    // km with one decimal from 10 km up, in metres below. A longitude that rounds to 180
    // is written 180° E, either way. Without a ground point (`onGround` false) only the
    // height.
    static wxString text(bool onGround, double latitude, double longitude, double height);
    // The number of decimals of the degrees at this height.
    static int decimals(double height);
    // A whole number with its thousands set apart by spaces: "12 345".
    static wxString grouped(long long value);

    struct ScaleBar {
        double metres = 0;  // 1, 2 or 5 x 10^n; 0 for none
        int pixels = 0;     // the bar's length on the canvas
        wxString label;     // "500 m", "2 km", "10 000 km"
    };
    // The longest round length that spans at most maxBarPixels at this ground
    // resolution; none for a resolution that is not a positive finite number.
    static ScaleBar scaleBar(double metresPerPixel);
    static constexpr int minBarPixels = 60;
    static constexpr int maxBarPixels = 150;

    // The angle from straight up, clockwise on the canvas and in radians, of the way north
    // at `ground` for a camera whose screen axes in world coordinates are `right` and `up`;
    // NaN where north has no direction (at a pole).
    static double northAngle(const Vector& ground, const Vector& right, const Vector& up);
    // North counts as straight up within this many radians: the compass is hidden.
    static constexpr double upright = 0.001;

    // What a camera shows over a world of `radius` about the origin, the cursor at
    // `cursor` (canvas pixels; off the canvas or the globe: the view's centre). `height`
    // is |position| - radius.
    struct Facts {
        bool onGround = false;      // a ground point for the readout
        double latitude = 0, longitude = 0, height = 0;
        bool centreOnGround = false;
        double metresPerPixel = 0;  // at the view's centre, across the canvas
        double north = 0;           // northAngle at the view's centre (or its outline)
    };
    // One label of the grid where its line meets an edge of the canvas: a meridian at the
    // bottom edge (`x` the pixel column it crosses), a parallel at the left edge (`y` the
    // pixel row, from the top). A line that does not reach its edge on the globe (a globe
    // smaller than the window) gets none.
    struct GridLabel {
        bool meridian = false;
        int x = 0, y = 0;
        wxString text;  // "30° E", "10° S", "0°", "180°"
        bool operator==(const GridLabel& other) const {
            return meridian == other.meridian && x == other.x && y == other.y &&
                   text == other.text;
        }
    };
    // A label's text for a whole number of degrees of latitude or longitude.
    static wxString gridText(bool meridian, double degrees);
    // The labels of the lines `step` degrees apart for an eye at `eye` (relative to the
    // world's centre), left to right then top to bottom; one that would come closer to the
    // last one kept than `apartX` pixels along the bottom, or `apartY` along the left, is
    // dropped, and so is a parallel's in the lowest `bottomRoom` rows, where the
    // meridians' labels and the readout are.
    static std::vector<GridLabel> gridLabels(const Vector& eye, const Quaternion& orientation,
                                             double focalLength, const Viewport& viewport,
                                             double radius, double step, int apartX, int apartY,
                                             int bottomRoom);

    static Facts factsOf(const Camera& camera, double radius, bool cursorInside, double cursorX,
                         double cursorY);
};
