/*
 * Checks how TileMatrixSet reads a set of tile levels from JSON, and the geometry it works out
 * from them: tile boxes, the part inside the world, texture windows, parents and children.
 * matrix() writes one level and setJson() wraps levels into a document for parse(), which returns
 * a set that is either valid or carries a problem() text. The geometry tests run over three sets:
 * crs84() and gibs() from the shared test header, and google() built here, whose tiles reach past
 * the poles. Most tests walk a table of cases, and SCOPED_TRACE names the row that fails.
 */
#include "tiles/tilematrixset.h"

#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/scratchdirectory.h"
#include "support/testfiles.h"
#include "tilestest.h"

namespace {
// A tile matrix's JSON: cell size, origin as written, tile and matrix sizes, and any
// further members.
std::string matrix(double cellSize, const char* origin, int tileSide, int columns, int rows,
                   const std::string& more = "") {
    // snprintf cuts what does not fit, so a long `more` would give broken JSON and the test would
    // see "not JSON" instead of the reason it is after.
    char text[512];
    // 17 significant digits bring the same double back when the text is parsed.
    std::snprintf(text, sizeof text,
                  "{\"id\": \"z\", \"cellSize\": %.17g, \"pointOfOrigin\": %s, \"tileWidth\": %d, "
                  "\"tileHeight\": %d, \"matrixWidth\": %d, \"matrixHeight\": %d%s}",
                  cellSize, origin, tileSide, tileSide, columns, rows, more.c_str());
    return text;
}

// `crs` goes in as raw JSON, quotes included, so a test can also pass an object or a bare number.
// `matrices` is joined with commas by the caller; an empty string gives an empty array.
std::string setJson(const std::string& matrices, const std::string& crs = "\"OGC:CRS84\"") {
    return "{\"id\": \"test\", \"crs\": " + crs + ", \"tileMatrices\": [" + matrices + "]}";
}

// WorldCRS84Quad's level 0 as JSON.
const std::string level0 = matrix(0.703125, "[-180, 90]", 256, 2, 1);

// OGC's older GoogleCRS84Quad: one 256 px tile at level 0 spans 360 degrees both ways from
// (-180, 180), so the world fills only its middle half and a level's top and bottom rows
// may lie wholly outside it.
const TileMatrixSet& google() {
    // Parsed once, on first use, and then shared. 1.40625 * 256 = 360 degrees a tile at level 0,
    // halved at each level down to 45 at level 3.
    static const TileMatrixSet set = TileMatrixSet::parse(setJson(
        matrix(1.40625, "[-180, 180]", 256, 1, 1) + "," + matrix(0.703125, "[-180, 180]", 256, 2, 2) +
        "," + matrix(0.3515625, "[-180, 180]", 256, 4, 4) + "," +
        matrix(0.17578125, "[-180, 180]", 256, 8, 8)));
    return set;
}

// The order is west, east, south, north, as in the case tables. DOUBLE_EQ allows a few units in
// the last place for the arithmetic behind an edge.
void expectBox(const GeoBox& box, double west, double east, double south, double north) {
    EXPECT_DOUBLE_EQ(box.west, west);
    EXPECT_DOUBLE_EQ(box.east, east);
    EXPECT_DOUBLE_EQ(box.south, south);
    EXPECT_DOUBLE_EQ(box.north, north);
}

// In square degrees of longitude and latitude, not on the sphere, so the areas of tiles that split
// a box add up to the box's.
double area(const GeoBox& box) {
    return (box.east - box.west) * (box.north - box.south);
}
}  // namespace

TEST(TileMatrixSet, TheSetsAreValid) {
    // Pointers, because an initializer list cannot hold references and the sets need not be
    // copied.
    for (const TileMatrixSet* set : {&crs84(), &gibs(), &google()}) {
        EXPECT_TRUE(set->valid()) << set->problem();
        EXPECT_EQ(set->problem(), "");
    }
    EXPECT_EQ(crs84().id(), "WorldCRS84Quad");
    EXPECT_EQ(gibs().id(), "500m");
}

