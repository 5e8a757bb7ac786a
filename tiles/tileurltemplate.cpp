/*
 * Checks a tile URL template once, when it is built, and afterwards only expands it. The
 * constructor's checks run in order and the first refusal stands; text that passes is cut into
 * literal and placeholder pieces. url() joins those pieces with a tile's numbers, and
 * matrixSetUrl() runs it on just the pieces ahead of the level. A refused template keeps no
 * pieces, so url() gives an empty string without testing for refusal.
 */
#include "tiles/tileurltemplate.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace {
bool startsWithLower(const std::string& text, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// Empty text is not a number here, which lets a caller convert the result without meeting an empty
// string.
bool isDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Where the authority (host and port) starts: after "http://" or "https://"; 0 for any
// other scheme.
std::size_t authorityStart(const std::string& url) {
    if (startsWithLower(url, "http://"))
        return 7;
    if (startsWithLower(url, "https://"))
        return 8;
    return 0;
}
}  // namespace

TileUrlTemplate::TileUrlTemplate(const std::string& text) : source(text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            refusal = "it holds a space, a control character or a non-ASCII character";
            return;
        }
    std::size_t pathStart = 0;
    refusal = authorityProblem(text, pathStart);
    if (refusal.empty() && (pathStart == std::string::npos || text[pathStart] != '/'))
        refusal = "it has no path";
    if (refusal.empty() && text.find('#') != std::string::npos)
        refusal = "it has a fragment";
    if (refusal.empty())
        refusal = split(text, pieces);
    if (refusal.empty()) {
        // One flag for each Part, indexed by its enum value, so a new enumerator needs a larger
        // array. Month is not demanded: a template without it gives the same URL for every month.
        bool has[5] = {};
        for (const Piece& p : pieces)
            has[int(p.part)] = true;
        if (!has[int(Part::Level)])
            refusal = "it has no {z} (or {TileMatrix})";
        else if (!has[int(Part::Row)])
            refusal = "it has no {row} (or {TileRow})";
        else if (!has[int(Part::Column)])
            refusal = "it has no {col} (or {TileCol})";
    }
    // split() may have stored some pieces before it met the error, and url() would expand them.
    if (!refusal.empty())
        pieces.clear();
}

std::string TileUrlTemplate::authorityProblem(const std::string& text, std::size_t& pathStart) {
    const std::size_t rest = authorityStart(text);
    if (rest == 0)
        return "it is not an http: or https: URL";
    pathStart = text.find_first_of("/?#", rest);
    const std::string authority = text.substr(rest, pathStart == std::string::npos
                                                        ? std::string::npos : pathStart - rest);
    // The URL goes into the log, where a password must never be written.
    if (authority.find('@') != std::string::npos)
        return "it carries a user name or password";
    if (authority.find_first_of("{}") != std::string::npos)
        return "its server's name holds a placeholder";
    // A bracketed IPv6 host holds colons of its own.
    const bool bracketed = !authority.empty() && authority[0] == '[';
    // For "[::1]:8080" the bracket closes at 4, so the search for the port's colon starts at 5 and
    // the host is "[::1]".
    const std::size_t close = bracketed ? authority.find(']') : std::string::npos;
    const std::size_t colon = authority.find(':', close == std::string::npos ? 0 : close + 1);
    const std::string host = authority.substr(0, colon);
    if (host.empty() || host == "[]" || (bracketed && close == std::string::npos))
        return "it names no server";
    if (colon != std::string::npos) {
        // The order of these tests matters: isDigits() and the limit of five digits come before
        // std::stol, which would throw on empty or very long input. "host:" is refused, as is port
        // 70000.
        const std::string digits = authority.substr(colon + 1);
        if (!isDigits(digits) || digits.size() > 5 || std::stol(digits) < 1 ||
            std::stol(digits) > 65535)
            return "its port is not a number from 1 to 65535";
    }
    return std::string();
}

