/*
 * Turns the bins of a netCDF file into lines in degrees. Opening reads and checks the bin table; a
 * later request for a bin follows the indices from bin to segments to points and adds each point's
 * offsets to the bin's corner. A failed read closes the file, so that later requests return
 * nothing. The conversions between positions and bin numbers divide by values from the table and
 * so need a file that opened.
 */
#include "gshhg/gshhgfile.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <algorithm>

#include <netcdf.h>

#include "gshhg/netcdflibrary.h"

std::mutex GshhgFile::library;

namespace {
// The offsets' unit: a bin's side over 65535.
const double offsetSteps = 65535;
}  // namespace

GshhgFile::GshhgFile(const std::string& path)
    : fileName(path), netcdf(NetcdfLibrary::shared()) {
    // Held to the end of the constructor, as fail() also calls netCDF and takes no lock itself.
    std::lock_guard<std::mutex> lock(library);
    if (!netcdf.loaded()) {
        failure = "cannot open " + path + ": " + netcdf.failure();
        return;
    }
    int id = -1;
    int status = netcdf.open(path.c_str(), NC_NOWRITE, &id);
    if (status != NC_NOERR) {
        failure = "cannot open " + path + ": " + netcdf.strerror(status);
        return;
    }
    // Set only after a successful open, so a failed one leaves -1 and the destructor has nothing
    // to close.
    handle = id;
    int variable = -1;
    // The kind is told by the contents, not the file name: a failed lookup here means shorelines
    // and is no error.
    kind = netcdf.inqVarid(handle, "Hierarchial_level_of_a_segment", &variable) == NC_NOERR
               ? Kind::borders
               : Kind::shorelines;
    // Reads a whole variable into one int, so it suits only variables that hold a single value.
    auto scalar = [&](const char* name, int& value) {
        int v = -1;
        int s = netcdf.inqVarid(handle, name, &v);
        if (s == NC_NOERR)
            s = netcdf.getVarInt(handle, v, &value);
        return s == NC_NOERR || fail(name, s);
    };
    int minutes = 0;
    // Stops at the first failure, because fail() has closed the handle by then.
    if (!scalar("Bin_size_in_minutes", minutes) ||
        !scalar("N_bins_in_360_longitude_range", binsInLongitude) ||
        !scalar("N_bins_in_180_degree_latitude_range", binsInLatitude) ||
        !scalar("N_bins_in_file", binCount))
        return;
    // Whole bins must fill the globe exactly: with 1200 minutes, 18 columns make 21600 and 9 rows
    // make 10800, so 162 bins are expected. Passing this also keeps the divisors used later above
    // zero.
    if (minutes <= 0 || binsInLongitude <= 0 || binsInLatitude <= 0 ||
        binCount != binsInLongitude * binsInLatitude ||
        std::abs(binsInLongitude * minutes - 360 * 60) > 0 ||
        std::abs(binsInLatitude * minutes - 180 * 60) > 0) {
        fail("a bin table that does not tile the globe", NC_NOERR);
        return;
    }
    binSize = minutes / 60.0;
    firstSegment.resize(size_t(binCount));
    std::vector<short> counts(static_cast<size_t>(binCount));
    status = netcdf.inqVarid(handle, "Id_of_first_segment_in_a_bin", &variable);
    if (status == NC_NOERR)
        status = netcdf.getVarInt(handle, variable, firstSegment.data());
    if (status != NC_NOERR) {
        fail("Id_of_first_segment_in_a_bin", status);
        return;
    }
    status = netcdf.inqVarid(handle, "N_segments_in_a_bin", &variable);
    if (status == NC_NOERR)
        status = netcdf.getVarShort(handle, variable, counts.data());
    if (status != NC_NOERR) {
        fail("N_segments_in_a_bin", status);
        return;
    }
    segmentCount.assign(counts.begin(), counts.end());
}

GshhgFile::~GshhgFile() {
    // Also keeps the close function from being called when the library did not load.
    if (handle < 0)
        return;
    std::lock_guard<std::mutex> lock(library);
    netcdf.close(handle);
}

// Call with the lock held. Returns false in every case, so that a caller can write "status is good
// || fail(...)"; NC_NOERR as status marks a fault found here, for which netCDF has no text.
bool GshhgFile::fail(const std::string& what, int status) {
    failure = fileName + ": " + what;
    if (status != NC_NOERR)
        failure += std::string(": ") + netcdf.strerror(status);
    if (handle >= 0)
        netcdf.close(handle);
    // Marks the file as closed, so that the destructor does not close it again.
    handle = -1;
    return false;
}

// With 20-degree bins, latitude 48 and longitude -5 give east 355, column 17 and row 2, hence bin
// 2 * 18 + 17 = 53.
int GshhgFile::binAt(double latitude, double longitude) const {
    double east = std::fmod(longitude, 360.0);
    // fmod keeps the sign of the longitude.
    if (east < 0)
        east += 360;
    int column = int(east / binSize);
    int row = int((90 - latitude) / binSize);
    // The clamps catch the edges: latitude -90 would give row 9 of 9, and a tiny negative
    // longitude can round up to 360.
    column = column < 0 ? 0 : column >= binsInLongitude ? binsInLongitude - 1 : column;
    row = row < 0 ? 0 : row >= binsInLatitude ? binsInLatitude - 1 : row;
    return row * binsInLongitude + column;
}

