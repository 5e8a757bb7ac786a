/*
 * Checks GshhgFile, which reads line segments sorted into latitude and longitude bins from netCDF
 * files. The test writes tiny files of its own in both supported layouts, shorelines and borders,
 * reads them back and compares bins, levels and coordinates. It then covers files that cannot be
 * opened or lack the expected variables, where ok() is false and error() gives the reason. A last
 * test looks for a known place in the installed data and is skipped where that is absent.
 */
#include "gshhg/gshhgfile.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <netcdf.h>
#include <wx/filefn.h>

#include "support/scratchdirectory.h"

namespace {

// One segment as the test writes it: its bin, level and the raw 16-bit offsets.
struct Written {
    int bin;
    int level;
    // The two lists must be equally long, since the writer counts points by dx and indexes dy with
    // the same position.
    std::vector<std::uint16_t> dx, dy;
};

void check(int status) {
    // A failed ASSERT returns only from this helper, so the caller carries on with its next netCDF
    // call; the test is still marked as failed.
    ASSERT_EQ(status, NC_NOERR) << nc_strerror(status);
}

// A binned file of 90-degree bins (4 x 2) with the segments given, in bin order, in the
// layout of the shoreline or the border files.
void writeBinned(const std::string& path, GshhgFile::Kind kind, const std::vector<Written>& segments) {
    // 360 / 90 = 4 columns times 180 / 90 = 2 rows.
    const int bins = 8;
    int id = -1;
    // NC_CLOBBER lets the second layout replace the file that the first one left at the same path.
    check(nc_create(path.c_str(), NC_CLOBBER, &id));
    int scalarDim, binDim, segmentDim, pointDim;
    size_t points = 0;
    // The total is needed before any point is written because dimensions are declared with their
    // length. Neither list may be empty: netCDF takes a length of 0 to mean an unlimited
    // dimension.
    for (const Written& s : segments)
        points += s.dx.size();
    check(nc_def_dim(id, "Dimension_of_scalar", 1, &scalarDim));
    check(nc_def_dim(id, "Dimension_of_bin_arrays", bins, &binDim));
    check(nc_def_dim(id, "Dimension_of_segment_arrays", segments.size(), &segmentDim));
    check(nc_def_dim(id, "Dimension_of_point_arrays", points, &pointDim));
    // Every variable here has exactly one dimension, so the address of the parameter serves as the
    // dimension list.
    auto define = [&](const char* name, nc_type type, int dim) {
        int v = -1;
        check(nc_def_var(id, name, type, 1, &dim, &v));
        return v;
    };
    const int size = define("Bin_size_in_minutes", NC_INT, scalarDim);
    const int across = define("N_bins_in_360_longitude_range", NC_INT, scalarDim);
    const int down = define("N_bins_in_180_degree_latitude_range", NC_INT, scalarDim);
    const int count = define("N_bins_in_file", NC_INT, scalarDim);
    const int firstSegment = define("Id_of_first_segment_in_a_bin", NC_INT, binDim);
    const int segmentsInBin = define("N_segments_in_a_bin", NC_SHORT, binDim);
    const int firstPoint = define("Id_of_first_point_in_a_segment", NC_INT, segmentDim);
    const bool borders = kind == GshhgFile::Kind::borders;
    // Shorelines pack count and level into one integer: the count from bit 9 up, the level in bits
    // 6 to 8 and the sides in the low six. Three points at level 1 give 1536 + 64 + 45 = 1645.
    // Borders keep two separate variables instead. The ids a layout lacks stay -1 and must not be
    // written, which the branch further down ensures.
    const int packed = borders ? -1 : define("Embedded_npts_levels_exit_entry_for_a_segment", NC_INT, segmentDim);
    const int npts = borders ? define("N_points_for_a_segment", NC_SHORT, segmentDim) : -1;
    const int level = borders ? define("Hierarchial_level_of_a_segment", NC_SHORT, segmentDim) : -1;
    const int dx = define("Relative_longitude_from_SW_corner_of_bin", NC_SHORT, pointDim);
    const int dy = define("Relative_latitude_from_SW_corner_of_bin", NC_SHORT, pointDim);
    // Definitions end here; in the classic format values can be written only after leaving define
    // mode.
    check(nc_enddef(id));
    // The bin size is stored in minutes of arc, so 90 degrees become 5400.
    const int scalars[4] = {90 * 60, 4, 2, bins};
    check(nc_put_var_int(id, size, &scalars[0]));
    check(nc_put_var_int(id, across, &scalars[1]));
    check(nc_put_var_int(id, down, &scalars[2]));
    check(nc_put_var_int(id, count, &scalars[3]));
    // A bin without segments keeps 0 here, the same as a bin starting at segment 0; only its count
    // of 0 tells them apart.
    std::vector<int> first(bins, 0);
    std::vector<short> inBin(bins, 0);
    std::vector<int> pointStart, packedValues;
    std::vector<short> nptsValues, levels, xs, ys;
    for (size_t s = 0; s < segments.size(); ++s) {
        const Written& w = segments[s];
        // The old count is 0 only for the first segment of a bin, whose index is then recorded.
        // Segments in bins 0, 0 and 6 give starts 0 and 2 with counts 2 and 1. Segments of one bin
        // must therefore be adjacent in the list.
        if (inBin[size_t(w.bin)]++ == 0)
            first[size_t(w.bin)] = int(s);
        // Taken before this segment's points are appended, so segments of 3, 2 and 2 points start
        // at 0, 3 and 5.
        pointStart.push_back(int(xs.size()));
        // Exit and entry sides in the low bits, as the real files have them.
        packedValues.push_back(int(w.dx.size()) << 9 | w.level << 6 | 0x2d);
        nptsValues.push_back(short(w.dx.size()));
        levels.push_back(short(w.level));
        for (size_t p = 0; p < w.dx.size(); ++p) {
            // netCDF's short is signed, so 65535 is stored as -1 with the same 16 bits, and the
            // reader has to turn it back into an unsigned offset.
            xs.push_back(short(w.dx[p]));
            ys.push_back(short(w.dy[p]));
        }
    }
    check(nc_put_var_int(id, firstSegment, first.data()));
    check(nc_put_var_short(id, segmentsInBin, inBin.data()));
    check(nc_put_var_int(id, firstPoint, pointStart.data()));
    if (borders) {
        check(nc_put_var_short(id, npts, nptsValues.data()));
        check(nc_put_var_short(id, level, levels.data()));
    } else {
        check(nc_put_var_int(id, packed, packedValues.data()));
    }
    check(nc_put_var_short(id, dx, xs.data()));
    check(nc_put_var_short(id, dy, ys.data()));
    // The file must be closed before GshhgFile opens it, so that everything written has reached
    // it.
    check(nc_close(id));
}

const std::string installed = "/usr/share/gmt-gshhg";

}  // namespace