TEST(TileMatrixSet, LevelsHaveTheirCountsAndCellSizes) {
    // A count is the world's extent divided by a tile's, rounded up. A GIBS level 1 tile spans 512
    // * 0.28125 = 144 degrees: 360 / 144 = 2.5 gives 3 columns and 180 / 144 = 1.25 gives 2 rows.
    struct Case { const char* name; const TileMatrixSet* set; int z, columns, rows, side; double cellSize; };
    const Case cases[] = {
        {"CRS84 level 0", &crs84(), 0, 2, 1, 256, 0.703125},
        {"CRS84 level 1", &crs84(), 1, 4, 2, 256, 0.3515625},
        {"CRS84 level 17, the last", &crs84(), 17, 262144, 131072, 256, 0.703125 / 131072},
        {"GIBS level 0", &gibs(), 0, 2, 1, 512, 0.5625},
        {"GIBS level 1", &gibs(), 1, 3, 2, 512, 0.28125},
        {"GIBS level 2", &gibs(), 2, 5, 3, 512, 0.140625},
        {"GIBS level 3", &gibs(), 3, 10, 5, 512, 0.0703125},
        {"GIBS level 4", &gibs(), 4, 20, 10, 512, 0.03515625},
        {"GIBS level 5", &gibs(), 5, 40, 20, 512, 0.017578125},
        {"GIBS level 6", &gibs(), 6, 80, 40, 512, 0.0087890625},
        {"GIBS level 7, the last", &gibs(), 7, 160, 80, 512, 0.00439453125},
    };
    EXPECT_EQ(crs84().lastLevel(), 17);
    EXPECT_EQ(gibs().lastLevel(), 7);
    // The argument is the last level, not the number of levels: 5 gives levels 0 to 5.
    EXPECT_EQ(TileMatrixSet::worldCrs84Quad(5).lastLevel(), 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TileMatrix& m = c.set->level(c.z);
        EXPECT_EQ(m.matrixWidth, c.columns);
        EXPECT_EQ(m.matrixHeight, c.rows);
        EXPECT_EQ(m.tileWidth, c.side);
        EXPECT_EQ(m.tileHeight, c.side);
        // Exact equality is fair here: 0.703125 is 45/64 and 0.5625 is 9/16, so these sizes and
        // their halves are exact in binary.
        EXPECT_EQ(m.cellSize, c.cellSize);
        EXPECT_EQ(m.originLongitude, -180);
        EXPECT_EQ(m.originLatitude, 90);
    }
}