double GshhgFile::binWest(int index) const {
    return (index % binsInLongitude) * binSize;
}

double GshhgFile::binSouth(int index) const {
    // Rows count down from the north, so the south side is one row further: bin 53 of the
    // 20-degree grid starts at 90 - 3 * 20 = 30.
    return 90 - (index / binsInLongitude + 1) * binSize;
}

std::vector<GshhgFile::Segment> GshhgFile::bin(int index) {
    std::vector<Segment> segments;
    // A bin without lines is a normal result and leaves error() as it was.
    if (handle < 0 || index < 0 || index >= binCount || segmentCount[size_t(index)] <= 0)
        return segments;
    std::lock_guard<std::mutex> lock(library);
    const size_t first = size_t(firstSegment[size_t(index)]);
    const size_t count = size_t(segmentCount[size_t(index)]);
    std::vector<int> firstPoint(count);
    std::vector<int> pointCount(count);
    std::vector<int> level(count);
    // The type of the destination picks the netCDF function; the branch for the other type is not
    // compiled, as its pointer would not fit.
    auto read = [&](const char* name, auto* values, size_t start, size_t n) {
        int variable = -1;
        int status = netcdf.inqVarid(handle, name, &variable);
        if (status == NC_NOERR) {
            if constexpr (std::is_same_v<std::remove_pointer_t<decltype(values)>, int>)
                status = netcdf.getVaraInt(handle, variable, &start, &n, values);
            else
                status = netcdf.getVaraShort(handle, variable, &start, &n, values);
        }
        return status == NC_NOERR || fail(name, status);
    };
    if (!read("Id_of_first_point_in_a_segment", firstPoint.data(), first, count))
        return segments;
    if (kind == Kind::shorelines) {
        std::vector<int> packed(count);
        if (!read("Embedded_npts_levels_exit_entry_for_a_segment", packed.data(), first, count))
            return segments;
        for (size_t s = 0; s < count; ++s) {
            // Points sit above bit 8 and the level in bits 6 to 8: 2624 = 5 * 512 + 64 means 5
            // points at level 1. Unsigned, so that a set top bit is not spread by the shift.
            pointCount[s] = int(unsigned(packed[s]) >> 9);
            level[s] = int((unsigned(packed[s]) >> 6) & 7);
        }
    } else {
        std::vector<short> n(count), l(count);
        if (!read("N_points_for_a_segment", n.data(), first, count) ||
            !read("Hierarchial_level_of_a_segment", l.data(), first, count))
            return segments;
        for (size_t s = 0; s < count; ++s) {
            // Read as unsigned, so that a stored -25536 counts as 40000 points.
            pointCount[s] = int(std::uint16_t(n[s]));
            level[s] = l[s];
        }
    }
    // A bin's segments keep their points together: one read for the whole bin.
    int low = firstPoint[0], high = firstPoint[0];
    // Finds the range from low up to, but not including, high: 5 points from 100 and 3 from 105
    // give 100 to 108. Empty segments do not widen it.
    for (size_t s = 0; s < count; ++s) {
        if (pointCount[s] <= 0)
            continue;
        low = std::min(low, firstPoint[s]);
        high = std::max(high, firstPoint[s] + pointCount[s]);
    }
    if (low < 0 || high <= low)
        return segments;
    const size_t n = size_t(high - low);
    std::vector<short> dx(n), dy(n);
    if (!read("Relative_longitude_from_SW_corner_of_bin", dx.data(), size_t(low), n) ||
        !read("Relative_latitude_from_SW_corner_of_bin", dy.data(), size_t(low), n))
        return segments;
    const double west = binWest(index), south = binSouth(index);
    // Offset 65535 falls on the bin's far side, so neighbouring bins meet there.
    const double unit = binSize / offsetSteps;
    segments.reserve(count);
    for (size_t s = 0; s < count; ++s) {
        // One point makes no line, so the result may hold fewer segments than the table counts.
        if (pointCount[s] < 2)
            continue;
        Segment segment;
        segment.level = level[s];
        segment.longitudes.reserve(size_t(pointCount[s]));
        segment.latitudes.reserve(size_t(pointCount[s]));
        for (int p = 0; p < pointCount[s]; ++p) {
            // The arrays begin at point low, so a segment starting at 105 with low 100 begins at
            // index 5.
            const size_t k = size_t(firstPoint[s] - low + p);
            // Unsigned: offsets past half the bin are stored above 32767.
            segment.longitudes.push_back(west + std::uint16_t(dx[k]) * unit);
            segment.latitudes.push_back(south + std::uint16_t(dy[k]) * unit);
        }
        segments.push_back(std::move(segment));
    }
    return segments;
}

std::string GshhgFile::path(const std::string& directory, Kind kind, char resolution) {
    const std::string name = kind == Kind::shorelines ? "binned_GSHHS_" : "binned_border_";
    return directory + "/" + name + resolution + ".nc";
}

std::string GshhgFile::directory() {
    const char* chosen = std::getenv("TAMSA_GSHHG_DIR");
    // A variable that is set but empty counts as unset.
    return chosen && *chosen ? chosen : "/usr/share/gmt-gshhg";
}
