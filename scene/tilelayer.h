#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "scene/layer.h"
#include "tiles/tilefetcher.h"
#include "tiles/tilekey.h"
#include "tiles/tilematrixset.h"
#include "tiles/tileurltemplate.h"

class ImageLayer;
class TileChooser;
class TileDiskCache;
class TileTextureCache;
class TileWorkers;
class VertexTable;
struct ChosenTile;
class Vector;

// The detail tiles of a pyramid drawn over the whole-world picture: each pass chooses the
// tiles that the camera wants (TileChooser), draws those whose textures are in with their
// own, the others with the texture of their nearest ready ancestor through the texture
// matrix, and leaves the rest to the whole-world picture beneath, so that the globe never
// shows a hole. Tiles are drawn only once the whole-world picture has been: never over a
// window with no globe. Each layer is depth-tested against itself alone, so the tiles do
// not fight with the picture's coarser mesh.
//
// Feeding, from the render pass: a wanted tile's patch is meshed at once; a tile on disk
// is decoded; one missing or stale there is fetched (the fetcher revalidates a stale one),
// most wanted first and the not-ready ancestors of the wanted tiles before them, so that
// stand-ins come quickly. A 404 means no deeper detail there for the run; a cached tile
// that does not decode is set aside and fetched again, once. The matrix set is the one
// given; else the source's tilematrixset.json, kept in the disk cache both under the
// source and under the template's own hash, so that an offline start finds it with no
// server (a set the server changes takes effect at the next start); else, when the server
// has none or does not answer, WorldCRS84Quad. A set the server sends that cannot be
// used is logged once and switches the tiles off for the run; nothing is ever shown on
// the window for the tiles.
//
// Threads: render(), stop() and releaseTextures() run on the GUI thread; initialize() and
// update() (the update thread's) do nothing. The fetcher's worker, the tile workers and
// the disk cache's housekeeping thread touch only their own objects; their wake-ups raise
// the world's flag and wake the GUI thread's idle loop, both safe from any thread.
// Owns its fetcher, disk cache, workers, texture cache and meshes. The frame calls stop()
// when the window closes and releaseTextures() with the context current before the
// canvas goes.
class TileLayer : public Layer {
public:
    struct Settings {
        std::string urlTemplate;
        // Used when valid; else the server's, the kept one or WorldCRS84Quad.
        TileMatrixSet matrixSet;
        std::string cacheDirectory;  // ends with "/"
        long long cacheBytes = 1LL << 30;
        std::size_t textureBudgetBytes = std::size_t(256) << 20;
        int month = 1;  // 1 to 12
        double radius = 0;
    };

    // `base` (not owned) is the whole-world picture's layer, drawn before this one.
    TileLayer(const wxString& name, Layer* parent, const Settings& settings,
              const ImageLayer* base);
    ~TileLayer() override;

    void initialize() override;
    // While the set is awaited from a server that does not answer: one pass a tick, which
    // then takes the built-in set.
    void update() override;
    void render(TamsaGLCanvas* canvas) override;

    // Aborts the transfers and the jobs under way and joins their threads; no pass draws
    // or feeds afterwards. Idempotent.
    void stop();
    // Deletes the tiles' OpenGL textures; context current.
    void releaseTextures();

    // Where a tile's own texture coordinates (those of its drawn part) fall in the texture
    // of the tile that stands in for it, s' = offsetS + scaleS s and t' = offsetT + scaleT t:
    // the texture matrix that draws the tile's patch with that texture.
    struct StandInMapping {
        double offsetS, offsetT, scaleS, scaleT;
    };
    static StandInMapping standInMapping(const TileMatrixSet& set, const TileKey& wanted,
                                         const TileKey& standIn);

    // The last pass chose tiles and drew every one of them with its own texture, with
    // nothing left to fetch or decode.
    bool settled() const { return lastSettled; }
    // Render passes that chose tiles so far, and what the fetcher has done: for a
    // benchmark or a status line.
    unsigned long long passes() const { return choosingPasses; }
    TileFetcher::Statistics fetchStatistics() const;
    // The disk cache's name of the source in use; empty before the matrix set is known.
    const std::string& source() const { return sourceName; }

private:
    // What the layer knows of one key.
    struct Tile {
        enum class Disk { Unknown, Missing, Fresh, Stale };
        Disk disk = Disk::Unknown;
        bool decoding = false;  // a job with its picture is queued or under way
        bool meshing = false;   // a job with its mesh is queued or under way
        bool redo = false;      // a new body came while the old one was decoded or held
        bool setAside = false;  // its cached file failed once and was set aside
        bool broken = false;    // given up for the run: the ancestor stands in
    };

    // The matrix set for the run, once known; false while it is still awaited or the
    // tiles are off.
    bool haveMatrixSet();
    void useMatrixSet(const TileMatrixSet& set);
    void takeMatrixSetDocument(const std::string& body);
    void switchOff(const std::string& reason);
    void takeFetched();
    void takeWorked();
    void draw(const std::vector<ChosenTile>& chosen, const Vector& origin);
    void feed(const std::vector<ChosenTile>& chosen);
    std::string tilePath(const TileKey& key) const;
    // The request for the server's matrix set.
    TileFetcher::Request documentRequest() const;
    // From any thread: one more pass.
    void askForPass();
    // The meshes beyond their bound, of tiles not wanted now.
    void trimMeshes(const std::unordered_set<TileKey, TileKeyHash>& wanted);

    const Settings settings;
    const ImageLayer* const base;  // not owned
    const TileUrlTemplate urlTemplate;
    std::unique_ptr<TileDiskCache> disk;
    std::unique_ptr<TileFetcher> fetcher;
    std::unique_ptr<TileWorkers> workers;
    std::unique_ptr<TileTextureCache> textures;
    std::unique_ptr<TileChooser> chooser;
    TileMatrixSet set;
    std::string sourceName;
    std::string keptSetBytes;      // the JSON kept from an earlier run; empty when none
    bool documentAsked = false;    // the server's matrix set is (or was) asked for
    bool documentPending = false;  // ... and has not come back yet
    // The same for the update thread, which asks for a pass while a silent server keeps
    // the set from coming.
    std::atomic<bool> awaitingDocument{false};
    bool off = false;
    bool stopped = false;
    bool loggedSetAside = false;
    bool lastSettled = false;
    unsigned long long choosingPasses = 0;
    std::unordered_map<TileKey, Tile, TileKeyHash> tiles;
    std::unordered_map<TileKey, std::unique_ptr<VertexTable>, TileKeyHash> meshes;
    std::unordered_set<TileKey, TileKeyHash> noDetail;  // 404s: nothing there or below
};
