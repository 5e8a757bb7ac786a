/*
 * Holds decoded tile textures, sends them to OpenGL a few at a time and evicts old ones to keep to
 * a byte budget. add() queues a texture, upload() works through the queue in order once a pass,
 * and find() gives out only uploaded ones. An entry not yet uploaded is also in the waiting queue,
 * and bytes counts uploaded entries alone. upload() must come before the pass's drawn() calls,
 * because it advances the count they record.
 */
#include "scene/tiletexturecache.h"

#include <algorithm>
#include <chrono>

#include <wx/debug.h>

#include "scene/texture.h"

TileTextureCache::TileTextureCache(size_t budgetBytes, double uploadMs)
    : budgetBytes(budgetBytes), uploadMs(uploadMs) {}

TileTextureCache::~TileTextureCache() {
    for (auto& entry : entries)
        delete entry.second.texture;
}

// Takes ownership and replaces an older texture of the key; find() then returns null for it until
// upload() gets there.
void TileTextureCache::add(const TileKey& key, Texture* texture) {
    wxASSERT_MSG(texture && !texture->loadFailed && !texture->isLoaded(),
                 "add a decoded tile that is not uploaded yet; a failed one has nothing to draw");
    remove(key);
    entries.emplace(key, Entry{texture, texture->textureBytes(), 0, false});
    waiting.push_back(key);
}

Texture* TileTextureCache::find(const TileKey& key) const {
    const auto entry = entries.find(key);
    return entry != entries.end() && entry->second.uploaded ? entry->second.texture : nullptr;
}

void TileTextureCache::drawn(const TileKey& key) {
    const auto entry = entries.find(key);
    if (entry != entries.end() && entry->second.uploaded)
        entry->second.lastDrawn = pass;
}

bool TileTextureCache::upload() {
    ++pass;
    starved = false;
    const auto start = std::chrono::steady_clock::now();
    bool any = false;
    while (!waiting.empty()) {
        // At least one texture is tried in each pass, however slow. With a limit of 4 ms and 3 ms
        // each, two go up: the test lets the second start at 3 ms and stops at 6.
        if (any && std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             start).count() >= uploadMs)
            break;
        const TileKey key = waiting.front();
        const auto entry = entries.find(key);
        // The iterator stays valid through evictions, since victim() skips textures that are not
        // uploaded.
        if (!makeRoom(key, entry->second.bytes)) {
            starved = true;
            break;
        }
        waiting.pop_front();
        any = true;
        if (entry->second.texture->getId() == 0) {
            dropped.push_back(key);
            erase(entry);
            continue;
        }
        entry->second.uploaded = true;
        entry->second.lastDrawn = pass;
        bytes += entry->second.bytes;
    }
    return !waiting.empty();
}

// When nothing more can go, tiles of levels below keptLevels may exceed the budget; others have to
// wait.
bool TileTextureCache::makeRoom(const TileKey& key, size_t need) {
    while (bytes + need > budgetBytes) {
        const auto out = victim();
        if (out == entries.end())
            return key.z < keptLevels;
        dropped.push_back(out->first);
        erase(out);
    }
    return true;
}

std::unordered_map<TileKey, TileTextureCache::Entry, TileKeyHash>::iterator
TileTextureCache::victim() {
    auto best = entries.end();
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        const Entry& e = entry->second;
        // Drawn in the pass before, or uploaded in this one: in view now.
        if (!e.uploaded || entry->first.z < keptLevels || e.lastDrawn + 1 >= pass)
            continue;
        // The longest unseen goes first, then the deeper level, then the smaller key, so ties do
        // not depend on hash order.
        if (best == entries.end() || e.lastDrawn < best->second.lastDrawn ||
            (e.lastDrawn == best->second.lastDrawn &&
             (entry->first.z > best->first.z ||
              (entry->first.z == best->first.z && entry->first < best->first))))
            best = entry;
    }
    return best;
}

void TileTextureCache::erase(std::unordered_map<TileKey, Entry, TileKeyHash>::iterator entry) {
    if (entry->second.uploaded) {
        entry->second.texture->unLoad();
        bytes -= entry->second.bytes;
    }
    delete entry->second.texture;
    entries.erase(entry);
}

void TileTextureCache::remove(const TileKey& key) {
    const auto entry = entries.find(key);
    if (entry == entries.end())
        return;
    // The key leaves the queue too, or upload() would look up an entry that is gone.
    if (!entry->second.uploaded)
        waiting.erase(std::find(waiting.begin(), waiting.end(), key));
    erase(entry);
}

void TileTextureCache::clear() {
    while (!entries.empty())
        erase(entries.begin());
    waiting.clear();
}

std::vector<TileKey> TileTextureCache::takeDropped() {
    std::vector<TileKey> taken;
    taken.swap(dropped);
    return taken;
}
