#include "tiles/tilechooser.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "geometry/quaternion.h"
#include "geometry/ray.h"
#include "tilestest.h"

namespace {
const double R = 6378137;
const double pi = 3.14159265358979323846;
const double degree = pi / 180;
// Degrees per texel of the 2048 x 1024 whole-world picture.
const double base = 360.0 / 2048;

Vector outward(double lat, double lon) {
    return Vector(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
}

// An eye `altitude` metres above a point (degrees), looking down tilted `tilt` degrees
// towards north (90: along the ground), north up; the lens as long as the viewport's
// diagonal, as the camera makes it; its near and far planes as the camera puts them.
struct Eye {
    Vector position, right, up, back;
    double focal;
    int width, height;

    Eye(double altitude, double latDeg, double lonDeg, double tilt, int width = 1024, int height = 768)
        : width(width), height(height) {
        const double lat = latDeg * degree, lon = lonDeg * degree, t = tilt * degree;
        const Vector n = outward(lat, lon);
        const Vector north(-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat));
        position = n * (R + altitude);
        back = n * std::cos(t) - north * std::sin(t);
        up = n * std::sin(t) + north * std::cos(t);
        right = up / back;
        focal = std::sqrt(double(width) * width + double(height) * height);
    }

    TileView view() const {
        TileView v;
        v.eye = position;
        // The inverse of the eye's placement: its axes as rows, the eye moved to the origin.
        v.view.setIdentity();
        const Vector axes[3] = {right, up, back};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                v.view.data[i + 4 * j] = axes[i][j];
            v.view.data[12 + i] = -(axes[i] * position);
        }
        const double altitude = position.norm() - R;
        v.projection.setPerspectiveProjection(2 * focal / height, double(width) / height, altitude / 10,
                                              std::sqrt(position.sqNorm() - R * R));
        v.viewportWidth = width;
        v.viewportHeight = height;
        v.globeRadius = R;
        return v;
    }

    // The ray through the middle of a pixel, y down from the top.
    Ray ray(double x, double y) const {
        const double u = (x + 0.5 - width / 2.0) / focal, v = (height / 2.0 - (y + 0.5)) / focal;
        return Ray(position, right * u + up * v - back);
    }
};

bool holds(const GeoBox& box, double lat, double lon) {
    const double e = 1e-9;
    return lat >= box.south - e && lat <= box.north + e && lon >= box.west - e && lon <= box.east + e;
}

bool isAncestor(const TileMatrixSet& set, TileKey up, TileKey key) {
    for (key = set.parent(key); key.z >= 0; key = set.parent(key))
        if (key == up)
            return true;
    return false;
}

// What must hold of any frame's wanted set, checked through the rays of the view's pixels
// (every 8th) rather than through the chooser's own geometry: no tile covers another; every
// tile is finer than the whole-world picture, and has a part in front of the horizon; where
// a ray meets the globe and the whole-world picture's texel covers more than a pixel, a
// tile lies there, and its texels cover at most a pixel there (unless the set ends).
void expectAWellChosenSet(const TileChooser& chooser, const Eye& eye, const std::vector<ChosenTile>& tiles) {
    const TileMatrixSet& set = chooser.matrixSet();
    std::set<TileKey> keys;
    for (const ChosenTile& t : tiles)
        keys.insert(t.key);
    ASSERT_EQ(keys.size(), tiles.size()) << "a tile twice";
    const double horizon = std::acos(R / eye.position.norm());
    for (const ChosenTile& t : tiles) {
        EXPECT_TRUE(chooser.finerThanBase(t.key.z));
        for (TileKey up = set.parent(t.key); up.z >= 0; up = set.parent(up))
            EXPECT_FALSE(keys.count(up)) << "a tile and its ancestor";
        const GeoBox d = set.box(t.key).drawn;
        double nearest = pi;
        const int n = 16;
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) {
                const Vector p = outward((d.south + (d.north - d.south) * i / n) * degree,
                                         (d.west + (d.east - d.west) * j / n) * degree);
                nearest = std::min(nearest, std::acos(std::min(1.0, p * eye.position.normalized())));
            }
        const double step = std::max(d.north - d.south, d.east - d.west) / n * degree;
        EXPECT_LT(nearest, horizon + step) << "behind the horizon: " << t.key.z << "/" << t.key.row << "/"
                                           << t.key.col;
    }
    int missing = 0, blurred = 0;
    for (int y = 0; y < eye.height; y += 8)
        for (int x = 0; x < eye.width; x += 8) {
            const Ray ray = eye.ray(x, y);
            if (!ray.hits(R))
                continue;
            const Vector p = ray.grip(R);
            const double lat = std::asin(p.z / p.norm()) / degree, lon = std::atan2(p.y, p.x) / degree;
            const double distance = (p - eye.position).norm();
            const double basePixels = base * degree * R * eye.focal / distance;
            const ChosenTile* there = nullptr;
            for (const ChosenTile& t : tiles)
                if (holds(set.box(t.key).drawn, lat, lon))
                    there = &t;
            if (!there) {
                missing += basePixels > 1;
                continue;
            }
            const double pixels = set.level(there->key.z).cellSize * degree * R * eye.focal / distance;
            blurred += pixels > TileChooser::refinePixels * (1 + 1e-9) && there->key.z < set.lastLevel();
        }
    EXPECT_EQ(missing, 0) << "pixels where the whole-world picture is too coarse and no tile lies";
    EXPECT_EQ(blurred, 0) << "pixels where the tile drawn is too coarse";
}

