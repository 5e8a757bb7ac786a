/*
 * Turns the camera's state into what is shown over the globe: a position and height line, a scale
 * bar, the direction of north and labels for the grid. factsOf() and gridLabels() cast rays
 * through pixels with Camera::rayThrough() and meet the ground through groundAt(), while the text
 * functions work on plain numbers. Nothing is kept between calls. Eye and ground points are
 * relative to the globe's centre, lengths are in metres, and latitudes and longitudes are in
 * degrees.
 */
#include "view/groundreadout.h"

#include <algorithm>
#include <cmath>

#include "geometry/ray.h"
#include "geometry/viewport.h"
#include "view/camera.h"

namespace {
const double pi = 3.14159265358979323846;
const double degree = pi / 180;

// "12.345° N": the magnitude rounded first, so that the sign never disagrees with it.
wxString degrees(double value, int decimals, const char* positive, const char* negative) {
    // A value of -0.001 at two decimals rounds to 0 and so reads "0.00° N", not "0.00° S".
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(std::fabs(value) * scale) / scale;
    const char* side = value < 0 && rounded != 0 ? negative : positive;
    return wxString::Format("%.*f", decimals, rounded) + wxString::FromUTF8("\u00b0 ") + side;
}
}  // namespace

// ground is written only on a hit; after false it holds whatever the caller put there.
bool GroundReadout::groundAt(const Ray& ray, double radius, Vector& ground) {
    if (!ray.hits(radius))
        return false;
    ground = ray.grip(radius);
    return true;
}

void GroundReadout::latitudeLongitude(const Vector& point, double& latitude, double& longitude) {
    // Only the ratios of the coordinates count, so the point need not be scaled to the radius.
    // Using atan2 with the distance from the axis avoids a division by zero at the poles.
    const double across = std::hypot(point.x, point.y);
    latitude = std::atan2(point.z, across) / degree;
    longitude = std::atan2(point.y, point.x) / degree;
}

int GroundReadout::decimals(double height) {
    if (height >= 10000e3)
        return 2;
    if (height >= 1000e3)
        return 3;
    if (height >= 100e3)
        return 4;
    return 5;
}

wxString GroundReadout::grouped(long long value) {
    wxString digits = wxString::Format("%lld", value < 0 ? -value : value);
    // Works from the right so that the positions still to come are not shifted by an insertion:
    // 1234567 becomes "1234 567", then "1 234 567". The sign is added last, so it never counts as
    // a digit.
    for (int at = int(digits.length()) - 3; at > 0; at -= 3)
        digits.insert(size_t(at), " ");
    return value < 0 ? "-" + digits : digits;
}

wxString GroundReadout::text(bool onGround, double latitude, double longitude, double height) {
    wxString heightText;
    if (height >= 100e3)
        heightText = grouped(std::llround(height / 1000)) + " km";
    else if (height >= 10e3)
        heightText = wxString::Format("%.1f km", height / 1000);
    else
        heightText = grouped(std::llround(height)) + " m";
    heightText = "height " + heightText;
    if (!onGround)
        return heightText;
    // The number of decimals follows the eye's height, so the position gets finer as the eye comes
    // down.
    const int n = decimals(height);
    wxString lon = degrees(longitude, n, "E", "W");
    // Tests the rounded text, not the number: -179.996 at two decimals would read "180.00° W",
    // while 179.996 reads "180.00° E". Both name the same meridian, so both are shown as E.
    if (lon.StartsWith(wxString::Format("%.*f", n, 180.0)))
        lon = degrees(180, n, "E", "W");
    return degrees(latitude, n, "N", "S") + "  " + lon + "   " + heightText;
}

GroundReadout::ScaleBar GroundReadout::scaleBar(double metresPerPixel) {
    ScaleBar bar;
    // Written so that NaN fails as well; the logarithm below needs a positive, finite length.
    if (!(metresPerPixel > 0) || !std::isfinite(metresPerPixel))
        return bar;
    // The power of ten at or below the longest length, then the largest of 5, 2, 1 times
    // it that fits: consecutive lengths differ by at most 2.5 = 150 / 60.
    const double longest = maxBarPixels * metresPerPixel;
    // If the longest bar covers 730 m, the power is 100 and 5 × 100 fits, giving 500 m; at 430 m,
    // 500 is too long and 200 m is taken.
    double power = std::pow(10.0, std::floor(std::log10(longest)));
    for (double step : {5.0, 2.0, 1.0})
        if (step * power <= longest * (1 + 1e-12)) {
            bar.metres = step * power;
            break;
        }
    // Reached when rounding in log10 puts the power just above the longest length, so that not
    // even 1 × power fits.
    if (bar.metres == 0)
        bar.metres = power;
    // Computed from the rounded length, so the bar drawn matches its label.
    bar.pixels = int(std::lround(bar.metres / metresPerPixel));
    if (bar.metres >= 1000)
        bar.label = grouped(std::llround(bar.metres / 1000)) + " km";
    else if (bar.metres >= 1)
        bar.label = grouped(std::llround(bar.metres)) + " m";
    else
        bar.label = wxString::Format("%g m", bar.metres);
    return bar;
}

// The angle is in radians, 0 when north points up the screen and growing clockwise: north towards
// the right gives x = 1, y = 0 and so pi / 2. NaN means there is no direction to show.
double GroundReadout::northAngle(const Vector& ground, const Vector& right, const Vector& up) {
    const Vector p = ground.normalized();
    const Vector pole(0, 0, 1);
    const Vector north = pole - p * (pole * p);  // the way north along the ground
    // This length is the cosine of the latitude, so it vanishes at the poles, where no single way
    // leads north.
    if (north.norm() < 1e-9)
        return std::nan("");
    const double x = north * right, y = north * up;
    // North runs along the line of sight and has no direction on the screen.
    if (std::hypot(x, y) < 1e-12)
        return std::nan("");
    return std::atan2(x, y);
}