// Bins counted from the north, columns from 0 degrees east; offsets above 32767 are the
// far half of the bin, not negative; both layouts of count and level.
TEST(GshhgFile, ReadsTheBinsOfAFileMadeWithTheLibrary) {
    ScratchDirectory scratch("tamsa-gshhg-");
    const std::vector<Written> segments = {
        {0, 1, {0, 65535, 32768}, {0, 65535, 40000}},  // north-west bin: 0-90 E, 0-90 N
        {0, 2, {100, 200}, {300, 400}},
        {6, 3, {65535, 0}, {32767, 32768}},            // second row: 180-270 E, 90 S-0
    };
    for (GshhgFile::Kind kind : {GshhgFile::Kind::shorelines, GshhgFile::Kind::borders}) {
        SCOPED_TRACE(kind == GshhgFile::Kind::borders ? "borders" : "shorelines");
        const std::string path = std::string(scratch.path.utf8_str()) + "binned.nc";
        writeBinned(path, kind, segments);
        GshhgFile file(path);
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_EQ(file.kind, kind);
        EXPECT_EQ(file.binCount, 8);
        EXPECT_DOUBLE_EQ(file.binSize, 90);
        // Rows count down from the north and columns go east from 0, four to a row. Latitude -45
        // is row 1 and longitude 225 is column 2, so the bin is 1 * 4 + 2 = 6.
        EXPECT_EQ(file.binAt(45, 45), 0);
        EXPECT_EQ(file.binAt(-45, -135), 6);  // 225 E
        EXPECT_EQ(file.binAt(89.9, 359.9), 3);

        const std::vector<GshhgFile::Segment> first = file.bin(0);
        ASSERT_EQ(first.size(), 2u);
        EXPECT_EQ(first[0].level, 1);
        EXPECT_EQ(first[1].level, 2);
        // Offset 65535 stands for the full width of the bin, so 40000 is about 54.9 degrees. Read
        // as signed it would be -25536, about 35 degrees outside the bin.
        const double unit = 90.0 / 65535;
        const std::vector<double> lon = {0, 90, 32768 * unit}, lat = {0, 90, 40000 * unit};
        ASSERT_EQ(first[0].longitudes.size(), 3u);
        for (size_t p = 0; p < 3; ++p) {
            EXPECT_NEAR(first[0].longitudes[p], lon[p], 1e-9) << p;
            EXPECT_NEAR(first[0].latitudes[p], lat[p], 1e-9) << p;
        }
        const std::vector<GshhgFile::Segment> south = file.bin(6);
        ASSERT_EQ(south.size(), 1u);
        EXPECT_EQ(south[0].level, 3);
        // Column 2 begins at 180 and the full offset adds 90. Longitudes are given eastwards from
        // 0 and not wrapped to negative values.
        EXPECT_NEAR(south[0].longitudes[0], 270, 1e-9);
        // 32767 and 32768 lie on either side of the signed limit, yet must come out just one unit
        // apart, about 0.0014 degrees.
        EXPECT_NEAR(south[0].latitudes[0], -90 + 32767 * unit, 1e-9);
        EXPECT_NEAR(south[0].latitudes[1], -90 + 32768 * unit, 1e-9);
        EXPECT_TRUE(file.bin(1).empty());
        // The last bin is 7. An index past it gives an empty list just as a bin without segments
        // does, and neither sets an error.
        EXPECT_TRUE(file.bin(8).empty());
        EXPECT_TRUE(file.error().empty()) << file.error();
    }
}

