#pragma once

#include <string>

#include "tiles/tilematrixset.h"

// The two matrix sets the tile tests use: the built-in WorldCRS84Quad and NASA GIBS's
// EPSG:4326 500m set as shipped in dist/ (TAMSA_SOURCE_DIR comes from the build).
inline const TileMatrixSet& crs84() {
    static const TileMatrixSet set = TileMatrixSet::worldCrs84Quad();
    return set;
}

inline const TileMatrixSet& gibs() {
    static const TileMatrixSet set =
        TileMatrixSet::load(std::string(TAMSA_SOURCE_DIR) + "/dist/gibs-epsg4326-500m.json");
    return set;
}
