#pragma once

struct TileKey;
class VertexTable;

// The mesh of one tile's patch on the true sphere: the part of a latitude/longitude box
// inside the world, as a grid of segments x segments quads in even steps of latitude and
// longitude, each quad two triangles counter-clockwise seen from outside (the render
// pass culls back faces), with the unit outward direction as each vertex's normal.
// Every tile has the same number of segments on each edge, so where a tile meets a
// neighbour one level coarser the neighbour's edge vertices are every other one of its
// own. Between them the coarser edge runs straight, below the finer one's midpoints by the
// sagitta R (w / segments)^2 / 8 for a tile w radians wide: 480 m for a 22.5 degree tile
// (WorldCRS84Quad's level 3, the first finer than the whole-world picture), which is 0.05
// of that tile's 9.8 km texel, and the share of a texel halves with each level below
// (0.12 m for a 0.35 degree tile of level 9). The facets sit below the sphere by the same
// sagitta: 4.8 m for a 2.25 degree tile (GIBS's "500m" set at its last level), under half a
// pixel seen from the 10 km floor.
// Plain C++ with no OpenGL: built on any thread, then handed over.
class TilePatch {
public:
    static const int segments = 16;  // per edge: (segments + 1)^2 vertices, within 16 bits

    // Bounds in radians; maxLongitude above minLongitude (a tile never crosses 180 degrees).
    struct Box {
        double minLatitude;
        double maxLatitude;
        double minLongitude;
        double maxLongitude;
    };
    // A window of texture coordinates: s from west to east, t from south to north, in a
    // texture whose rows run bottom-up (t = 0 is the picture's last row).
    struct Window {
        double s0;
        double t0;
        double s1;
        double t1;
    };

    // A new table (the caller's) with positions at `radius`, normals and texture
    // coordinates: the box's south-west corner at (s0, t0), its north-east corner at
    // (s1, t1). Row 0 of the grid is the northern edge, column 0 the western.
    static VertexTable* build(const Box& box, const Window& window, double radius);

    // Where a tile's texture coordinates land in the texture of an ancestor (a key at
    // ancestorLevel above or at the descendant's level, in a set whose levels halve a
    // tile's extent): the descendant's whole [0, 1] window as a window of the ancestor's.
    // The layer loads it as the texture matrix (translate by (s0, t0), scale by
    // (s1 - s0, t1 - t0)) to draw the descendant's patch with the ancestor's texture.
    static Window ancestorWindow(const TileKey& descendant, int ancestorLevel);
};
