/*
 * Draws coastlines and borders by passing work between two threads. A pass with the toggle on and
 * data installed posts the eye and its view box under handOver; update() copies them, runs build()
 * without the lock and parks the new strips, which the next pass moves into the drawn ones. So a
 * pass does not wait for file reading and goes on drawing the former lines meanwhile. build()
 * picks a resolution, walks the bins of the box and takes their lines from binLines(), which keeps
 * what it has converted until the point limit empties that resolution's cache.
 */
#include "scene/coastlinelayer.h"

#include <cmath>

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/time.h>

#include "app/exception.h"
#include "gshhg/gshhgfile.h"
#include "view/camera.h"
#include "view/tamsaglcanvas.h"

// Indexing the array through operator[] needs it to exist as an object, which before C++17 takes
// this definition outside the class.
constexpr std::array<char, 5> CoastlineLayer::resolutions;
const double CoastlineLayer::closeInBelow = 1.5e6;
const unsigned char CoastlineLayer::coastColour[3] = {255, 220, 90};
const unsigned char CoastlineLayer::borderColour[3] = {255, 120, 120};

namespace {
const double degree = 3.141592653589793 / 180;
// A resolution's kept bins are let go past this many points: the full data are ten million.
const size_t pointsKept = 3000000;
}  // namespace

CoastlineLayer::CoastlineLayer(const wxString& name, Layer* parent, double radius,
                               const std::string& directory)
    : Layer(name, parent), radius(radius), directory(directory) {
    // Looked up once, and for shorelines only: a file added later goes unnoticed by this layer,
    // and missing borders do not rule a resolution out.
    for (size_t r = 0; r < resolutions.size(); ++r)
        installed[r] = wxFileExists(
            GshhgFile::path(directory, GshhgFile::Kind::shorelines, resolutions[r]));
    initialized.store(true, std::memory_order_release);
}

// Defined here because the unique_ptr members need the whole GshhgFile type, which the header only
// declares.
CoastlineLayer::~CoastlineLayer() = default;

std::string CoastlineLayer::dataDirectory() {
    return GshhgFile::directory();
}

// The limits are exclusive: 1,000,000 m is above 6e5 and gives 2 ('i'), while exactly 100,000 m
// already gives 4 ('f').
int CoastlineLayer::wantedResolution(double height) {
    if (height > 8e6)
        return 0;
    if (height > 2.5e6)
        return 1;
    if (height > 6e5)
        return 2;
    if (height > 1e5)
        return 3;
    return 4;
}

// With only 'l' and 'f' installed, a wanted 2 falls back to 1; with only 'f' it climbs to 4.
int CoastlineLayer::resolutionFor(double height) const {
    const int wantedIndex = wantedResolution(height);
    // The nearest coarser one installed, else the nearest finer one.
    for (int r = wantedIndex; r >= 0; --r)
        if (installed[size_t(r)])
            return r;
    for (int r = wantedIndex + 1; r < int(resolutions.size()); ++r)
        if (installed[size_t(r)])
            return r;
    return -1;
}

// The reference stays valid while further bins are added, as map nodes do not move, but not past
// the clearing of bins in build(). A bin without segments is kept too, as empty lines, so it is
// not read again.
const CoastlineLayer::BinLines& CoastlineLayer::binLines(Resolution& resolution, int bin) {
    auto found = resolution.bins.find(bin);
    if (found != resolution.bins.end())
        return found->second;
    BinLines& lines = resolution.bins[bin];
    auto addSegment = [&](SphereLines& to, const GshhgFile::Segment& segment) {
        to.beginStrip();
        for (size_t p = 0; p < segment.longitudes.size(); ++p)
            to.add(segment.latitudes[p], segment.longitudes[p], radius);
        resolution.points += segment.longitudes.size();
    };
    if (resolution.coast && resolution.coast->ok()) {
        for (const GshhgFile::Segment& segment : resolution.coast->bin(bin)) {
            // Land and, around Antarctica, the ice front (the grounding line, 6, lies under
            // the ice); lakes. Islands in lakes and ponds are left out.
            if (segment.level == 1)
                addSegment(lines.coast, segment);
            else if (segment.level == 2)
                addSegment(lines.lakes, segment);
        }
    }
    if (resolution.borders && resolution.borders->ok())
        for (const GshhgFile::Segment& segment : resolution.borders->bin(bin)) {
            if (segment.level == 1)
                addSegment(lines.national, segment);
            else if (segment.level == 2)
                addSegment(lines.internal, segment);
        }
    return lines;
}

