#include "tiles/tilechooser.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "geometry/ray.h"

namespace {
const double pi = 3.14159265358979323846;
const double toRadians = pi / 180;

// A plane of the view in the globe's frame: points p with normal · p + offset >= 0 are inside.
struct Plane {
    Vector normal;
    double offset;
};

// Great-circle angle between two points given in radians; haversine, exact for small angles.
double angleBetween(double lat1, double lon1, double lat2, double lon2) {
    const double a = std::sin((lat2 - lat1) / 2), b = std::sin((lon2 - lon1) / 2);
    const double h = a * a + std::cos(lat1) * std::cos(lat2) * b * b;
    return 2 * std::asin(std::sqrt(std::min(1.0, h)));
}

// The angle from a point (radians) to the nearest point of a box (degrees); 0 inside it.
double angleToBox(double lat, double lon, const GeoBox& box) {
    const double south = box.south * toRadians, north = box.north * toRadians;
    const double west = box.west * toRadians, east = box.east * toRadians;
    // Within the box's longitudes the nearest point lies on the point's own meridian.
    if (lon >= west && lon <= east)
        return std::abs(lat - std::max(south, std::min(lat, north)));
    // Otherwise on one of its two edge meridians: at an end, or where the great circle
    // through the point meets the meridian at a right angle.
    double best = pi;
    for (double edge : {west, east}) {
        const double foot = std::atan2(std::sin(lat), std::cos(lat) * std::cos(lon - edge));
        for (double at : {south, north, foot})
            if (at >= south && at <= north)
                best = std::min(best, angleBetween(lat, lon, at, edge));
    }
    return best;
}

Vector direction(double lat, double lon) {
    return Vector(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
}

// A spherical cap that holds the box: its centre's direction and its angular radius.
void capOf(const GeoBox& box, Vector& centre, double& radius) {
    const double lat = (box.south + box.north) / 2 * toRadians;
    const double lon = (box.west + box.east) / 2 * toRadians;
    centre = direction(lat, lon);
    // Up to a quarter turn either side the farthest point of the box is a corner; a
    // wider box is given the whole sphere.
    if (box.east - box.west >= 180) {
        radius = pi;
        return;
    }
    radius = 0;
    for (double cornerLat : {box.south, box.north})
        for (double cornerLon : {box.west, box.east})
            radius = std::max(radius, angleBetween(lat, lon, cornerLat * toRadians, cornerLon * toRadians));
}
}  // namespace

struct TileChooser::Frame {
    double radius;
    double eyeDistance;
    double eyeLat, eyeLon;
    double horizon;      // angle on the globe from below the eye to the horizon
    double focalPixels;  // the lens's focal length in pixels
    double centreLat, centreLon;
    std::vector<Plane> planes;
};

TileChooser::TileChooser(const TileMatrixSet& set, const Settings& settings)
    : set(set), limits(settings) {}

bool TileChooser::finerThanBase(int z) const {
    return set.level(z).cellSize < limits.baseTexelDegrees;
}

bool TileChooser::see(const Frame& frame, const TileKey& key, ChosenTile& seen) const {
    const GeoBox drawn = set.box(key).drawn;
    const double nearest = angleToBox(frame.eyeLat, frame.eyeLon, drawn);
    if (nearest >= frame.horizon)
        return false;
    Vector centre;
    double capRadius;
    capOf(drawn, centre, capRadius);
    for (const Plane& plane : frame.planes) {
        const double length = plane.normal.norm();
        const double apart = std::acos(std::max(-1.0, std::min(1.0, plane.normal * centre / length)));
        const double farthestIn = frame.radius * length * std::cos(std::max(0.0, apart - capRadius));
        if (farthestIn + plane.offset < 0)
            return false;
    }
    const double D = frame.eyeDistance, R = frame.radius;
    seen.key = key;
    seen.distance = std::sqrt(std::max(0.0, D * D + R * R - 2 * D * R * std::cos(nearest)));
    const double texelMetres = set.level(key.z).cellSize * toRadians * R;
    seen.texelPixels = texelMetres * frame.focalPixels / seen.distance;
    seen.fromCentre = angleToBox(frame.centreLat, frame.centreLon, drawn);
    return true;
}

bool TileChooser::refine(const TileKey& key, const ChosenTile& seen,
                         std::vector<TileKey>& children) const {
    if (seen.texelPixels <= refinePixels || key.z >= set.lastLevel())
        return false;
    children = set.children(key);
    if (limits.noDetail)
        for (const TileKey& child : children)
            if (limits.noDetail(child))
                return false;
    return !children.empty();
}

std::vector<ChosenTile> TileChooser::choose(const TileView& view) const {
    std::vector<ChosenTile> tiles;
    Frame frame;
    frame.radius = view.globeRadius;
    frame.eyeDistance = view.eye.norm();
    if (!(frame.eyeDistance > frame.radius) || view.viewportWidth <= 0 || view.viewportHeight <= 0)
        return tiles;
    frame.eyeLat = std::asin(view.eye.z / frame.eyeDistance);
    frame.eyeLon = std::atan2(view.eye.y, view.eye.x);
    frame.horizon = std::acos(frame.radius / frame.eyeDistance);
    // The projection's second diagonal entry is the cotangent of half the vertical angle.
    frame.focalPixels = view.projection.data[5] * view.viewportHeight / 2;
    // The eye looks along the negative of the view's third row.
    const Vector ahead = -view.view.getRow(2);
    const Vector centre = Ray(view.eye, ahead).grip(frame.radius);
    frame.centreLat = std::asin(std::max(-1.0, std::min(1.0, centre.z / centre.norm())));
    frame.centreLon = std::atan2(centre.y, centre.x);
    // The side and near planes of the view, from the rows of projection × view; the far
    // plane lies at the horizon, which the test above covers.
    const Matrix4x4 clip = view.projection * view.view;
    const auto row = [&clip](int i) {
        return std::make_tuple(clip.data[i], clip.data[i + 4], clip.data[i + 8], clip.data[i + 12]);
    };
    const auto w = row(3);
    for (int i = 0; i < 3; ++i)
        for (double sign : {1.0, -1.0}) {
            if (i == 2 && sign < 0)
                continue;
            const auto r = row(i);
            frame.planes.push_back(Plane{
                Vector(std::get<0>(w) + sign * std::get<0>(r), std::get<1>(w) + sign * std::get<1>(r),
                       std::get<2>(w) + sign * std::get<2>(r)),
                std::get<3>(w) + sign * std::get<3>(r)});
        }

    std::vector<TileKey> pending = set.roots();
    std::vector<TileKey> children;
    while (!pending.empty()) {
        const TileKey key = pending.back();
        pending.pop_back();
        if (limits.noDetail && limits.noDetail(key))
            continue;
        ChosenTile seen;
        if (!see(frame, key, seen))
            continue;
        if (refine(key, seen, children)) {
            pending.insert(pending.end(), children.begin(), children.end());
        } else if (finerThanBase(key.z)) {
            tiles.push_back(seen);
        }
    }
    if (limits.bytesPerTile > 0 && tiles.size() * limits.bytesPerTile > limits.budgetBytes)
        coarsen(frame, tiles);
    std::sort(tiles.begin(), tiles.end(), [](const ChosenTile& a, const ChosenTile& b) {
        return std::tie(a.fromCentre, a.key) < std::tie(b.fromCentre, b.key);
    });
    return tiles;
}

void TileChooser::coarsen(const Frame& frame, std::vector<ChosenTile>& tiles) const {
    std::unordered_map<TileKey, ChosenTile, TileKeyHash> wanted;
    // For every ancestor of a wanted tile: how many wanted tiles lie below it, and how
    // many of those are its children.
    std::unordered_map<TileKey, int, TileKeyHash> below, children;
    const auto count = [&](const TileKey& key, int change) {
        const TileKey up = set.parent(key);
        if (up.z >= 0)
            children[up] += change;
        for (TileKey k = up; k.z >= 0; k = set.parent(k))
            below[k] += change;
    };
    // A tile may take the place of what is wanted below it only when that is its children
    // alone, so that no finer detail goes at once with a coarsening further out.
    const auto ripe = [&](const TileKey& key) {
        const auto b = below.find(key);
        return key.z >= 0 && b != below.end() && b->second > 0 && b->second == children[key];
    };
    // The parents whose nearest point lies farthest come first; at equal distance the finer.
    const auto nearer = [](const ChosenTile& a, const ChosenTile& b) {
        return std::make_tuple(a.distance, a.key.z, a.key) < std::make_tuple(b.distance, b.key.z, b.key);
    };
    std::priority_queue<ChosenTile, std::vector<ChosenTile>, decltype(nearer)> queue(nearer);
    const auto offer = [&](const TileKey& key) {
        ChosenTile seen;
        if (ripe(key) && see(frame, key, seen))
            queue.push(seen);
    };
    for (const ChosenTile& tile : tiles) {
        wanted[tile.key] = tile;
        count(tile.key, 1);
    }
    std::unordered_set<TileKey, TileKeyHash> offered;
    for (const ChosenTile& tile : tiles)
        if (offered.insert(set.parent(tile.key)).second)
            offer(set.parent(tile.key));
    while (wanted.size() * limits.bytesPerTile > limits.budgetBytes && !queue.empty()) {
        const ChosenTile parent = queue.top();
        queue.pop();
        if (!ripe(parent.key))
            continue;  // offered twice
        for (const TileKey& child : set.children(parent.key))
            if (wanted.erase(child))
                count(child, -1);
        // A parent no finer than the whole-world picture leaves the place to it.
        if (finerThanBase(parent.key.z)) {
            wanted[parent.key] = parent;
            count(parent.key, 1);
        }
        offer(set.parent(parent.key));
    }
    tiles.clear();
    for (const auto& entry : wanted)
        tiles.push_back(entry.second);
    // Nothing is left to coarsen (what is left is level 0) and it is still too much: the
    // farthest goes.
    std::sort(tiles.begin(), tiles.end(), nearer);
    while (!tiles.empty() && tiles.size() * limits.bytesPerTile > limits.budgetBytes)
        tiles.pop_back();
}

std::optional<TileKey> TileChooser::standIn(const TileKey& wanted,
                                            const std::function<bool(const TileKey&)>& ready) const {
    for (TileKey up = set.parent(wanted); up.z >= 0 && finerThanBase(up.z); up = set.parent(up))
        if (ready(up))
            return up;
    return std::nullopt;
}