TEST(GshhgFile, AMissingOrForeignFileIsNotOkAndSaysWhy) {
    ScratchDirectory scratch("tamsa-gshhg-");
    const std::string missing = std::string(scratch.path.utf8_str()) + "binned_GSHHS_c.nc";
    GshhgFile none(missing);
    EXPECT_FALSE(none.ok());
    EXPECT_NE(none.error().find(missing), std::string::npos) << none.error();
    // Asking an unopened file for a bin must be harmless and return nothing.
    EXPECT_TRUE(none.bin(0).empty());

    // A netCDF file, but not a binned one.
    const std::string other = std::string(scratch.path.utf8_str()) + "other.nc";
    int id = -1;
    ASSERT_EQ(nc_create(other.c_str(), NC_CLOBBER, &id), NC_NOERR);
    ASSERT_EQ(nc_close(id), NC_NOERR);
    GshhgFile foreign(other);
    EXPECT_FALSE(foreign.ok());
    // The message has to name the variable that could not be found, not just say that reading
    // failed.
    EXPECT_NE(foreign.error().find("Bin_size_in_minutes"), std::string::npos) << foreign.error();
}

// Gibraltar (36.14 N, 5.35 W) in Debian's low-resolution files: read as signed, the
// nearest point lands degrees away.
TEST(GshhgFile, FindsGibraltarInTheInstalledFiles) {
    struct Case {
        char resolution;
        int bins;
        int gibraltarBin;
        double within;  // degrees
    };
    // The counts match square bins of 20, 10 and 5 degrees. For the first, Gibraltar is 53.86
    // degrees from the north pole, row 2, and at 354.65 east, column 17, so the bin is 2 * 18 + 17
    // = 53. The permitted distance shrinks as the resolution gets finer.
    const Case cases[] = {{'c', 162, 53, 0.3}, {'l', 648, 215, 0.05}, {'i', 2592, 790, 0.03}};
    for (const Case& c : cases)
        for (GshhgFile::Kind kind : {GshhgFile::Kind::shorelines, GshhgFile::Kind::borders}) {
            const std::string path = GshhgFile::path(installed, kind, c.resolution);
            SCOPED_TRACE(path);
            // Skipping leaves the whole test, so the first file not found also ends the remaining
            // resolutions and kinds.
            if (!wxFileExists(path))
                GTEST_SKIP() << "gmt-gshhg-low is not installed";
            GshhgFile file(path);
            ASSERT_TRUE(file.ok()) << file.error();
            EXPECT_EQ(file.kind, kind);
            EXPECT_EQ(file.binCount, c.bins);
            const int bin = file.binAt(36.14, -5.35);
            EXPECT_EQ(bin, c.gibraltarBin);
            // The large start value makes the final check fail if the bin holds no points at all.
            double nearest = 1e9;
            // Only Gibraltar's own bin is searched, and 354.65 is 360 - 5.35 because longitudes
            // run from 0 to 360. The distance is measured in plain degrees, without shrinking
            // longitudes by latitude.
            for (const GshhgFile::Segment& s : file.bin(bin))
                for (size_t p = 0; p < s.longitudes.size(); ++p)
                    nearest = std::min(nearest, std::hypot(s.longitudes[p] - 354.65,
                                                           s.latitudes[p] - 36.14));
            EXPECT_LT(nearest, c.within);
        }
}