TEST(TileMatrixSet, TilesHaveTheirBoxesAndEdgeTilesAreDrawnOnlyInsideTheWorld) {
    // tile and drawn: west, east, south, north; window: s0, s1, t0, t1.
    struct Case {
        const char* name; const TileMatrixSet* set; TileKey key;
        // `tile` is the full extent, `drawn` the part inside the world, `window` that part as
        // fractions of the tile, with s from the west and t from the south. The GIBS level 0 east
        // tile covers 108 to 396 E and 198 S to 90 N, 288 degrees a side: s1 = (180 - 108) / 288 =
        // 0.25 and t0 = (198 - 90) / 288 = 0.375.
        double tile[4], drawn[4], window[4];
    };
    const double s17 = 0.703125 / 131072 * 256;  // a level-17 tile's side in degrees
    const Case cases[] = {
        {"CRS84 level 0, the western half", &crs84(), {0, 0, 0},
         {-180, 0, -90, 90}, {-180, 0, -90, 90}, {0, 1, 0, 1}},
        {"CRS84 level 0, the eastern half", &crs84(), {0, 0, 1},
         {0, 180, -90, 90}, {0, 180, -90, 90}, {0, 1, 0, 1}},
        {"CRS84 level 3, row 2, column 9", &crs84(), {3, 2, 9},
         {22.5, 45, 22.5, 45}, {22.5, 45, 22.5, 45}, {0, 1, 0, 1}},
        {"CRS84 level 17, the south-east corner", &crs84(), {17, 131071, 262143},
         {180 - s17, 180, -90, -90 + s17}, {180 - s17, 180, -90, -90 + s17}, {0, 1, 0, 1}},
        {"GIBS level 0, west: reaches 198 S", &gibs(), {0, 0, 0},
         {-180, 108, -198, 90}, {-180, 108, -90, 90}, {0, 1, 0.375, 1}},
        {"GIBS level 0, east: reaches 396 E and 198 S", &gibs(), {0, 0, 1},
         {108, 396, -198, 90}, {108, 180, -90, 90}, {0, 0.25, 0.375, 1}},
        {"GIBS level 1, the south-east tile", &gibs(), {1, 1, 2},
         {108, 252, -198, -54}, {108, 180, -90, -54}, {0, 0.5, 0.75, 1}},
        {"GIBS level 2, the south row", &gibs(), {2, 2, 4},
         {108, 180, -126, -54}, {108, 180, -90, -54}, {0, 1, 0.5, 1}},
        {"GIBS level 7, the last tile", &gibs(), {7, 79, 159},
         {177.75, 180, -90, -87.75}, {177.75, 180, -90, -87.75}, {0, 1, 0, 1}},
        {"GoogleCRS84Quad level 0: the world is its middle half", &google(), {0, 0, 0},
         {-180, 180, -180, 180}, {-180, 180, -90, 90}, {0, 1, 0.25, 0.75}},
        {"GoogleCRS84Quad level 1, north-east: the world is its south half", &google(), {1, 0, 1},
         {0, 180, 0, 180}, {0, 180, 0, 90}, {0, 1, 0, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fatal, since the box of a key outside the set would tell nothing.
        ASSERT_TRUE(c.set->contains(c.key));
        const TileBox b = c.set->box(c.key);
        EXPECT_FALSE(b.empty);
        expectBox(b.tile, c.tile[0], c.tile[1], c.tile[2], c.tile[3]);
        expectBox(b.drawn, c.drawn[0], c.drawn[1], c.drawn[2], c.drawn[3]);
        EXPECT_DOUBLE_EQ(b.window.s0, c.window[0]);
        EXPECT_DOUBLE_EQ(b.window.s1, c.window[1]);
        EXPECT_DOUBLE_EQ(b.window.t0, c.window[2]);
        EXPECT_DOUBLE_EQ(b.window.t1, c.window[3]);
    }
    // A row of GoogleCRS84Quad's level 2 lies wholly north of the pole: nothing of it is drawn.
    EXPECT_TRUE(google().box(TileKey{2, 0, 1}).empty);
    // A level 2 tile is 90 degrees tall, counted from 180 N. Row 0 covers 90 to 180 N and meets
    // the world only along the line of the pole, which counts as empty; row 1 covers 0 to 90 N and
    // is drawn whole.
    EXPECT_FALSE(google().box(TileKey{2, 1, 1}).empty);
    // The roots are the tiles of level 0: one column in this set, two in GIBS.
    EXPECT_EQ(google().roots().size(), 1u);
    EXPECT_EQ(gibs().roots().size(), 2u);
    // One step past each limit: a level before the first and after the last (17), row 1 where
    // level 0 has one row, column 2 where it has two, and a negative row and column.
    for (const TileKey& outside : {TileKey{-1, 0, 0}, TileKey{18, 0, 0}, TileKey{0, 1, 0},
                                   TileKey{0, 0, 2}, TileKey{3, -1, 0}, TileKey{3, 0, -1}})
        EXPECT_FALSE(crs84().contains(outside)) << outside.z << "/" << outside.row << "/" << outside.col;
}

TEST(TileMatrixSet, ACoarserTileIsSampledWhereItStandsInForAFinerOne) {
    // A level-3 tile stood in for by its level-1 ancestor: the window of its box there.
    const TileKey fine{3, 2, 9}, coarse{1, 0, 2};
    // Row and column halve at each step up: {3, 2, 9}, {2, 1, 4}, {1, 0, 2}.
    ASSERT_EQ(crs84().parent(crs84().parent(fine)), coarse);
    const TextureWindow w = crs84().windowOf(coarse, crs84().box(fine).drawn);
    // The level-1 tile spans 0..90 E and 0..90 N.
    EXPECT_DOUBLE_EQ(w.s0, 0.25);
    // The fine tile covers 22.5 to 45 degrees both ways, and 22.5 / 90 = 0.25, 45 / 90 = 0.5.
    // Counting t from the north would give 0.5 to 0.75 instead, so this pair also settles the
    // direction.
    EXPECT_DOUBLE_EQ(w.s1, 0.5);
    EXPECT_DOUBLE_EQ(w.t0, 0.25);
    EXPECT_DOUBLE_EQ(w.t1, 0.5);
}

TEST(TileMatrixSet, EachTileHasOneParentAndItsChildrenCoverIt) {
    // `levels` is how many levels are walked: all of GIBS and GoogleCRS84Quad, but only the first
    // 6 of the 18 in WorldCRS84Quad, where the tile count grows fourfold at each level.
    struct Case { const char* name; const TileMatrixSet* set; int levels; };
    const Case cases[] = {
        {"WorldCRS84Quad", &crs84(), 6}, {"GIBS 500m", &gibs(), 8}, {"GoogleCRS84Quad", &google(), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Level -1 is the sign for "no parent", which ends a walk up the tree.
        for (const TileKey& root : c.set->roots())
            EXPECT_EQ(c.set->parent(root).z, -1);
        // Stops one level early, since each pass compares a level with the next finer one.
        for (int z = 0; z + 1 < c.levels; ++z) {
            int children = 0, nonEmpty = 0;
            const TileMatrix& m = c.set->level(z);
            for (int row = 0; row < m.matrixHeight; ++row)
                for (int col = 0; col < m.matrixWidth; ++col) {
                    const TileKey key{z, row, col};
                    const TileBox b = c.set->box(key);
                    // A tile wholly outside the world has no children, so a walk down from the
                    // roots never enters that part.
                    if (b.empty) {
                        EXPECT_TRUE(c.set->children(key).empty());
                        continue;
                    }
                    double covered = 0;
                    // Fewer than four children are normal at the edge. GIBS 0/0/1 would double to
                    // columns 2 and 3, but level 1 ends at column 2, so it has two: their drawn
                    // parts measure 72 * 144 and 72 * 36, together the parent's 72 * 180.
                    for (const TileKey& child : c.set->children(key)) {
                        ++children;
                        EXPECT_EQ(c.set->parent(child), key);
                        // These sets nest: the doubling rule holds too.
                        EXPECT_EQ(child.parent(), key);
                        // Each child lies inside its parent's drawn part; with the areas adding up
                        // as well, a gap or an overlap shows.
                        const GeoBox d = c.set->box(child).drawn;
                        EXPECT_GE(d.west, b.drawn.west);
                        EXPECT_LE(d.east, b.drawn.east);
                        EXPECT_GE(d.south, b.drawn.south);
                        EXPECT_LE(d.north, b.drawn.north);
                        covered += area(d);
                    }
                    EXPECT_NEAR(covered, area(b.drawn), 1e-9) << z << "/" << row << "/" << col;
                }
            // Counted a second way, straight from the next level's matrix. The totals differ if a
            // drawn tile is left without a parent or is handed out by two.
            const TileMatrix& next = c.set->level(z + 1);
            for (int row = 0; row < next.matrixHeight; ++row)
                for (int col = 0; col < next.matrixWidth; ++col)
                    nonEmpty += c.set->box(TileKey{z + 1, row, col}).empty ? 0 : 1;
            EXPECT_EQ(children, nonEmpty) << "level " << z + 1;
        }
        // There is nothing finer than the last level to descend to.
        EXPECT_TRUE(c.set->children(TileKey{c.set->lastLevel(), 0, 0}).empty());
    }
}

TEST(TileMatrixSet, ReadsBothCrsInTheirUsualSpellingsWithTheirAxisOrders) {
    // The same corner in both axis orders: pointOfOrigin follows the axis order of the CRS, which
    // is longitude first for CRS84 and latitude first for EPSG:4326.
    const std::string lonFirst = matrix(0.703125, "[-180, 90]", 256, 2, 1);
    const std::string latFirst = matrix(0.703125, "[90, -180]", 256, 2, 1);
    struct Case { const char* name; const char* crs; bool latitudeFirst; };
    const Case cases[] = {
        {"OGC:CRS84", "\"OGC:CRS84\"", false},
        {"CRS84 alone", "\"CRS84\"", false},
        {"CRS84 URI", "\"http://www.opengis.net/def/crs/OGC/1.3/CRS84\"", false},
        {"CRS84 https URI", "\"https://www.opengis.net/def/crs/OGC/1.3/CRS84\"", false},
        {"CRS84 URN", "\"urn:ogc:def:crs:OGC:1.3:CRS84\"", false},
        {"CRS84 URN without version", "\"urn:ogc:def:crs:OGC::CRS84\"", false},
        {"CRS84 as an object with a uri", "{\"uri\": \"http://www.opengis.net/def/crs/OGC/1.3/CRS84\"}", false},
        {"EPSG:4326", "\"EPSG:4326\"", true},
        {"EPSG URI", "\"http://www.opengis.net/def/crs/EPSG/0/4326\"", true},
        {"EPSG URN", "\"urn:ogc:def:crs:EPSG::4326\"", true},
        {"EPSG URN with a version", "\"urn:ogc:def:crs:EPSG:6.18.3:4326\"", true},
        {"EPSG in small letters", "\"epsg:4326\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each CRS gets the order it calls for. The wrong order is refused, as the next test shows
        // for both.
        const TileMatrixSet set = TileMatrixSet::parse(setJson(c.latitudeFirst ? latFirst : lonFirst, c.crs));
        ASSERT_TRUE(set.valid()) << set.problem();
        // Whichever way it was written, the origin comes out as 180 W, 90 N.
        EXPECT_EQ(set.level(0).originLongitude, -180);
        EXPECT_EQ(set.level(0).originLatitude, 90);
        EXPECT_EQ(set.id(), "test");
    }
}

TEST(TileMatrixSet, RefusesMalformedOrAbsurdSetsWithAReason) {
    // Level 0 halved: 4 by 2 tiles of 90 degrees. It is right after level0, and wrong before it
    // because cell sizes have to shrink.
    const std::string finer = matrix(0.3515625, "[-180, 90]", 256, 4, 2);
    std::string many;
    // Cell sizes halve properly, but the matrices stay 2 by 1 and so fall short of the world from
    // level 1 on. The row therefore also needs the count to be reported ahead of the coverage.
    for (int z = 0; z < 25; ++z)
        many += (z ? "," : "") + matrix(std::ldexp(0.703125, -z), "[-180, 90]", 256, 2, 1);
    struct Case { const char* name; std::string json; const char* reason; };
    // `reason` is a piece of the expected problem() text. The numbers are picked to trip one rule:
    // 2 * 256 = 512 degrees is wider than the world's 360, one column of 180 degrees stops at 0 E,
    // and 64 columns of 5.625 degrees do cover the world, so only the jump by 32 is wrong. Spaces
    // after the document are valid JSON, so only its size can be refused.
    const Case cases[] = {
        {"empty", "", "not JSON"},
        {"cut short", setJson(level0).substr(0, 40), "not JSON"},
        {"a number past any double", setJson(matrix(0.703125, "[-180, 90]", 256, 2, 1, ", \"x\": 1e999")),
         "not JSON"},
        {"an array", "[" + level0 + "]", "not a JSON object"},
        {"no crs", "{\"tileMatrices\": [" + level0 + "]}", "no crs"},
        {"crs a number", setJson(level0, "4326"), "no crs"},
        {"web mercator", setJson(level0, "\"http://www.opengis.net/def/crs/EPSG/0/3857\""), "plate carree"},
        {"CRS84 of another authority", setJson(level0, "\"EPSG:CRS84\""), "plate carree"},
        {"no tileMatrices", "{\"crs\": \"OGC:CRS84\"}", "no tileMatrices"},
        {"the older encoding's tileMatrix", "{\"crs\": \"OGC:CRS84\", \"tileMatrix\": [" + level0 + "]}",
         "no tileMatrices"},
        {"no tile matrix", setJson(""), "no tileMatrices"},
        {"a matrix that is a number", setJson("7"), "not an object"},
        {"no cellSize", setJson("{\"tileWidth\": 256}"), "cellSize"},
        {"cellSize zero", setJson(matrix(0, "[-180, 90]", 256, 2, 1)), "cellSize"},
        {"cellSize negative", setJson(matrix(-0.703125, "[-180, 90]", 256, 2, 1)), "cellSize"},
        {"bottomLeft origin", setJson(matrix(0.703125, "[-180, -90]", 256, 2, 1,
                                             ", \"cornerOfOrigin\": \"bottomLeft\"")), "topLeft"},
        {"pointOfOrigin of three numbers", setJson(matrix(0.703125, "[-180, 90, 0]", 256, 2, 1)),
         "pointOfOrigin"},
        {"pointOfOrigin of strings", setJson(matrix(0.703125, "[\"-180\", \"90\"]", 256, 2, 1)),
         "pointOfOrigin"},
        {"origin east of 180 W", setJson(matrix(0.703125, "[-170, 90]", 256, 2, 1)), "origin"},
        {"origin south of 90 N", setJson(matrix(0.703125, "[-180, 80]", 256, 2, 1)), "origin"},
        {"latitude first under CRS84", setJson(matrix(0.703125, "[90, -180]", 256, 2, 1)), "origin"},
        {"longitude first under EPSG:4326",
         setJson(matrix(0.703125, "[-180, 90]", 256, 2, 1), "\"EPSG:4326\""), "origin"},
        {"tileWidth zero", setJson(matrix(0.703125, "[-180, 90]", 0, 2, 1)), "tileWidth"},
        {"tileWidth past 4096", setJson(matrix(0.703125, "[-180, 90]", 8192, 2, 1)), "tileWidth"},
        {"tileWidth not whole", setJson("{\"cellSize\": 0.703125, \"pointOfOrigin\": [-180, 90], "
                                        "\"tileWidth\": 256.5, \"tileHeight\": 256, "
                                        "\"matrixWidth\": 2, \"matrixHeight\": 1}"), "whole number"},
        {"no matrixHeight", setJson("{\"cellSize\": 0.703125, \"pointOfOrigin\": [-180, 90], "
                                    "\"tileWidth\": 256, \"tileHeight\": 256, \"matrixWidth\": 2}"),
         "matrixHeight"},
        {"a billion columns", setJson(matrix(1e-7, "[-180, 90]", 256, 1000000000, 1)), "matrixWidth"},
        {"a tile wider than the world", setJson(matrix(2, "[-180, 90]", 256, 1, 1)), "wider"},
        {"an origin a world and more away", setJson(matrix(0.703125, "[-1000, 90]", 256, 8, 1)),
         "more than a world away"},
        {"a matrix reaching worlds past 180 E", setJson(matrix(0.703125, "[-180, 90]", 256, 100, 1)),
         "more than a world past"},
        {"short of 180 E", setJson(matrix(0.703125, "[-180, 90]", 256, 1, 1)), "short"},
        {"short of 90 S", setJson(matrix(0.3515625, "[-180, 90]", 256, 4, 1)), "short"},
        {"the same cellSize twice", setJson(level0 + "," + level0), "not smaller"},
        {"cell sizes growing", setJson(finer + "," + level0), "not smaller"},
        {"a level 32 times finer",
         setJson(level0 + "," + matrix(0.703125 / 32, "[-180, 90]", 256, 64, 32)), "times smaller"},
        {"variable matrix widths", setJson(matrix(0.703125, "[-180, 90]", 256, 2, 1,
                                                  ", \"variableMatrixWidths\": []")), "variableMatrixWidths"},
        {"25 levels", setJson(many), "more than 24"},
        {"over a megabyte", setJson(level0) + std::string(1 << 20, ' '), "larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TileMatrixSet set = TileMatrixSet::parse(c.json);
        EXPECT_FALSE(set.valid());
        // A refused set keeps no levels, not even the good ones read before the bad one, so a
        // caller cannot end up using half of it.
        EXPECT_EQ(set.levelCount(), 0);
        EXPECT_TRUE(set.roots().empty());
        // Only a fragment is compared, which leaves the rest of the wording free to change.
        EXPECT_NE(set.problem().find(c.reason), std::string::npos) << set.problem();
    }
    // The rows above differ from an accepted set only in what they name.
    EXPECT_TRUE(TileMatrixSet::parse(setJson(level0 + "," + finer)).valid());
    // A set that was never parsed or loaded counts as invalid too.
    EXPECT_FALSE(TileMatrixSet().valid());
}

TEST(TileMatrixSet, LoadReadsAFileOrSaysWhyNot) {
    ScratchDirectory scratch("tamsa-tiles-");
    // The path ends with a separator, since file names are appended to it directly.
    const std::string folder = std::string(scratch.path.utf8_str());
    writeFile(scratch.path + "set.json", setJson(level0));
    // The good set padded with 2^20 spaces, so that its size is the only thing wrong with it.
    writeFile(scratch.path + "huge.json", setJson(level0) + std::string(1 << 20, ' '));
    // A null `reason` marks the file that must load.
    struct Case { const char* name; std::string path; const char* reason; };
    const Case cases[] = {
        {"a good file", folder + "set.json", nullptr},
        {"no such file", folder + "none.json", "cannot be read"},
        {"a folder", folder, "cannot be read"},
        {"over a megabyte", folder + "huge.json", "larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TileMatrixSet set = TileMatrixSet::load(c.path);
        EXPECT_EQ(set.valid(), c.reason == nullptr);
        // The null has to be tested before find(), which would read through the pointer.
        if (c.reason) {
            EXPECT_NE(set.problem().find(c.reason), std::string::npos) << set.problem();
        }
    }
}