TileChooser chooserFor(const TileMatrixSet& set, std::function<bool(const TileKey&)> noDetail = {}) {
    TileChooser::Settings settings;
    settings.baseTexelDegrees = base;
    settings.noDetail = noDetail;
    return TileChooser(set, settings);
}
}  // namespace

TEST(TileChooser, TheTestsViewIsTheCamerasStartView) {
    // The eye of the start view, built here from its axes, is the camera's: its view
    // matrix is the inverse of the placement by the camera's starting orientation.
    const TileView v = Eye(R, 0, 0, 0).view();
    Matrix4x4 camera;
    camera.setRigidBodyTransformation(Quaternion(-0.5, -0.5, -0.5, 0.5), Vector(2 * R, 0, 0));
    camera.invertRigidBodyTransformation();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(v.view.data[i], camera.data[i], 1e-6) << i;
}

TEST(TileChooser, ChoosesTilesBySizeOnScreenForEachCamera) {
    // Altitudes in metres; the view 1024 x 768 (the first start's window) unless given.
    struct Case {
        const char* name; const TileMatrixSet* set; Eye eye;
        int lowest, deepest;   // the levels chosen
        size_t fewest, most;   // how many tiles
    };
    // A level's texel is 78.3 km / 2^z in WorldCRS84Quad, 62.6 km / 2^z in GIBS's set; the
    // lens of 1024 x 768 is 1280 px long, so a texel covers 1280 px x texel / distance.
    const Case cases[] = {
        // The whole-world texel covers about 4 pixels below the eye: level 2 matches the
        // picture, and level 4's texel covers just under a pixel even there.
        {"the start view", &crs84(), Eye(R, 0, 0, 0), 4, 4, 24, 48},
        {"the start view in 800 x 600: level 3 suffices near the limb", &crs84(),
         Eye(R, 0, 0, 0, 800, 600), 3, 4, 24, 54},
        {"24 000 km: the whole-world texel covers a little more than a pixel below", &crs84(),
         Eye(24.0e6, 0, 0, 0), 3, 3, 4, 32},
        {"26 000 km: it covers less than a pixel, no tile is wanted", &crs84(), Eye(26.0e6, 0, 0, 0), 0, 0, 0, 0},
        {"2000 km over Lake Victoria", &crs84(), Eye(2.0e6, -1, 33, 0), 6, 6, 20, 60},
        {"300 km across the antimeridian", &crs84(), Eye(3.0e5, 10, 179.9, 0), 9, 9, 30, 80},
        {"the 10 km floor looking along the ground: finer near, coarser far", &crs84(),
         Eye(1.0e4, 45, 10, 85), 9, 12, 100, 400},
        {"looking into space", &crs84(), Eye(R, 0, 0, 180), 0, 0, 0, 0},
        {"GIBS at 21 000 km: level 2, whose south row is cut at 90 S", &gibs(), Eye(2.1e7, -70, 150, 0), 2, 2, 4, 15},
        {"GIBS at 2000 km near the south-east corner", &gibs(), Eye(2.0e6, -80, 170, 0), 6, 6, 40, 120},
        {"GIBS at 300 km: its last level", &gibs(), Eye(3.0e5, 0, 0, 0), 7, 7, 1, 16},
        {"WorldCRS84Quad ending at level 6, at 300 km", nullptr, Eye(3.0e5, 0, 0, 0), 6, 6, 1, 16},
    };
    const TileMatrixSet shallow = TileMatrixSet::worldCrs84Quad(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TileChooser chooser = chooserFor(c.set ? *c.set : shallow);
        const std::vector<ChosenTile> tiles = chooser.choose(c.eye.view());
        EXPECT_GE(tiles.size(), c.fewest);
        EXPECT_LE(tiles.size(), c.most);
        if (!tiles.empty()) {
            const auto [low, deep] = std::minmax_element(
                tiles.begin(), tiles.end(),
                [](const ChosenTile& a, const ChosenTile& b) { return a.key.z < b.key.z; });
            EXPECT_EQ(low->key.z, c.lowest);
            EXPECT_EQ(deep->key.z, c.deepest);
        }
        expectAWellChosenSet(chooser, c.eye, tiles);
    }
    // The GIBS row above draws the edge tiles' parts inside the world.
    const TileChooser chooser = chooserFor(gibs());
    const std::vector<ChosenTile> tiles = chooser.choose(Eye(2.1e7, -70, 150, 0).view());
    EXPECT_TRUE(std::any_of(tiles.begin(), tiles.end(), [](const ChosenTile& t) {
        const TileBox b = gibs().box(t.key);
        return b.tile.south < -90 && b.drawn.south == -90;
    }));
}

