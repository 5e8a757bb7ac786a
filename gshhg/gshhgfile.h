#pragma once

#include <mutex>
#include <string>
#include <vector>

class NetcdfLibrary;

// One of GMT's binned GSHHG files (binned_GSHHS_X.nc, shorelines, or binned_border_X.nc,
// WDBII borders), read through the netCDF library. The globe is cut into square bins
// numbered row by row from the north pole, each row from 0 degrees east; a bin holds the
// pieces of lines that lie in it, each point stored as two 16-bit offsets from the bin's
// south-west corner. The bin table is read when the file opens, a bin's lines when asked.
// The netCDF library is not thread-safe, so every call into it takes one lock shared by
// all files; a file may be read from any one thread at a time. The first file opened loads
// the library (NetcdfLibrary); when it cannot be loaded, every file fails with the reason.
class GshhgFile {
public:
    enum class Kind { shorelines, borders };

    // A piece of line inside one bin: longitudes and latitudes in degrees, east and north,
    // longitudes from 0 to 360.
    struct Segment {
        int level;  // shorelines: 1 land, 2 lake, 3 island in a lake, 4 pond, 5 ice front,
                    // 6 grounding line; borders: 1 national, 2 internal, 3 maritime
        std::vector<double> longitudes;
        std::vector<double> latitudes;
    };

    // Opens the file and reads its bin table; ok() says whether that worked.
    explicit GshhgFile(const std::string& path);
    ~GshhgFile();

    GshhgFile(const GshhgFile&) = delete;
    GshhgFile& operator=(const GshhgFile&) = delete;

    bool ok() const { return handle >= 0; }
    // Why the file could not be opened or a bin read; empty while nothing failed.
    const std::string& error() const { return failure; }

    // The lines of bin `index` (0 to binCount - 1); empty, with error() set, when the file
    // cannot be read.
    std::vector<Segment> bin(int index);
    // The bin that holds a point; longitudes in any turn.
    int binAt(double latitude, double longitude) const;
    // The bin's south-west corner, degrees.
    double binWest(int index) const;
    double binSouth(int index) const;

    // The file of that kind and resolution ('c', 'l', 'i', 'h' or 'f') in a folder.
    static std::string path(const std::string& directory, Kind kind, char resolution);
    // Where Debian's gmt-gshhg packages put the files, unless the environment variable
    // TAMSA_GSHHG_DIR names another folder.
    static std::string directory();

    std::string fileName;
    Kind kind = Kind::shorelines;
    double binSize = 0;  // degrees
    int binsInLongitude = 0;
    int binsInLatitude = 0;
    int binCount = 0;

private:
    bool fail(const std::string& what, int status);

    const NetcdfLibrary& netcdf;
    int handle = -1;
    std::string failure;
    std::vector<int> firstSegment;   // per bin
    std::vector<int> segmentCount;   // per bin
    static std::mutex library;
};
