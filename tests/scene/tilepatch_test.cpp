/*
 * Checks the sphere patches that TilePatch::build makes for map tiles, and the texture windows
 * that TilePatch::ancestorWindow works out. The helpers turn a tile key into a box of latitude and
 * longitude, build its patch as a VertexTable and read the packed arrays back by vertex. One test
 * compares single patches with points computed directly on the sphere, the next compares
 * neighbouring patches with each other, and the last needs no geometry. Vertices are taken to run
 * row by row from the north-west corner, n to a row, so a new vertex order in build needs the same
 * change in positionOf and in the corner checks.
 */
#include "scene/tilepatch.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "geometry/vector.h"
#include "scene/vertextable.h"
#include "tiles/tilekey.h"

namespace {
const double pi = 3.141592653589793;
// Coordinates of this size lie between 2^22 and 2^23, where neighbouring floats are 0.5 apart.
// That is why positions are compared to within 1.0 and no closer.
const double radius = 6378137;
// Vertices along one side of a patch: one more than its segments, since both ends count.
const int n = TilePatch::segments + 1;

// The box of a WorldCRS84Quad tile: level z has 2^(z+1) x 2^z tiles of pi / 2^z radians.
TilePatch::Box quadBox(const TileKey& key) {
    // Rows count down from the north pole and columns east from 180 W. Key {3, 2, 5} has a span of
    // pi / 8, so north is pi / 2 - 2 pi / 8 = 45 degrees and west is -180 + 5 * 22.5 = -67.5
    // degrees.
    const double span = pi / double(1 << key.z);
    const double north = pi / 2 - key.row * span;
    const double west = -pi + key.col * span;
    return TilePatch::Box{north - span, north, west, west + span};
}

// The order is s0, t0, s1, t1, with t growing northwards.
const TilePatch::Window whole{0, 0, 1, 1};

// The caller owns the table that build returns, hence the wrapping here and in the first test.
std::unique_ptr<VertexTable> patchOf(const TileKey& key) {
    return std::unique_ptr<VertexTable>(TilePatch::build(quadBox(key), whole, radius));
}

Vector positionOf(const VertexTable& table, int row, int column) {
    return table.getPosition(unsigned(row * n + column));
}

// Undoes the scaling of the stored shorts: 32767 reads back as 1.
Vector normalOf(const VertexTable& table, unsigned v) {
    const short* p = table.normals + 3 * size_t(v);
    return Vector(p[0], p[1], p[2]) / 32767.0;
}

Vector2 coordinatesOf(const VertexTable& table, unsigned v) {
    return Vector2(table.textureCoordinates[2 * v], table.textureCoordinates[2 * v + 1]);
}

// The z axis runs through the north pole and the x axis through latitude 0, longitude 0.
Vector pointAt(double latitude, double longitude) {
    return Vector(std::cos(latitude) * std::cos(longitude), std::cos(latitude) * std::sin(longitude),
                  std::sin(latitude)) * radius;
}
}  // namespace