wxString GroundReadout::gridText(bool meridian, double degrees) {
    const long long whole = std::llround(std::fabs(degrees));
    const wxString number = wxString::Format("%lld", whole) + wxString::FromUTF8("\u00b0");
    // The equator, the prime meridian and the 180th meridian belong to neither side, so they get
    // no letter.
    if (whole == 0 || (meridian && whole == 180))
        return number;
    return number + " " + (meridian ? (degrees < 0 ? "W" : "E") : (degrees < 0 ? "S" : "N"));
}

std::vector<GroundReadout::GridLabel> GroundReadout::gridLabels(
    const Vector& eye, const Quaternion& orientation, double focalLength, const Viewport& viewport,
    double radius, double step, int apartX, int apartY, int bottomRoom) {
    std::vector<GridLabel> labels;
    if (!(step > 0) || viewport.width <= 0 || viewport.height <= 0)
        return labels;
    // Walks the edge pixel by pixel; between two neighbours on the ground, every multiple
    // of the step that the latitude or longitude passes is a line crossing the edge.
    auto walk = [&](bool meridian) {
        const int count = meridian ? viewport.width : viewport.height;
        bool had = false;
        double last = 0;
        // Far enough back for the first line found to pass the spacing test.
        int kept = -1000000;
        for (int i = 0; i < count; ++i) {
            const double x = meridian ? i : 0, y = meridian ? viewport.height - 1 : i;
            Vector ground;
            if (!groundAt(Camera::rayThrough(eye, orientation, focalLength, viewport, x, y),
                          radius, ground)) {
                // Breaks the chain, so that ground on either side of a gap of sky is not compared
                // as if it were adjacent.
                had = false;
                continue;
            }
            double latitude, longitude;
            latitudeLongitude(ground, latitude, longitude);
            const double value = meridian ? longitude : latitude;
            // Two neighbours far apart in longitude straddle a pole: no line between them.
            if (had && std::fabs(std::remainder(value - last, 360.0)) <= 90) {
                // Takes the short way over the 180th meridian: from 179.9 to -179.9 the raw change
                // is -359.8, which becomes 0.2. The range is then 179.9 to 180.1, and a step of 10
                // finds the line at 180.
                double change = value - last;
                if (change > 180)
                    change -= 360;
                else if (change < -180)
                    change += 360;
                const double low = std::min(last, last + change), high = std::max(last, last + change);
                // Half-open, so that a line through a pixel exactly is labelled once.
                for (double line = std::floor(low / step) * step + step; line <= high + 1e-12;
                     line += step) {
                    // Labels on the left edge stay out of the lowest bottomRoom pixels. A line
                    // skipped here or for spacing does not move kept, so the next one is measured
                    // from the last label placed.
                    const bool room = meridian || i < viewport.height - bottomRoom;
                    if (line <= low || !room || i - kept < (meridian ? apartX : apartY))
                        continue;
                    double degrees = line;
                    if (meridian) {
                        // Brings an unwrapped value such as 190 back to -170; -180 is then written
                        // as 180, so that the meridian has one form.
                        degrees = std::remainder(degrees, 360.0);
                        if (degrees <= -180 + 1e-9)
                            degrees = 180;
                    }
                    GridLabel label;
                    label.meridian = meridian;
                    label.x = meridian ? i : 0;
                    label.y = meridian ? viewport.height - 1 : i;
                    label.text = gridText(meridian, degrees);
                    labels.push_back(label);
                    kept = i;
                }
            }
            had = true;
            last = value;
        }
    };
    walk(true);
    walk(false);
    return labels;
}

GroundReadout::Facts GroundReadout::factsOf(const Camera& camera, double radius, bool cursorInside,
                                            double cursorX, double cursorY) {
    Facts facts;
    // Subtracting the origin gives the same eye position as the camera's own rayThrough(),
    // relative to the globe's centre.
    const Vector eye = camera.position - camera.origin;
    facts.height = eye.norm() - radius;
    const double width = camera.viewport.width, height = camera.viewport.height;
    auto ray = [&](double x, double y) {
        return Camera::rayThrough(eye, camera.orientation, camera.focal.length, camera.viewport, x,
                                  y);
    };
    // The view's centre is the middle of the canvas.
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    const Ray centre = ray(cx, cy);
    Vector centreGround;
    facts.centreOnGround = groundAt(centre, radius, centreGround);
    Vector ground;
    bool onGround = cursorInside && groundAt(ray(cursorX, cursorY), radius, ground);
    // With the cursor outside the canvas or over the sky, the position shown is that of the view's
    // centre.
    if (!onGround && facts.centreOnGround) {
        ground = centreGround;
        onGround = true;
    }
    facts.onGround = onGround;
    if (onGround)
        latitudeLongitude(ground, facts.latitude, facts.longitude);
    const Vector right = camera.orientation * Vector(1, 0, 0);
    const Vector up = camera.orientation * Vector(0, 1, 0);
    facts.north = northAngle(centre.grip(radius), right, up);
    Vector next;
    // The straight distance between the ground points of two neighbouring pixels at the centre, so
    // the scale holds there and not towards the globe's edge.
    if (facts.centreOnGround && groundAt(ray(cx + 1, cy), radius, next))
        facts.metresPerPixel = (next - centreGround).norm();
    return facts;
}