std::string TileUrlTemplate::split(const std::string& text, std::vector<Piece>& pieces) {
    std::string literal;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '}')
            return "it has a } that closes no placeholder";
        if (text[i] != '{') {
            literal += text[i];
            continue;
        }
        // Looks for either brace, so that a second { before the closing one, as in "{z{row}", is
        // refused rather than taken into the name.
        const std::size_t close = text.find_first_of("{}", i + 1);
        if (close == std::string::npos || text[close] == '{')
            return "it has a { that is not closed";
        static const struct { const char* name; Part part; } names[] = {
            {"month", Part::Month}, {"z", Part::Level}, {"TileMatrix", Part::Level},
            {"row", Part::Row}, {"TileRow", Part::Row}, {"col", Part::Column},
            {"TileCol", Part::Column},
        };
        const std::string name = text.substr(i + 1, close - i - 1);
        // Part::Text doubles as the mark of a name that is not in the table, since no placeholder
        // maps to it. Names are compared with their case, so {Z} is unknown.
        Part part = Part::Text;
        for (const auto& n : names)
            if (name == n.name)
                part = n.part;
        if (part == Part::Text)
            return "it has the unknown placeholder {" + name +
                "}; known are {month}, {z}, {row}, {col}, {TileMatrix}, {TileRow}, {TileCol}";
        // The literal gathered so far goes in ahead of its placeholder to keep the order of the
        // text; adjacent placeholders leave no empty piece between them.
        if (!literal.empty())
            pieces.push_back(Piece{Part::Text, literal});
        literal.clear();
        pieces.push_back(Piece{part, std::string()});
        // The loop's own step then moves past the closing brace.
        i = close;
    }
    if (!literal.empty())
        pieces.push_back(Piece{Part::Text, literal});
    return std::string();
}

std::string TileUrlTemplate::defaultFor(const std::string& imageryUrl) {
    const std::size_t rest = authorityStart(imageryUrl);
    // The search starts after the scheme, whose own slashes would otherwise end the server part.
    // With no path the result is npos and substr keeps the whole URL.
    const std::size_t pathStart = imageryUrl.find_first_of("/?#", rest);
    return imageryUrl.substr(0, pathStart) + "/tiles/2004{month}/{z}/{row}/{col}.jpg";
}

std::string TileUrlTemplate::url(const TileKey& key, int month) const {
    std::string out;
    char twoDigits[16];
    std::snprintf(twoDigits, sizeof twoDigits, "%02d", month);
    for (const Piece& p : pieces) {
        switch (p.part) {
        case Part::Text: out += p.text; break;
        case Part::Month: out += twoDigits; break;
        case Part::Level: out += std::to_string(key.z); break;
        case Part::Row: out += std::to_string(key.row); break;
        case Part::Column: out += std::to_string(key.col); break;
        }
    }
    return out;
}

std::string TileUrlTemplate::matrixSetUrl(int month) const {
    if (!refusal.empty())
        return std::string();
    std::vector<Piece> head;
    for (const Piece& p : pieces) {
        if (p.part == Part::Level)
            break;
        if (p.part == Part::Row || p.part == Part::Column)
            return std::string();
        head.push_back(p);
    }
    TileUrlTemplate prefix(*this);
    prefix.pieces = head;
    // The key's values do not matter, as head holds only text and month pieces.
    std::string folder = prefix.url(TileKey{}, month);
    folder = folder.substr(0, folder.find('?'));
    // The path starts with a slash after the server's name, so one is always found.
    return folder.substr(0, folder.rfind('/') + 1) + "tilematrixset.json";
}

std::string TileUrlTemplate::sourceHash(const std::string& matrixSetId) const {
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (char c : source)
        mix(static_cast<unsigned char>(c));
    // The zero byte marks where the text ends, so that "ab" with "c" and "a" with "bc" feed
    // different bytes to the hash. Changing anything here renames the cache folders of existing
    // sources.
    mix(0);
    for (char c : matrixSetId)
        mix(static_cast<unsigned char>(c));
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}
