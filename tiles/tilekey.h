#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <tuple>

// One tile of a tile matrix set: its level (the tile matrix's index in the set, 0 the
// coarsest) and its row and column, row 0 the northernmost, column 0 the westernmost.
// A plain value; any thread.
struct TileKey {
    int z = 0;
    int row = 0;
    int col = 0;

    bool operator==(const TileKey& o) const { return z == o.z && row == o.row && col == o.col; }
    bool operator!=(const TileKey& o) const { return !(*this == o); }
    bool operator<(const TileKey& o) const
    {
        return std::tie(z, row, col) < std::tie(o.z, o.row, o.col);
    }
    // The key one level up that covers this one in a set that doubles both counts at
    // each level.
    TileKey parent() const { return TileKey{z - 1, row / 2, col / 2}; }
};

struct TileKeyHash {
    std::size_t operator()(const TileKey& k) const
    {
        const std::uint64_t v = (std::uint64_t(std::uint8_t(k.z)) << 56)
            ^ (std::uint64_t(std::uint32_t(k.row)) << 28) ^ std::uint64_t(std::uint32_t(k.col));
        return std::hash<std::uint64_t>()(v);
    }
};
