#pragma once

#include <string>
#include <vector>

#include "tiles/tilekey.h"

// Where the tiles of a pyramid are fetched from: an http: or https: URL with the
// placeholders {month} (01 to 12), {z} (the level, 0 the coarsest), {row} and {col}, the
// last three also under their WMTS names {TileMatrix}, {TileRow} and {TileCol}. It is
// checked as the imagery URL is (no user name or password, which would reach the log; no
// space, control or non-ASCII character) and must name the level, row and column; a query
// is allowed (WMTS's key-value form), a fragment is not. A template that cannot be used
// says why in problem() and expands to nothing. A plain value; any thread.
class TileUrlTemplate {
public:
    explicit TileUrlTemplate(const std::string& text);

    // The tiles of the imagery server at imageryUrl (a valid imagery URL): its scheme,
    // host and port with /tiles/2004{month}/{z}/{row}/{col}.jpg.
    static std::string defaultFor(const std::string& imageryUrl);

    const std::string& text() const { return source; }
    // Why the template cannot be used; empty when it can.
    const std::string& problem() const { return refusal; }

    // The URL of one tile for a month from 1 to 12; empty for a refused template.
    std::string url(const TileKey& key, int month) const;
    // Where the source's tile matrix set lies: the template cut after the folder that
    // holds the first {z} or {TileMatrix} (before any query), with {month} filled in,
    // followed by "tilematrixset.json". Empty for a refused template, or one whose row or
    // column comes before its level.
    std::string matrixSetUrl(int month) const;
    // Sixteen lower-case hexadecimal digits naming the source in the disk cache: the
    // 64-bit FNV-1a hash of the template's text, a zero byte and the matrix set's id.
    // The same on every machine and every run; two sources never share a folder by chance.
    std::string sourceHash(const std::string& matrixSetId) const;

private:
    enum class Part { Text, Month, Level, Row, Column };
    struct Piece {
        Part part;
        std::string text;  // for Part::Text
    };
    // The pieces of text, or the reason they are refused.
    static std::string split(const std::string& text, std::vector<Piece>& pieces);
    static std::string authorityProblem(const std::string& text, std::size_t& pathStart);

    std::string source;
    std::string refusal;
    std::vector<Piece> pieces;
};