bool CoastlineLayer::build(const Vector& eye, const SphereLines::Box& box, SphereLines& coast,
                           SphereLines& borders) {
    const double height = eye.norm() - radius;
    const int r = resolutionFor(height);
    if (r < 0)
        return false;
    Resolution& resolution = cache[size_t(r)];
    // Opened on the first build at this resolution and kept even when unreadable, so the warning
    // comes once for each resolution.
    if (!resolution.coast) {
        resolution.coast = std::make_unique<GshhgFile>(
            GshhgFile::path(directory, GshhgFile::Kind::shorelines, resolutions[size_t(r)]));
        resolution.borders = std::make_unique<GshhgFile>(
            GshhgFile::path(directory, GshhgFile::Kind::borders, resolutions[size_t(r)]));
        for (const GshhgFile* file : {resolution.coast.get(), resolution.borders.get()})
            if (!file->ok())
                wxLogWarning("%s", wxString::FromUTF8(file->error()));
    }
    // Emptied before the loop rather than during it, so a single build may exceed the limit but
    // does not lose bins it has just made. The other resolutions keep theirs.
    if (resolution.points > pointsKept) {
        resolution.bins.clear();
        resolution.points = 0;
    }
    const GshhgFile& grid = *resolution.coast;
    // Without shorelines there is no grid to walk, so the build ends here; without borders it goes
    // on and leaves them out.
    if (!grid.ok())
        return false;
    // Rows count from the north pole down, hence the box's north edge gives the first row.
    const int firstRow = grid.binAt(box.north, 0) / grid.binsInLongitude;
    const int lastRow = grid.binAt(box.south, 0) / grid.binsInLongitude;
    // A full circle takes each column once; the tolerance absorbs rounding in the box's edges.
    const bool aroundTheGlobe = box.east - box.west >= 360 - 1e-9;
    const int westColumn = aroundTheGlobe ? 0 : int(std::floor(box.west / grid.binSize));
    const int eastColumn = aroundTheGlobe ? grid.binsInLongitude - 1
                                          : int(std::floor(box.east / grid.binSize));
    const bool closeIn = height < closeInBelow;
    coast.clear();
    borders.clear();
    // A bin wholly past the horizon is left out: the box takes in every longitude once a
    // pole is in sight, the far side's too.
    const Vector nadir = eye * (1 / eye.norm());
    // The angle from the point below the eye to a bin's centre is compared by cosine. Three
    // quarters of a bin is a little more than half its diagonal, so a bin that only reaches in
    // with a corner stays. A cap of 30 degrees with 20-degree bins gives cos 45, about 0.71. Past
    // 180 degrees the cosine would rise again, hence the limit.
    const double reach = std::cos(std::min(180.0, box.capRadius + grid.binSize * 0.75) * degree);
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = westColumn; column <= eastColumn; ++column) {
            // The box may run past the grid's edge, and % keeps the sign: with 36 columns, -1
            // becomes 35 and 36 becomes 0.
            const int wrapped = ((column % grid.binsInLongitude) + grid.binsInLongitude) %
                                grid.binsInLongitude;
            const double latitude = (90 - (row + 0.5) * grid.binSize) * degree;
            const double longitude = (wrapped + 0.5) * grid.binSize * degree;
            // Dot product of two unit vectors, so a smaller value means a centre farther from the
            // nadir.
            const double towards = std::cos(latitude) * std::cos(longitude) * nadir.x +
                                   std::cos(latitude) * std::sin(longitude) * nadir.y +
                                   std::sin(latitude) * nadir.z;
            if (towards < reach)
                continue;
            const BinLines& lines = binLines(resolution, row * grid.binsInLongitude + wrapped);
            coast.append(lines.coast);
            borders.append(lines.national);
            if (closeIn) {
                coast.append(lines.lakes);
                borders.append(lines.internal);
            }
        }
    // For example "l-1,3,2,5": low resolution, not close in, rows 1 to 3, columns 2 to 5. Set
    // last, so a build that throws leaves the former key.
    builtKey = std::string(1, resolutions[size_t(r)]) + (closeIn ? "+" : "-") +
               std::to_string(firstRow) + "," + std::to_string(lastRow) + "," +
               std::to_string(westColumn) + "," + std::to_string(eastColumn);
    return true;
}

void CoastlineLayer::update() {
    Vector eye(0, 0, 0);
    SphereLines::Box box{0, 0, 0, 0, 0};
    {
        std::lock_guard<std::mutex> lock(handOver);
        if (!wanted)
            return;
        eye = wantedEye;
        box = wantedBox;
    }
    const std::string lastKey = builtKey;
    SphereLines coast, borders;
    try {
        // An unchanged key drops the new lines and flags nothing; otherwise each build would ask
        // for another pass.
        if (!build(eye, box, coast, borders) || builtKey == lastKey)
            return;
    } catch (std::exception& e) {
        Exception::logFirst(name + ": " + e.what());
        return;
    }
    {
        // Lines that no pass has taken yet are replaced by these newer ones.
        std::lock_guard<std::mutex> lock(handOver);
        readyCoast = std::move(coast);
        readyBorders = std::move(borders);
        ready = true;
    }
    flagUpdatedLayers();
}

void CoastlineLayer::render(TamsaGLCanvas* canvas) {
    const bool on = canvas->toggles.coastlines;
    // True only in the pass where the toggle goes on, so the notice below is not renewed at every
    // repaint.
    const bool switchedOn = on && !wasOn;
    wasOn = on;
    if (!on) {
        std::lock_guard<std::mutex> lock(handOver);
        // Stops the update thread's builds; the drawn lines stay for when the toggle comes back
        // on.
        wanted = false;
        return;
    }
    if (!hasData()) {
        if (switchedOn) {
            canvas->noticeText = "No coastline data: install gmt-gshhg-low";
            canvas->noticeUntil = wxGetUTCTimeMillis().GetValue() + 4000;
            if (!loggedMissing)
                wxLogWarning("%s", wxString::FromUTF8("No coastline data: no binned_GSHHS_?.nc in " +
                                                      directory + " (install gmt-gshhg-low)"));
            loggedMissing = true;
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(handOver);
        wanted = true;
        wantedEye = canvas->camera->position;
        wantedBox = SphereLines::viewBox(*canvas->camera, radius);
        if (ready) {
            drawnCoast = std::move(readyCoast);
            drawnBorders = std::move(readyBorders);
            ready = false;
        }
    }
    drawnCoast.draw(canvas, coastColour, 1, radius);
    drawnBorders.draw(canvas, borderColour, 1, radius);
}
