#pragma once

#include <cstddef>
#include <deque>
#include <unordered_map>
#include <vector>

#include "tiles/tilekey.h"

class Texture;

// The tiles' textures in OpenGL, bounded by their bytes (every level counted): decoded
// tiles wait here in the order they came, and each pass uploads as many as its time budget
// allows (at least one), so that a burst of arrivals never stalls a frame. Room is made by
// evicting the tile drawn least recently (the deeper first among equals), never one of
// levels 0 and 1, which always stay, and never one drawn in the pass before or uploaded in
// this one: when only such tiles are left, the next tile waits and full() tells the layer
// that what it wants does not fit.
// Owns its textures. GUI thread only; upload(), remove() and clear() need the context
// current. The destructor deletes no OpenGL name (they go with the context): clear() first
// when the cache goes before the context.
class TileTextureCache {
public:
    static const size_t defaultBudgetBytes = size_t(256) << 20;
    static constexpr double defaultUploadMs = 4;
    static const int keptLevels = 2;  // levels 0 and 1: the globe's cover, whatever the budget

    explicit TileTextureCache(size_t budgetBytes = defaultBudgetBytes,
                              double uploadMs = defaultUploadMs);
    ~TileTextureCache();

    TileTextureCache(const TileTextureCache&) = delete;
    TileTextureCache& operator=(const TileTextureCache&) = delete;

    // Takes a decoded tile (with its chain; owned from now on) to upload in a later pass. A
    // texture held for the key already, uploaded or waiting, is replaced.
    void add(const TileKey& key, Texture* texture);
    // The key's uploaded texture; null when it is not here or still waits.
    Texture* find(const TileKey& key) const;
    // Uploaded or waiting.
    bool holds(const TileKey& key) const { return entries.count(key) != 0; }
    // The pass has drawn the key's texture (for a tile of its own or one it stands in for).
    void drawn(const TileKey& key);
    // Once per pass, before the pass draws: starts the pass and uploads waiting tiles until
    // the time budget is spent. True while tiles still wait.
    bool upload();
    void remove(const TileKey& key);
    void clear();
    // The keys let go since the last call: evicted for room, or refused at their upload.
    std::vector<TileKey> takeDropped();

    size_t uploadedBytes() const { return bytes; }
    size_t waitingCount() const { return waiting.size(); }
    // The last upload() left a tile waiting because nothing could be evicted for it.
    bool full() const { return starved; }

    const size_t budgetBytes;
    const double uploadMs;

private:
    struct Entry {
        Texture* texture;              // owned
        size_t bytes;
        unsigned long long lastDrawn;  // the pass that last drew it, or uploaded it
        bool uploaded;
    };
    // Evicts until `need` more bytes fit; false when they do not and the key may not go over.
    bool makeRoom(const TileKey& key, size_t need);
    // The evictable entry drawn least recently; entries.end() when there is none.
    std::unordered_map<TileKey, Entry, TileKeyHash>::iterator victim();
    // Deletes the entry's texture (and its name when uploaded) and forgets it.
    void erase(std::unordered_map<TileKey, Entry, TileKeyHash>::iterator entry);

    std::unordered_map<TileKey, Entry, TileKeyHash> entries;
    std::deque<TileKey> waiting;  // in the order they came
    std::vector<TileKey> dropped;
    size_t bytes = 0;             // of the uploaded textures
    unsigned long long pass = 0;
    bool starved = false;
};
