/*
 * Reads a plate carree tile pyramid from OGC-style JSON, or builds one by formula, then answers
 * geometric questions about it: which ground a tile covers, which texels of it show the world, and
 * which tiles lie above and below it. The path in is load, then parse, then readMatrix for each
 * level; the first rule broken ends it with a set that holds only a reason. The lookups afterwards
 * index the levels directly and divide by tile spans without checking, so they lean on what
 * parsing enforced and on keys whose level exists. Tiles may overhang the world, hence the
 * separate full and drawn boxes.
 */
#include "tiles/tilematrixset.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace {
using Json = nlohmann::json;

// Degrees: about a centimetre on the ground, far below any texel and far above the
// rounding of a decimal cell size times a tile count.
const double tolerance = 1e-7;
// A tile of one level may hold at most this many tiles of the next across each side, so
// that choosing tiles never meets an explosion of children.
const double maxLevelRatio = 16;

// Tells which of the two numbers in pointOfOrigin is the longitude; a crs that maps to Unknown is
// refused before any level is read.
enum class AxisOrder { LongitudeFirst, LatitudeFirst, Unknown };

std::string lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// OGC's CRS84 and EPSG:4326 in their usual spellings: "OGC:CRS84", "CRS84",
// "urn:ogc:def:crs:OGC:1.3:CRS84", "http://www.opengis.net/def/crs/OGC/1.3/CRS84",
// "EPSG:4326", "urn:ogc:def:crs:EPSG::4326", "http://www.opengis.net/def/crs/EPSG/0/4326".
AxisOrder axisOrderOf(const std::string& crs) {
    // The name is cut at every slash and colon, and empty pieces are dropped, so
    // "urn:ogc:def:crs:EPSG::4326" gives urn, ogc, def, crs, epsg, 4326. The slash appended to the
    // text flushes the last piece, which would otherwise be lost.
    std::vector<std::string> tokens;
    std::string token;
    for (char c : lower(crs) + "/") {
        if (c == '/' || c == ':') {
            if (!token.empty())
                tokens.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    if (tokens.empty())
        return AxisOrder::Unknown;
    const std::string& code = tokens.back();
    const auto names = [&](const char* authority) {
        return std::find(tokens.begin(), tokens.end(), authority) != tokens.end();
    };
    // The last piece decides, and its authority must appear somewhere among the pieces. Only CRS84
    // may stand alone: a bare "4326" is Unknown.
    if (code == "crs84" && (tokens.size() == 1 || names("ogc")))
        return AxisOrder::LongitudeFirst;
    if (code == "4326" && names("epsg"))
        return AxisOrder::LatitudeFirst;
    return AxisOrder::Unknown;
}

std::string number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// A whole number from lowest to highest in the member `name`, or a reason.
std::string readCount(const Json& matrix, const char* name, int lowest, int highest, int& out) {
    const auto it = matrix.find(name);
    if (it == matrix.end())
        return std::string("it has no ") + name;
    if (!it->is_number())
        return std::string("its ") + name + " is not a number";
    // Read as a double so that 256.0 passes as 256 and a huge number fails the range test instead
    // of overflowing the conversion to int, which happens only after that test.
    const double value = it->get<double>();
    if (!(value >= lowest && value <= highest) || value != std::floor(value))
        return std::string("its ") + name + " " + number(value) + " is not a whole number from " +
            std::to_string(lowest) + " to " + std::to_string(highest);
    out = int(value);
    return std::string();
}

// One element of "tileMatrices" into `m`, or a reason.
std::string readMatrix(const Json& matrix, AxisOrder order, TileMatrix& m) {
    if (!matrix.is_object())
        return "it is not an object";
    const auto cell = matrix.find("cellSize");
    if (cell == matrix.end() || !cell->is_number())
        return "it has no numeric cellSize";
    m.cellSize = cell->get<double>();
    if (!(m.cellSize > 0) || !std::isfinite(m.cellSize))
        return "its cellSize " + number(m.cellSize) + " is not a positive number";
    const auto corner = matrix.find("cornerOfOrigin");
    // A missing cornerOfOrigin is accepted as top left; one that is present must be exactly that
    // string, since rows are counted southwards from the origin everywhere below.
    if (corner != matrix.end() && !(corner->is_string() && corner->get<std::string>() == "topLeft"))
        return "its cornerOfOrigin is " + corner->dump() + ": only topLeft is supported";
    const auto origin = matrix.find("pointOfOrigin");
    if (origin == matrix.end() || !origin->is_array() || origin->size() != 2 ||
        !(*origin)[0].is_number() || !(*origin)[1].is_number())
        return "its pointOfOrigin is not two numbers";
    const double first = (*origin)[0].get<double>(), second = (*origin)[1].get<double>();
    // In latitude-first order [90, -180] gives longitude -180 and latitude 90, the same corner
    // that CRS84 writes as [-180, 90].
    m.originLongitude = order == AxisOrder::LongitudeFirst ? first : second;
    m.originLatitude = order == AxisOrder::LongitudeFirst ? second : first;
    if (!std::isfinite(m.originLongitude) || !std::isfinite(m.originLatitude))
        return "its pointOfOrigin is not finite";
    // These counts must be filled in before the span and extent checks that follow, which multiply
    // by them. The lower bound of 1, with the positive cell size, keeps the tile spans above zero,
    // and later lookups divide by those.
    const struct { const char* name; int highest; int* out; } counts[] = {
        {"tileWidth", TileMatrixSet::maxTileSide, &m.tileWidth},
        {"tileHeight", TileMatrixSet::maxTileSide, &m.tileHeight},
        {"matrixWidth", TileMatrixSet::maxMatrixSide, &m.matrixWidth},
        {"matrixHeight", TileMatrixSet::maxMatrixSide, &m.matrixHeight}};
    for (const auto& count : counts) {
        const std::string why = readCount(matrix, count.name, 1, count.highest, *count.out);
        if (!why.empty())
            return why;
    }
    if (m.tileSpanLongitude() > 360 + tolerance || m.tileSpanLatitude() > 360 + tolerance)
        return "its tiles are wider than the world";
    // Every level must hold the whole world, so that any point of it has its tile, and
    // may reach at most one world's width past it (as sets whose tiles overhang do).
    if (m.originLongitude > -180 + tolerance || m.originLatitude < 90 - tolerance)
        return "its origin (" + number(m.originLongitude) + " E, " + number(m.originLatitude) +
            " N) lies inside the world, which must start at its top-left corner (180 W, 90 N)";
    if (m.originLongitude < -540 || m.originLatitude > 270)
        return "its origin (" + number(m.originLongitude) + " E, " + number(m.originLatitude) +
            " N) lies more than a world away from the world's top-left corner";
    // The far edges follow from origin, count and span: with two columns and one row of 180 degree
    // tiles from (-180, 90), east is 180 and south is -90, an exact fit.
    const double east = m.originLongitude + m.matrixWidth * m.tileSpanLongitude();
    const double south = m.originLatitude - m.matrixHeight * m.tileSpanLatitude();
    if (east < 180 - tolerance || south > -90 + tolerance)
        return "it ends at " + number(east) + " E, " + number(south) +
            " N, short of the world's bottom-right corner (180 E, 90 S)";
    if (east > 540 || south < -270)
        return "it reaches to " + number(east) + " E, " + number(south) +
            " N, more than a world past the world's bottom-right corner";
    return std::string();
}
}  // namespace

// A set starts out refused; parse and worldCrs84Quad clear the reason as their last step, once the
// levels are complete.
TileMatrixSet::TileMatrixSet() : refusal("no tile matrix set") {}

// Starts from a fresh set, so levels already read before a failure are never handed out with the
// reason.
TileMatrixSet TileMatrixSet::refused(const std::string& reason) {
    TileMatrixSet set;
    set.refusal = reason;
    return set;
}

TileMatrixSet TileMatrixSet::parse(const std::string& json) {
    // Checked before parsing, so the work and memory spent on a document stay bounded.
    if (json.size() > std::size_t(maxFileBytes))
        return refused("it is larger than " + std::to_string(maxFileBytes) + " bytes");
    Json doc;
    try {
        doc = Json::parse(json);
    } catch (const Json::exception& e) {
        // A syntax error or a number too large for a double. The library's text starts
        // with its own tag, "[json.exception.parse_error.101] ".
        const std::string what = e.what();
        const std::size_t tag = what.find("] ");
        return refused("not JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2)));
    }
    if (!doc.is_object())
        return refused("not a JSON object");
    // The crs may be a plain string or an object with a string "uri"; any other form counts as
    // naming none.
    const auto crs = doc.find("crs");
    std::string crsText;
    if (crs != doc.end() && crs->is_string())
        crsText = crs->get<std::string>();
    else if (crs != doc.end() && crs->is_object() && crs->contains("uri") && (*crs)["uri"].is_string())
        crsText = (*crs)["uri"].get<std::string>();
    else
        return refused("it names no crs");
    const AxisOrder order = axisOrderOf(crsText);
    if (order == AxisOrder::Unknown)
        return refused("its crs \"" + crsText +
                       "\" is not plate carree in degrees (OGC CRS84 or EPSG:4326)");
    const auto matrices = doc.find("tileMatrices");
    if (matrices == doc.end() || !matrices->is_array() || matrices->empty())
        return refused("it has no tileMatrices");
    if (matrices->size() > std::size_t(maxLevels))
        return refused("it has " + std::to_string(matrices->size()) + " tile matrices, more than " +
                       std::to_string(maxLevels));

    TileMatrixSet set;
    const auto id = doc.find("id");
    if (id != doc.end() && id->is_string())
        set.identifier = id->get<std::string>();
    // The position in the array becomes the level z of a TileKey, so the matrices must come
    // coarsest first; the cell size check below refuses any other order, equal sizes included.
    for (std::size_t z = 0; z < matrices->size(); ++z) {
        const Json& matrix = (*matrices)[z];
        const std::string name = "tile matrix " + std::to_string(z);
        // Box and column arithmetic use one tile width for all rows of a level, which rows of
        // merged tiles would break.
        if (matrix.is_object() && matrix.contains("variableMatrixWidths"))
            return refused(name + " has variableMatrixWidths, which are not supported");
        TileMatrix m;
        const std::string why = readMatrix(matrix, order, m);
        if (!why.empty())
            return refused(name + ": " + why);
        if (!set.levels.empty()) {
            const TileMatrix& above = set.levels.back();
            if (!(m.cellSize < above.cellSize))
                return refused(name + ": its cellSize " + number(m.cellSize) +
                               " is not smaller than the one before, " + number(above.cellSize));
            // Bounds the loops in children(). Tiles of 180 degrees may be followed by tiles of
            // 11.25 (ratio 16) but not of 10 (ratio 18).
            if (above.tileSpanLongitude() > maxLevelRatio * m.tileSpanLongitude() ||
                above.tileSpanLatitude() > maxLevelRatio * m.tileSpanLatitude())
                return refused(name + ": its tiles are more than " + number(maxLevelRatio) +
                               " times smaller across than the ones before");
        }
        set.levels.push_back(m);
    }
    set.refusal.clear();
    return set;
}

TileMatrixSet TileMatrixSet::load(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return refused("cannot be read");
    std::string text;
    // One byte more than allowed is enough to tell an oversized file.
    text.resize(std::size_t(maxFileBytes) + 1);
    file.read(&text[0], std::streamsize(text.size()));
    // A file shorter than the buffer sets eof and fail, which is the normal case here, so only
    // bad() means a read error; gcount() then gives the real length.
    if (file.bad())
        return refused("cannot be read");
    text.resize(std::size_t(file.gcount()));
    return parse(text);
}

TileMatrixSet TileMatrixSet::worldCrs84Quad(int lastLevel) {
    TileMatrixSet set;
    set.identifier = "WorldCRS84Quad";
    // Level 23 has 2^24 columns, the most a level may have.
    lastLevel = std::max(0, std::min(lastLevel, maxLevels - 1));
    for (int z = 0; z <= lastLevel; ++z) {
        TileMatrix m;
        // Halving by a power of two is exact in binary: 0.703125, 0.3515625 and so on. With 256
        // texels a side, level 0 has tiles of 180 degrees, two across and one down.
        m.cellSize = std::ldexp(0.703125, -z);
        m.tileWidth = m.tileHeight = 256;
        m.matrixWidth = 2 << z;
        m.matrixHeight = 1 << z;
        set.levels.push_back(m);
    }
    set.refusal.clear();
    return set;
}

// The level is tested first because the row and column limits are looked up in levels[key.z].
bool TileMatrixSet::contains(const TileKey& key) const {
    return key.z >= 0 && key.z < levelCount() && key.row >= 0 &&
        key.row < levels[key.z].matrixHeight && key.col >= 0 && key.col < levels[key.z].matrixWidth;
}

// Gives the tile's full extent, the part of it inside the world, and the texture window of that
// part. The key's level must exist; it is not checked here.
TileBox TileMatrixSet::box(const TileKey& key) const {
    const TileMatrix& m = levels[key.z];
    TileBox b;
    b.tile.west = m.originLongitude + key.col * m.tileSpanLongitude();
    b.tile.east = b.tile.west + m.tileSpanLongitude();
    b.tile.north = m.originLatitude - key.row * m.tileSpanLatitude();
    b.tile.south = b.tile.north - m.tileSpanLatitude();
    b.drawn.west = std::max(b.tile.west, -180.0);
    b.drawn.east = std::min(b.tile.east, 180.0);
    b.drawn.south = std::max(b.tile.south, -90.0);
    b.drawn.north = std::min(b.tile.north, 90.0);
    // A tile wholly outside the world gives a negative difference, and one that only touches it,
    // up to rounding, gives nearly zero; both count as empty and keep the default window.
    b.empty = b.drawn.east - b.drawn.west < tolerance || b.drawn.north - b.drawn.south < tolerance;
    if (b.empty)
        b.drawn = GeoBox();
    else
        b.window = windowOf(key, b.drawn);
    return b;
}

// Expresses `part` as fractions of the full tile, s eastwards from its west edge and t northwards
// from its south edge. For a 288 degree tile with its corner at (-180, 90), the world's south edge
// lies at t0 = (-90 + 198) / 288 = 0.375 and t1 is 1. Nothing is clamped, so a part beyond the
// tile gives values outside 0 to 1.
TextureWindow TileMatrixSet::windowOf(const TileKey& key, const GeoBox& part) const {
    const TileMatrix& m = levels[key.z];
    const double west = m.originLongitude + key.col * m.tileSpanLongitude();
    const double north = m.originLatitude - key.row * m.tileSpanLatitude();
    const double south = north - m.tileSpanLatitude();
    TextureWindow w;
    w.s0 = (part.west - west) / m.tileSpanLongitude();
    w.s1 = (part.east - west) / m.tileSpanLongitude();
    w.t0 = (part.south - south) / m.tileSpanLatitude();
    w.t1 = (part.north - south) / m.tileSpanLatitude();
    return w;
}

// Level 0 tiles that show some of the world, row by row from the north; a refused set has none.
std::vector<TileKey> TileMatrixSet::roots() const {
    std::vector<TileKey> keys;
    if (!valid())
        return keys;
    for (int row = 0; row < levels[0].matrixHeight; ++row)
        for (int col = 0; col < levels[0].matrixWidth; ++col)
            if (!box(TileKey{0, row, col}).empty)
                keys.push_back(TileKey{0, row, col});
    return keys;
}

// A longitude on a shared edge belongs to the tile east of it. Clamping happens before the
// conversion to int, so values outside the level give its first or last column: with two 180
// degree columns, 180 E computes 2 and becomes 1.
int TileMatrixSet::columnAt(int z, double longitude) const {
    const TileMatrix& m = levels[z];
    const double col = std::floor((longitude - m.originLongitude) / m.tileSpanLongitude());
    return int(std::max(0.0, std::min(col, double(m.matrixWidth - 1))));
}

// Counts down from the north, so a latitude on a shared edge belongs to the row south of it;
// out-of-range values are clamped as in columnAt.
int TileMatrixSet::rowAt(int z, double latitude) const {
    const TileMatrix& m = levels[z];
    const double row = std::floor((m.originLatitude - latitude) / m.tileSpanLatitude());
    return int(std::max(0.0, std::min(row, double(m.matrixHeight - 1))));
}

// Finds the tile above by position instead of halving indices, so it works for any ratio between
// levels. The middle of the drawn part is used because an overhanging tile's own middle may lie
// outside the world. A level 0 key gives level -1, which contains() rejects.
TileKey TileMatrixSet::parent(const TileKey& key) const {
    if (key.z == 0)
        return TileKey{-1, 0, 0};
    const GeoBox drawn = box(key).drawn;
    return TileKey{key.z - 1, rowAt(key.z - 1, (drawn.south + drawn.north) / 2),
                   columnAt(key.z - 1, (drawn.west + drawn.east) / 2)};
}

std::vector<TileKey> TileMatrixSet::children(const TileKey& key) const {
    std::vector<TileKey> keys;
    if (key.z >= lastLevel())
        return keys;
    const GeoBox drawn = box(key).drawn;
    const int z = key.z + 1;
    // The tiles of the next level that overlap this one; a child is one whose middle lies here.
    const int firstCol = columnAt(z, drawn.west + tolerance);
    // The edges are pulled inwards by the tolerance so that a shared edge does not bring in a
    // neighbour: for a tile ending at 0 E above 90 degree tiles, 0 falls in column 2 but a hair
    // less in column 1.
    const int lastCol = columnAt(z, drawn.east - tolerance);
    const int firstRow = rowAt(z, drawn.north - tolerance);
    const int lastRow = rowAt(z, drawn.south + tolerance);
    for (int row = firstRow; row <= lastRow; ++row)
        for (int col = firstCol; col <= lastCol; ++col) {
            const TileKey child{z, row, col};
            // When levels do not nest evenly, a tile can overlap several above it. Asking parent()
            // settles it the same way from both directions, so each drawn tile is listed under one
            // parent only.
            if (!box(child).empty && parent(child) == key)
                keys.push_back(child);
        }
    return keys;
}