TEST(TileChooser, TheCentreOfTheViewComesFirst) {
    const Eye eye(2.0e6, 10, 20, 30);
    const std::vector<ChosenTile> tiles = chooserFor(crs84()).choose(eye.view());
    ASSERT_FALSE(tiles.empty());
    // The ground in the middle of the view lies in the first tile.
    const Vector middle = eye.ray(eye.width / 2.0 - 0.5, eye.height / 2.0 - 0.5).grip(R);
    const GeoBox first = crs84().box(tiles.front().key).drawn;
    EXPECT_TRUE(holds(first, std::asin(middle.z / middle.norm()) / degree, std::atan2(middle.y, middle.x) / degree));
    EXPECT_EQ(tiles.front().fromCentre, 0);
    for (size_t i = 1; i < tiles.size(); ++i)
        EXPECT_LE(tiles[i - 1].fromCentre, tiles[i].fromCentre);
}

TEST(TileChooser, StopsWhereTheSourceHasNoDetail) {
    const Eye eye(3.0e5, 0, 0, 0);
    const TileView view = eye.view();
    struct Case { const char* name; std::function<bool(const TileKey&)> noDetail; int deepest; };
    const Case cases[] = {
        {"nothing below level 5", [](const TileKey& k) { return k.z > 5; }, 5},
        {"no tile at all", [](const TileKey&) { return true; }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int deepest = -1;
        for (const ChosenTile& t : chooserFor(crs84(), c.noDetail).choose(view))
            deepest = std::max(deepest, t.key.z);
        EXPECT_EQ(deepest, c.deepest);
    }
    // One tile missing next to the point below the eye: its parent is drawn whole in its
    // place, with nothing below it, while the rest of the view keeps its detail.
    const TileKey missing{8, 127, 255};
    const TileKey parent = missing.parent();
    const std::vector<ChosenTile> all = chooserFor(crs84()).choose(view);
    const std::vector<ChosenTile> tiles =
        chooserFor(crs84(), [&](const TileKey& k) { return k == missing; }).choose(view);
    const auto has = [](const std::vector<ChosenTile>& set, const std::function<bool(const TileKey&)>& which) {
        return std::any_of(set.begin(), set.end(), [&](const ChosenTile& t) { return which(t.key); });
    };
    const auto below = [&](const TileKey& k) { return isAncestor(crs84(), parent, k); };
    ASSERT_TRUE(has(all, below));
    EXPECT_TRUE(has(tiles, [&](const TileKey& k) { return k == parent; }));
    EXPECT_FALSE(has(tiles, below));
    for (const ChosenTile& t : all) {
        if (!below(t.key)) {
            EXPECT_TRUE(has(tiles, [&](const TileKey& k) { return k == t.key; }));
        }
    }
}

TEST(TileChooser, AWantedSetOverTheBudgetIsCoarsenedFromTheFarthestTiles) {
    // A tilted view at the floor wants the most tiles.
    const Eye eye(1.0e4, 45, 10, 85);
    const TileView view = eye.view();
    const std::vector<ChosenTile> all = chooserFor(crs84()).choose(view);
    ASSERT_GT(all.size(), 100u);
    const auto deepest = [](const std::vector<ChosenTile>& tiles) {
        int z = 0;
        for (const ChosenTile& t : tiles)
            z = std::max(z, t.key.z);
        return z;
    };
    const std::uint64_t tile = 256 * 256 * 4;
    struct Case { const char* name; std::uint64_t budget; };
    const Case cases[] = {
        {"the whole set fits", tile * all.size()},
        {"half of it fits", tile * all.size() / 2},
        {"40 tiles fit", tile * 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileChooser::Settings settings;
        settings.baseTexelDegrees = base;
        settings.budgetBytes = c.budget;
        settings.bytesPerTile = tile;
        const TileChooser chooser(crs84(), settings);
        const std::vector<ChosenTile> tiles = chooser.choose(view);
        EXPECT_LE(tiles.size() * tile, c.budget);
        if (c.budget >= tile * all.size()) {
            EXPECT_EQ(tiles.size(), all.size());
        }
        // The nearest ground keeps its detail; every tile given up is covered by the tile
        // that took its place, or left to the whole-world picture.
        EXPECT_EQ(deepest(tiles), deepest(all));
        std::map<TileKey, const ChosenTile*> kept;
        for (const ChosenTile& t : tiles)
            kept[t.key] = &t;
        for (const ChosenTile& t : all) {
            if (kept.count(t.key))
                continue;
            TileKey up = crs84().parent(t.key);
            while (up.z >= 0 && !kept.count(up))
                up = crs84().parent(up);
            if (up.z >= 0) {
                EXPECT_LE(kept[up]->distance, t.distance);
            }
        }
        for (size_t i = 1; i < tiles.size(); ++i)
            EXPECT_LE(tiles[i - 1].fromCentre, tiles[i].fromCentre);
        for (const ChosenTile& t : tiles)
            for (TileKey up = crs84().parent(t.key); up.z >= 0; up = crs84().parent(up))
                EXPECT_FALSE(kept.count(up)) << "a tile and its ancestor";
    }
}

TEST(TileChooser, AWantedTileNotReadyIsDrawnAsItsNearestReadyAncestor) {
    const TileKey wanted{6, 20, 70};
    const TileKey l5 = wanted.parent(), l4 = l5.parent(), l3 = l4.parent(), l2 = l3.parent();
    struct Case { const char* name; const TileMatrixSet* set; TileKey wanted; std::set<TileKey> ready; int standIn; };
    const Case cases[] = {
        {"nothing ready: the whole-world picture", &crs84(), wanted, {}, -1},
        {"the parent ready", &crs84(), wanted, {l5}, 5},
        {"the nearer of two", &crs84(), wanted, {l3, l5}, 5},
        {"a grandparent", &crs84(), wanted, {l4, l3}, 4},
        {"only the tile itself: it is not its own stand-in", &crs84(), wanted, {wanted}, -1},
        {"a neighbour's parent is no stand-in", &crs84(), wanted, {TileKey{5, 10, 36}}, -1},
        {"level 2 matches the whole-world picture and never stands in", &crs84(), wanted, {l2}, -1},
        {"GIBS: level 2 is finer than the whole-world picture", &gibs(), TileKey{4, 9, 19},
         {TileKey{2, 2, 4}}, 2},
        {"GIBS: level 1 is not", &gibs(), TileKey{4, 9, 19}, {TileKey{1, 1, 2}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TileKey> standIn =
            chooserFor(*c.set).standIn(c.wanted, [&](const TileKey& k) { return c.ready.count(k) > 0; });
        if (c.standIn < 0) {
            EXPECT_FALSE(standIn.has_value());
        } else {
            ASSERT_TRUE(standIn.has_value());
            EXPECT_EQ(standIn->z, c.standIn);
            EXPECT_TRUE(isAncestor(*c.set, *standIn, c.wanted));
        }
    }
}
