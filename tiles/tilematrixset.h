#pragma once

#include <string>
#include <vector>

#include "tiles/tilekey.h"

// A latitude/longitude box in degrees, west < east and south < north. Tile boxes may
// reach past the world (east of 180 E, south of 90 S); the drawn part of a tile never does.
struct GeoBox {
    double west = 0;
    double east = 0;
    double south = 0;
    double north = 0;
};

// Where a part of a tile lies in the tile's texture, in the image layer's convention for
// a texture whose rows are kept bottom-up (as Texture keeps them): s runs from 0 at the
// tile's west edge to 1 at its east edge, t from 0 at its south edge to 1 at its north edge.
struct TextureWindow {
    double s0 = 0;  // west edge of the part
    double s1 = 1;  // east edge
    double t0 = 0;  // south edge
    double t1 = 1;  // north edge
};

// One tile's place on the globe: its whole box, the part of it inside the world
// (-180..180, -90..90), which is all that is drawn (the rest of an edge tile is never
// stretched over the world), and that part's window in the tile's texture.
struct TileBox {
    GeoBox tile;
    GeoBox drawn;
    TextureWindow window;
    // The tile lies wholly outside the world (a row north of 90 N in a set whose origin
    // lies there): nothing of it is drawn, and it is never chosen.
    bool empty = false;
};

// One level of a tile matrix set: square cells of cellSize degrees, tiles of
// tileWidth x tileHeight cells, matrixWidth x matrixHeight tiles from the top-left
// corner at (originLongitude, originLatitude), row 0 the northernmost.
struct TileMatrix {
    double cellSize = 0;  // degrees per texel
    double originLongitude = -180;
    double originLatitude = 90;
    int tileWidth = 0;
    int tileHeight = 0;
    int matrixWidth = 0;
    int matrixHeight = 0;

    double tileSpanLongitude() const { return cellSize * tileWidth; }
    double tileSpanLatitude() const { return cellSize * tileHeight; }
};

// The levels of a tile pyramid over the plate carrée world (longitude and latitude in
// degrees), coarsest first, as the OGC 2D Tile Matrix Set JSON encoding describes them
// or as the built-in WorldCRS84Quad has them. A set that cannot be used keeps no levels
// and says why in problem(). A plain value, unchanged after it is made; any thread may
// read it.
class TileMatrixSet {
public:
    // An empty set, refused with the reason "no tile matrix set".
    TileMatrixSet();

    // The OGC 2D Tile Matrix Set JSON encoding (its "tileMatrices" array). Of each matrix
    // only cellSize, pointOfOrigin, cornerOfOrigin (topLeft, the default), tileWidth,
    // tileHeight, matrixWidth and matrixHeight are read, in the order given; of the set its
    // id and its crs, which must be OGC's CRS84 (pointOfOrigin longitude first) or
    // EPSG:4326 (latitude first). Anything malformed or absurd is refused with a reason.
    static TileMatrixSet parse(const std::string& json);
    // parse() of a file's content; a missing, unreadable or oversized file is refused.
    static TileMatrixSet load(const std::string& path);
    // The OGC WorldCRS84Quad: level 0 is 2 x 1 tiles of 256 px at 0.703125 degrees a
    // texel, each level doubling both counts, levels 0 to lastLevel.
    static TileMatrixSet worldCrs84Quad(int lastLevel = defaultLastLevel);

    static const int defaultLastLevel = 17;
    // Bounds past which a set is absurd rather than large.
    static const int maxLevels = 24;
    static const int maxTileSide = 4096;       // texels
    static const int maxMatrixSide = 1 << 24;  // tiles a row or column
    static const long maxFileBytes = 1 << 20;

    bool valid() const { return !levels.empty(); }
    // Why the set cannot be used; empty for a valid set.
    const std::string& problem() const { return refusal; }
    // The set's "id" ("WorldCRS84Quad" for the built-in one); may be empty.
    const std::string& id() const { return identifier; }

    int levelCount() const { return int(levels.size()); }
    int lastLevel() const { return levelCount() - 1; }
    // z from 0 to lastLevel().
    const TileMatrix& level(int z) const { return levels[z]; }

    // Whether the key names a tile of this set.
    bool contains(const TileKey& key) const;
    // Its box, drawn part and texture window; key must be contained.
    TileBox box(const TileKey& key) const;
    // The window of `part` (a box inside the tile) in the tile's texture: where a
    // coarser tile standing in for a finer one is sampled.
    TextureWindow windowOf(const TileKey& key, const GeoBox& part) const;
    // The tiles of level 0 that have a part inside the world.
    std::vector<TileKey> roots() const;
    // The tile of the level above that holds the middle of this tile's drawn part, whose
    // picture can stand in for it; z -1 at level 0. In a set whose levels nest (the cell
    // size halves and the origin stays, as in WorldCRS84Quad and NASA GIBS's sets) this is
    // TileKey::parent() and covers the tile exactly.
    TileKey parent(const TileKey& key) const;
    // The non-empty tiles of the next level whose parent() is this tile; none at the last level.
    std::vector<TileKey> children(const TileKey& key) const;

private:
    static TileMatrixSet refused(const std::string& reason);
    // The column or row of level z holding the longitude or latitude, clamped to the matrix.
    int columnAt(int z, double longitude) const;
    int rowAt(int z, double latitude) const;

    std::vector<TileMatrix> levels;
    std::string identifier;
    std::string refusal;
};