TEST(TilePatch, APatchLiesOnTheSphereFacingOutwardsWithItsWindowAtItsCorners) {
    // In the last case 288 degrees from 180 W end at 108 E. Only 180 of the 288 degrees of
    // latitude lie inside the world, at the top of the picture, so t starts at 1 - 180 / 288 = 108
    // / 288.
    const struct {
        const char* name;
        TilePatch::Box box;
        TilePatch::Window window;
    } cases[] = {
        {"a tile of level 3", quadBox({3, 2, 5}), whole},
        {"a tile at the north pole", quadBox({4, 0, 7}), whole},
        {"a tile at 180 degrees east", quadBox({2, 3, 7}), whole},
        // A 288-degree tile of level 0 of a set with its origin at 180 W, 90 N: only the part
        // inside the world, north of 90 S, with its share of the picture.
        {"the part of an edge tile inside the world", {-pi / 2, pi / 2, -pi, pi * 108 / 180},
         {0, 108.0 / 288, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<VertexTable> table(TilePatch::build(c.box, c.window, radius));
        ASSERT_EQ(table->vertexCount, unsigned(n * n));
        ASSERT_EQ(table->primitiveCount, unsigned(2 * TilePatch::segments * TilePatch::segments));
        for (unsigned v = 0; v < table->vertexCount; ++v) {
            const Vector p = table->getPosition(v);
            ASSERT_NEAR(p.norm(), radius, 1.0) << "vertex " << v;  // a float's step out here
            // The sphere is centred on the origin, so a point's own direction is its outward
            // normal. The tolerance below leaves room for rounding to steps of 1 / 32767, about
            // 3e-5.
            const Vector outward = p / p.norm();
            const Vector normal = normalOf(*table, v);
            ASSERT_NEAR((normal - outward).norm(), 0, 1e-4) << "vertex " << v;
        }
        int facing = 0;
        for (unsigned t = 0; t < table->primitiveCount; ++t) {
            const unsigned short* corner = table->indices + 3 * t;
            // An assertion leaves the test, so no position is fetched with an index that is out of
            // range.
            ASSERT_LT(corner[0], table->vertexCount);
            ASSERT_LT(corner[1], table->vertexCount);
            ASSERT_LT(corner[2], table->vertexCount);
            const Vector a = table->getPosition(corner[0]);
            const Vector b = table->getPosition(corner[1]);
            const Vector d = table->getPosition(corner[2]);
            // Between two vectors, / is the cross product and * the dot product. The sum a + b + d
            // points from the sphere's centre through the triangle's middle, so a positive product
            // means the corners run counter-clockwise seen from outside.
            const Vector face = (b - a) / (d - a);
            if (face.norm() < 1e-3)
                continue;  // the pole's row of vertices that coincide
            ++facing;
            ASSERT_GT(face * (a + b + d), 0) << "triangle " << t << " faces inwards";
        }
        // At a pole one triangle of each quad in the row collapses. The edge tile reaches both
        // poles, which makes two such rows and the allowance of 2 * segments.
        EXPECT_GE(facing, int(table->primitiveCount) - 2 * TilePatch::segments);
        const struct {
            int row, column;
            double latitude, longitude, s, t;
        } corners[] = {
            {0, 0, c.box.maxLatitude, c.box.minLongitude, c.window.s0, c.window.t1},
            {0, n - 1, c.box.maxLatitude, c.box.maxLongitude, c.window.s1, c.window.t1},
            {n - 1, 0, c.box.minLatitude, c.box.minLongitude, c.window.s0, c.window.t0},
            {n - 1, n - 1, c.box.minLatitude, c.box.maxLongitude, c.window.s1, c.window.t0},
        };
        for (const auto& corner : corners) {
            SCOPED_TRACE(testing::Message() << "corner " << corner.row << ", " << corner.column);
            const unsigned v = unsigned(corner.row * n + corner.column);
            EXPECT_NEAR((table->getPosition(v) - pointAt(corner.latitude, corner.longitude)).norm(),
                        0, 1.0);
            EXPECT_FLOAT_EQ(float(coordinatesOf(*table, v).x), float(corner.s));
            EXPECT_FLOAT_EQ(float(coordinatesOf(*table, v).y), float(corner.t));
        }
    }
}

// No crack where tiles meet: along a shared edge every vertex of the coarser tile is a
// vertex of the finer ones, and tiles of one level share their whole edges.
TEST(TilePatch, NeighboursShareTheVerticesOfTheirCommonEdge) {
    const TileKey coarse{3, 2, 5};
    const std::unique_ptr<VertexTable> a = patchOf(coarse);
    // East of it, one level finer: the two tiles along its eastern edge.
    const std::unique_ptr<VertexTable> upper = patchOf({4, 4, 12});
    const std::unique_ptr<VertexTable> lower = patchOf({4, 5, 12});
    for (int row = 0; row < n; ++row) {
        SCOPED_TRACE(row);
        // One coarse step spans two fine ones. The coarse middle row, segments / 2, maps to the
        // upper tile's last row, and the coarse last row to 2 * segments - segments, the lower
        // tile's last.
        const VertexTable& fine = row <= TilePatch::segments / 2 ? *upper : *lower;
        const int fineRow = 2 * row - (row <= TilePatch::segments / 2 ? 0 : TilePatch::segments);
        // The match has to be exact: the same edge reached from two different boxes must round to
        // the same floats, or a gap of one float step opens.
        EXPECT_EQ((positionOf(*a, row, n - 1) - positionOf(fine, fineRow, 0)).norm(), 0);
    }
    // South of it, the same level.
    const std::unique_ptr<VertexTable> south = patchOf({3, 3, 5});
    for (int column = 0; column < n; ++column)
        EXPECT_EQ((positionOf(*a, n - 1, column) - positionOf(*south, 0, column)).norm(), 0)
            << "column " << column;
}

TEST(TilePatch, AnAncestorsWindowIsTheDescendantsShareOfItsTexture) {
    const struct {
        const char* name;
        TileKey descendant;
        int ancestorLevel;
        TilePatch::Window window;
    } cases[] = {
        {"itself", {4, 9, 3}, 4, {0, 0, 1, 1}},
        {"north-west child", {1, 0, 0}, 0, {0, 0.5, 0.5, 1}},
        {"south-east child", {1, 1, 1}, 0, {0.5, 0, 1, 0.5}},
        {"north-east child of the second tile", {1, 0, 3}, 0, {0.5, 0.5, 1, 1}},
        {"two levels down", {3, 5, 6}, 1, {0.5, 0.5, 0.75, 0.75}},
        {"to the root", {2, 2, 4}, 0, {0, 0.25, 0.25, 0.5}},
        {"nine levels down", {9, 511, 1023}, 0, {1 - 1.0 / 512, 0, 1, 1.0 / 512}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For {3, 5, 6} seen from level 1 the ancestor is 4 x 4 tiles wide. Column 6 % 4 = 2 gives
        // s from 0.5 to 0.75. Row 5 % 4 = 1 counts from the north while t counts from the south,
        // so t runs from 1 - 2 / 4 to 1 - 1 / 4.
        const TilePatch::Window w = TilePatch::ancestorWindow(c.descendant, c.ancestorLevel);
        EXPECT_DOUBLE_EQ(w.s0, c.window.s0);
        EXPECT_DOUBLE_EQ(w.t0, c.window.t0);
        EXPECT_DOUBLE_EQ(w.s1, c.window.s1);
        EXPECT_DOUBLE_EQ(w.t1, c.window.t1);
    }
}
