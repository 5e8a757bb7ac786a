#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "geometry/vector.h"
#include "scene/layer.h"
#include "scene/spherelines.h"

class GshhgFile;

// Coastlines and national borders from GMT's binned GSHHG files, while the user has them
// switched on. The render pass tells the update thread where the eye is; the update
// thread turns the bins within the eye's horizon into lines, at a resolution that follows
// the height (the finest installed where the wanted one is missing), keeps each bin's
// lines per resolution and hands the view's lines over for the next pass. Without data,
// switching them on shows a notice and logs one line per run.
class CoastlineLayer : public Layer {
public:
    // `directory`: where the binned files are (GshhgFile::directory() for the system's).
    CoastlineLayer(const wxString& name, Layer* parent, double radius, const std::string& directory);
    ~CoastlineLayer() override;

    void update() override;
    void render(TamsaGLCanvas* canvas) override;

    // The resolutions, crude to full, as the files name them.
    static constexpr std::array<char, 5> resolutions{{'c', 'l', 'i', 'h', 'f'}};
    // The resolution wanted at a height (metres), as an index into `resolutions`.
    static int wantedResolution(double height);
    // Lakes join the coasts, and internal borders the national ones, below this height
    // (metres).
    static const double closeInBelow;

    // The lines of the bins that meet `box` (of SphereLines::viewBox or visibleBox), at the
    // resolution for the eye's height, made now on the calling thread. False when no
    // coastline file is installed. Update thread (or a benchmark).
    bool build(const Vector& eye, const SphereLines::Box& box, SphereLines& coast,
               SphereLines& borders);
    // Which resolution a build at that height uses; -1 when no file is installed.
    int resolutionFor(double height) const;

    // Where the system's files are: GshhgFile::directory().
    static std::string dataDirectory();

    bool hasData() const { return installed.any(); }

    double radius;
    std::string directory;
    static const unsigned char coastColour[3];
    static const unsigned char borderColour[3];

private:
    struct BinLines {
        SphereLines coast, lakes, national, internal;
    };
    struct Resolution {
        std::unique_ptr<GshhgFile> coast, borders;
        std::map<int, BinLines> bins;
        size_t points = 0;
    };
    const BinLines& binLines(Resolution& resolution, int bin);

    std::bitset<resolutions.size()> installed;
    std::array<Resolution, resolutions.size()> cache;  // update thread only
    bool loggedMissing = false;                        // GUI thread
    bool wasOn = false;                                // GUI thread
    SphereLines drawnCoast, drawnBorders;              // GUI thread

    // Between the render pass and the update thread.
    std::mutex handOver;
    bool wanted = false;
    Vector wantedEye{0, 0, 0};
    SphereLines::Box wantedBox{0, 0, 0, 0, 0};
    bool ready = false;
    SphereLines readyCoast, readyBorders;
    // The update thread's last build: its resolution, bins and border kinds.
    std::string builtKey;
};
