#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "geometry/matrix4x4.h"
#include "geometry/vector.h"
#include "tiles/tilekey.h"
#include "tiles/tilematrixset.h"

// What choosing tiles needs of the camera, as plain values; the tile layer fills it from
// the canvas's Camera each frame, after the camera has built its matrices: the eye is its
// position less its origin, the matrices its view and projection, the viewport's sides
// and the world's radius its own.
struct TileView {
    Vector eye;             // the eye in the globe's frame, metres
    Matrix4x4 view;         // from the globe's frame to the eye's, as the globe is drawn
    Matrix4x4 projection;   // the perspective projection as loaded for drawing
    int viewportWidth = 0;  // pixels
    int viewportHeight = 0;
    double globeRadius = 0; // metres
};

// One tile of a frame's wanted set.
struct ChosenTile {
    TileKey key;
    double distance = 0;     // metres from the eye to the tile's nearest point
    double texelPixels = 0;  // screen pixels that one of its texels covers there
    double fromCentre = 0;   // radians on the globe from the view's centre to the tile; 0 inside it
};

// Chooses each frame's wanted tiles for a camera: the pyramid is walked from level 0, and a
// tile is refined into its children while one of its texels would cover more than
// refinePixels screen pixels at its nearest point (the point of its drawn part nearest the
// eye, which for a tile across the edge of the view may lie just outside it). Tiles wholly
// behind the horizon or outside the view are skipped; refining stops at the set's last
// level and above a tile whose child the source has no detail for. A tile is wanted only
// where it is finer than the whole-world picture (elsewhere that picture is drawn); when
// the wanted set does not fit the texture budget, the farthest tiles are coarsened to
// their parents until it does. Plain C++ with no OpenGL; the GUI thread chooses once per
// frame, and nothing is kept between calls.
class TileChooser {
public:
    // A texel may cover about one screen pixel before a finer level is wanted.
    static constexpr double refinePixels = 1.0;

    struct Settings {
        // Degrees per texel of the whole-world picture: 360 / its width.
        double baseTexelDegrees = 360.0 / 2048;
        // The texture memory the wanted tiles may take, and what one tile takes; no budget
        // when bytesPerTile is 0.
        std::uint64_t budgetBytes = std::uint64_t(256) << 20;
        std::uint64_t bytesPerTile = 0;
        // Whether the source has no tile at the key (a 404), and so nothing below it; may
        // be empty. Called on the choosing thread.
        std::function<bool(const TileKey&)> noDetail;
    };

    // The set is copied; it must be valid.
    TileChooser(const TileMatrixSet& set, const Settings& settings);

    // The wanted tiles for the view, nearest the centre of the view first and, at equal
    // distance from it (tiles that hold it), coarser levels first. Empty for an eye on or
    // inside the globe or a viewport with no area.
    std::vector<ChosenTile> choose(const TileView& view) const;

    // What is drawn where the wanted tile is not ready: its nearest ancestor that is ready
    // and finer than the whole-world picture, or none (the whole-world picture).
    std::optional<TileKey> standIn(const TileKey& wanted,
                                   const std::function<bool(const TileKey&)>& ready) const;

    // Whether level z has finer texels than the whole-world picture.
    bool finerThanBase(int z) const;

    const TileMatrixSet& matrixSet() const { return set; }
    const Settings& settings() const { return limits; }

private:
    struct Frame;
    // The tile as seen in the frame; false when it lies behind the horizon or outside the view.
    bool see(const Frame& frame, const TileKey& key, ChosenTile& seen) const;
    // Whether the tile gives way to its children, which it then lists.
    bool refine(const TileKey& key, const ChosenTile& seen, std::vector<TileKey>& children) const;
    void coarsen(const Frame& frame, std::vector<ChosenTile>& tiles) const;

    TileMatrixSet set;
    Settings limits;
};
