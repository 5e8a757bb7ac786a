/*
 * Draws map tiles over a globe and keeps their pictures and meshes coming, driven by render(). A
 * pass takes the fetcher's results, settles the matrix set, takes the workers' results, uploads
 * textures, chooses tiles for the camera, draws what is ready and then feeds the fetcher and the
 * workers. The per-key states in tiles tie these steps together: results change a state, and
 * feeding reads it to pick between meshing, decoding and fetching. Background threads only ask for
 * another pass, so the maps need no lock. No tile path can be formed before the matrix set is
 * known.
 */
#include "scene/tilelayer.h"

#include <algorithm>
#include <optional>

#include <GL/gl.h>
#include <wx/app.h>
#include <wx/log.h>

#include "download/logtext.h"
#include "scene/drawingcontext.h"
#include "scene/imagelayer.h"
#include "scene/texture.h"
#include "scene/tilepatch.h"
#include "scene/tiletexturecache.h"
#include "scene/tileworkers.h"
#include "scene/vertextable.h"
#include "tiles/tilechooser.h"
#include "tiles/tilediskcache.h"
#include "tiles/tilefetcher.h"
#include "view/camera.h"
#include "view/tamsaglcanvas.h"

namespace {
const double degree = 3.141592653589793 / 180;
// Meshes of about 12 KB each: past this many, those of tiles not wanted now go.
const std::size_t meshBound = 1024;
// What the layer remembers of keys: past this many, the idle ones are forgotten.
const std::size_t tileBound = 8192;
}  // namespace

// Creates the disk cache first, since the fetcher is given it and an earlier run's matrix set is
// read from it. chooser stays null until useMatrixSet(), which needs the base picture's width.
TileLayer::TileLayer(const wxString& name, Layer* parent, const Settings& settings,
                     const ImageLayer* base)
    : Layer(name, parent->position, parent->orientation, parent), settings(settings),
      base(base), urlTemplate(settings.urlTemplate),
      disk(new TileDiskCache(settings.cacheDirectory, settings.cacheBytes)) {
    // A refused template leaves fetcher, workers and textures null: off makes render() return
    // before using them, and stop(), update() and releaseTextures() test the pointers.
    if (!urlTemplate.problem().empty()) {
        off = true;  // the command line checked it already
        return;
    }
    TileFetcher::Settings fetching;
    fetching.wake = [this] { askForPass(); };
    fetcher.reset(new TileFetcher(disk.get(), fetching));
    workers.reset(new TileWorkers([this] { askForPass(); }));
    textures.reset(new TileTextureCache(settings.textureBudgetBytes));
    if (settings.matrixSet.valid())
        set = settings.matrixSet;
    else if (disk->loadMatrixSet(urlTemplate.sourceHash(""), keptSetBytes))
        set = TileMatrixSet::parse(keptSetBytes);  // refused when damaged: asked again
    if (set.valid())
        sourceName = urlTemplate.sourceHash(set.id());
}

TileLayer::~TileLayer() {
    stop();
    // The fetcher refers to the disk cache, the chooser to nothing of ours.
    fetcher.reset();
    workers.reset();
}

void TileLayer::initialize() {}

// A host that is down may bring no result and so no wake-up; this asks for the pass in which
// haveMatrixSet() gives up waiting. The acquire load pairs with the release stores made during
// render().
void TileLayer::update() {
    if (awaitingDocument.load(std::memory_order_acquire) && fetcher && fetcher->hostsDown() > 0)
        flagUpdatedLayers();
}

void TileLayer::stop() {
    stopped = true;
    if (fetcher)
        fetcher->stop();
    if (workers)
        workers->stop();
}

void TileLayer::releaseTextures() {
    stopped = true;
    if (textures)
        textures->clear();
}

TileFetcher::Statistics TileLayer::fetchStatistics() const {
    return fetcher ? fetcher->statistics() : TileFetcher::Statistics();
}

// Called from background threads as well as from render(). The flag goes up before the idle loop
// is woken, or the loop could find nothing to do and sleep again.
void TileLayer::askForPass() {
    flagUpdatedLayers();
    wxWakeUpIdle();
}

TileFetcher::Request TileLayer::documentRequest() const {
    TileFetcher::Request request;
    request.kind = TileFetcher::Kind::Document;
    request.url = urlTemplate.matrixSetUrl(settings.month);
    return request;
}

std::string TileLayer::tilePath(const TileKey& key) const {
    return disk->tilePath(sourceName, settings.month, key);
}

void TileLayer::switchOff(const std::string& reason) {
    off = true;
    wxLogError("%s", LogText::escaped(wxString::FromUTF8("Detail tiles are off for this run: " +
                                                          reason)));
    fetcher->want({});
}

// Fixes the set, the source name and the chooser together. haveMatrixSet() calls it only while
// chooser is null, so tiles of two sources do not mix in one run.
void TileLayer::useMatrixSet(const TileMatrixSet& chosenSet) {
    set = chosenSet;
    sourceName = urlTemplate.sourceHash(set.id());
    TileChooser::Settings choosing;
    // The picture is drawn by now, so its width is known.
    const int baseWidth = base->texture ? base->texture->width : 0;
    // A picture 8192 texels wide gives 360 / 8192, about 0.044 degrees a texel; with no width
    // known the chooser's default stands.
    if (baseWidth > 0)
        choosing.baseTexelDegrees = 360.0 / baseWidth;
    choosing.budgetBytes = settings.textureBudgetBytes;
    // The deepest level's size stands for the whole pyramid: 512 x 512 texels count as 1 MiB, so a
    // budget of 256 MiB holds 256 tiles.
    const TileMatrix& deepest = set.level(set.lastLevel());
    // Three bytes a texel and a third more for the chain, as a JPEG tile takes it.
    choosing.bytesPerTile =
        std::uint64_t(deepest.tileWidth) * std::uint64_t(deepest.tileHeight) * 4;
    // Reads noDetail at each call, so a 404 taken earlier in a pass already counts in that pass's
    // choice.
    choosing.noDetail = [this](const TileKey& key) { return noDetail.count(key) != 0; };
    chooser.reset(new TileChooser(set, choosing));
}

// A refused answer switches the tiles off only when no other set is at hand. A good one is stored
// if its bytes differ from those kept, but becomes the set of this run only when none was valid.
void TileLayer::takeMatrixSetDocument(const std::string& body) {
    const std::string url = urlTemplate.matrixSetUrl(settings.month);
    const TileMatrixSet served = TileMatrixSet::parse(body);
    if (!served.valid()) {
        if (set.valid()) {
            wxLogWarning("%s", LogText::escaped(wxString::FromUTF8(
                                   "The tile matrix set at " + url + " was refused (" +
                                   served.problem() + "); the one kept from before is used")));
            return;
        }
        switchOff("the tile matrix set at " + url + " was refused: " + served.problem());
        return;
    }
    if (body == keptSetBytes)
        return;
    // Kept under its source for the tiles, and under the template's own hash, where an
    // offline start looks for it before it knows the set's id.
    std::string failure;
    const std::string source = urlTemplate.sourceHash(served.id());
    if (!disk->storeMatrixSet(source, body, &failure) ||
        !disk->storeMatrixSet(urlTemplate.sourceHash(""), body, &failure))
        wxLogWarning("%s", LogText::escaped(wxString::FromUTF8(
                               "Could not keep the tile matrix set: " + failure)));
    keptSetBytes = body;
    // A set that changed on the server takes over at the next start: the tiles of this
    // run stay as they are.
    if (!set.valid())
        set = served;
}

// Resolves the set over several passes: the first call asks for the document, and later ones
// return false until takeFetched() clears documentPending or a host is down. A kept set is used
// without waiting, while its document request stays pending.
bool TileLayer::haveMatrixSet() {
    if (chooser)
        return true;
    const bool given = settings.matrixSet.valid();
    if (!given && !documentAsked) {
        documentAsked = true;
        documentPending = !urlTemplate.matrixSetUrl(settings.month).empty();
        if (documentPending)
            fetcher->want({documentRequest()});
    }
    awaitingDocument.store(documentPending && !set.valid(), std::memory_order_release);
    if (documentPending && !set.valid()) {
        // A server that does not answer, at a start that kept no set: the built-in one,
        // whose tiles an earlier run may have cached.
        if (fetcher->hostsDown() == 0)
            return false;
        documentPending = false;
        awaitingDocument.store(false, std::memory_order_release);
        fetcher->want({});
    }
    // takeFetched() may have switched the tiles off in this same pass, after render() tested the
    // flag.
    if (off)
        return false;
    useMatrixSet(set.valid() ? set : TileMatrixSet::worldCrs84Quad());
    return true;
}

void TileLayer::takeFetched() {
    for (TileFetcher::Result& result : fetcher->takeResults()) {
        if (result.kind == TileFetcher::Kind::Document) {
            documentPending = false;
            awaitingDocument.store(false, std::memory_order_release);
            if (result.outcome == TileFetcher::Outcome::Fetched)
                takeMatrixSetDocument(result.body);
            else if (result.outcome == TileFetcher::Outcome::Refused && !set.valid())
                switchOff("the tile matrix set at " + result.url +
                          " could not be fetched: " + result.reason);
            // NotFound: the server keeps no set, so the built-in one is its shape.
            continue;
        }
        // A tile of this run's source: documents come before the first tile is asked for.
        Tile& tile = tiles[result.key];
        switch (result.outcome) {
        case TileFetcher::Outcome::Fetched:
            // Worked out before disk is overwritten. A stale tile whose old picture is held gets
            // redo, so feed() decodes the new body over it; a missing tile with nothing held needs
            // none, as it is decoded anyway.
            tile.redo = tile.disk != Tile::Disk::Unknown &&
                        (tile.decoding || textures->holds(result.key));
            tile.disk = Tile::Disk::Fresh;
            tile.broken = false;
            break;
        case TileFetcher::Outcome::NotModified:
            tile.disk = Tile::Disk::Fresh;
            break;
        case TileFetcher::Outcome::NotFound:
            // Kept apart from tiles, whose entries trimMeshes() may erase, so that a 404 is
            // remembered and not asked for again.
            noDetail.insert(result.key);
            tile.disk = Tile::Disk::Missing;
            break;
        case TileFetcher::Outcome::Refused:
            break;  // logged by the fetcher, held back by it for a while
        }
    }
}

// Clears the decoding and meshing flags of finished work. A flag left set would keep feed() from
// ever submitting that work for the key again.
void TileLayer::takeWorked() {
    for (TileWorkers::Result& result : workers->take()) {
        Tile& tile = tiles[result.key];
        const bool meshed = result.mesh != nullptr;
        if (meshed) {
            tile.meshing = false;
            meshes[result.key] = std::move(result.mesh);
        }
        // A result with only a mesh leaves decoding as it is, since a picture may still be due.
        // One with neither means that the picture failed.
        if (!result.texture) {
            if (!meshed) {
                tile.decoding = false;  // no memory for its picture
                tile.broken = true;
            }
            continue;
        }
        tile.decoding = false;
        Texture* texture = result.texture.release();
        if (!texture->loadFailed) {
            textures->add(result.key, texture);
            continue;
        }
        const bool cancelled = texture->cancelled;
        const wxString reason = texture->failureReason;
        delete texture;
        // A cancelled decode says nothing about the file: disk is unchanged and decoding is
        // cleared, so feed() submits it again if it is still wanted.
        if (cancelled)
            continue;
        // Damaged on disk: fetched once more through the fetcher's own check.
        const std::string path = tilePath(result.key);
        // After the first failure the state Missing makes feed() request the tile again. A second
        // failure, or a file that cannot be set aside, ends in broken, which stops a bad file from
        // going round between decoding and fetching.
        if (!tile.setAside && disk->setAside(path)) {
            tile.setAside = true;
            tile.disk = Tile::Disk::Missing;
            if (!loggedSetAside) {
                loggedSetAside = true;
                wxLogWarning("%s", LogText::escaped("A cached tile could not be used (" +
                                                    reason + ") and is fetched again: " +
                                                    wxString::FromUTF8(path)));
            }
        } else {
            tile.broken = true;
        }
    }
}

// The order matters: takeFetched() runs before haveMatrixSet(), which may be waiting for that very
// result, and upload() before draw(), so that new textures show at once and the cache's pass count
// has advanced when draw() marks textures as used.
void TileLayer::render(TamsaGLCanvas* canvas) {
    if (off || stopped || !base || !base->drawn())
        return;
    takeFetched();
    if (!haveMatrixSet())
        return;
    takeWorked();
    const bool waiting = textures->upload();
    for (const TileKey& key : textures->takeDropped()) {
        auto tile = tiles.find(key);
        if (tile != tiles.end())
            tile->second.redo = false;
    }

    const Camera& camera = *canvas->camera;
    TileView view;
    view.eye = camera.position - camera.origin;
    view.view = camera.view;
    view.projection = camera.projection;
    view.viewportWidth = camera.viewport.width;
    view.viewportHeight = camera.viewport.height;
    view.globeRadius = settings.radius;
    const std::vector<ChosenTile> chosen = chooser->choose(view);

    draw(chosen, camera.origin);
    feed(chosen);
    if (waiting)
        askForPass();
}

// Solves there = offset + scale x here at both ends of the window. For an eastern child drawn
// whole, here runs from 0 to 1 and there from 0.5 to 1, so scaleS and offsetS are both 0.5. The
// drawn part must have some width and height, as its window is the divisor.
TileLayer::StandInMapping TileLayer::standInMapping(const TileMatrixSet& set,
                                                    const TileKey& wanted,
                                                    const TileKey& standIn) {
    // The same part of the globe, the wanted tile's drawn part, in both textures; linear
    // in s and t, since both are plate carree.
    const TileBox box = set.box(wanted);
    const TextureWindow there = set.windowOf(standIn, box.drawn);
    const TextureWindow& here = box.window;
    const double scaleS = (there.s1 - there.s0) / (here.s1 - here.s0);
    const double scaleT = (there.t1 - there.t0) / (here.t1 - here.t0);
    return StandInMapping{there.s0 - here.s0 * scaleS, there.t0 - here.t0 * scaleT, scaleS,
                          scaleT};
}

void TileLayer::draw(const std::vector<ChosenTile>& chosen, const Vector& origin) {
    if (chosen.empty())
        return;
    DrawingContext::check("TileLayer::render");
    glEnable(GL_DEPTH_TEST);
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_LIGHTING);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(-float(origin.x), -float(origin.y), -float(origin.z));
    const auto ready = [this](const TileKey& key) { return textures->find(key) != nullptr; };
    for (const ChosenTile& wanted : chosen) {
        auto mesh = meshes.find(wanted.key);
        if (mesh == meshes.end())
            continue;
        VertexTable* table = mesh->second.get();
        if (Texture* own = textures->find(wanted.key)) {
            table->texture = own;
            table->draw(true, false);
            textures->drawn(wanted.key);
            // The cache owns the texture and may delete it in a later pass, so the mesh keeps no
            // pointer to it.
            table->texture = nullptr;
            continue;
        }
        const std::optional<TileKey> standIn = chooser->standIn(wanted.key, ready);
        if (!standIn)
            continue;  // the whole-world picture shows beneath
        const StandInMapping m = standInMapping(set, wanted.key, *standIn);
        glMatrixMode(GL_TEXTURE);
        // OpenGL applies the later call first: coordinates are scaled, then moved, as
        // StandInMapping defines. The matrix is reset after the draw, or the next tile's own
        // texture would be shifted as well.
        glLoadIdentity();
        glTranslated(m.offsetS, m.offsetT, 0);
        glScaled(m.scaleS, m.scaleT, 1);
        glMatrixMode(GL_MODELVIEW);
        table->texture = textures->find(*standIn);
        table->draw(true, false);
        table->texture = nullptr;
        // Marks the ancestor as in use, so that the cache does not evict it while it is on show.
        textures->drawn(*standIn);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
    }
    glPopMatrix();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
}

void TileLayer::feed(const std::vector<ChosenTile>& chosen) {
    // The wanted keys in order: each chosen tile after its ancestors that are finer than
    // the whole-world picture and not in yet, coarsest first.
    std::vector<TileKey> order;
    std::unordered_set<TileKey, TileKeyHash> wanted;
    std::unordered_set<TileKey, TileKeyHash> chosenKeys;
    std::vector<TileKey> chain;
    for (const ChosenTile& c : chosen) {
        chosenKeys.insert(c.key);
        chain.clear();
        // The climb ends at the first ancestor already held, which can stand in. For a chosen tile
        // of level 7 with level 4 held and 5 and 6 not, the order becomes 5, 6, 7.
        for (TileKey k = set.parent(c.key); k.z >= 0 && chooser->finerThanBase(k.z);
             k = set.parent(k)) {
            if (textures->holds(k))
                break;
            chain.push_back(k);
        }
        for (auto k = chain.rbegin(); k != chain.rend(); ++k)
            if (wanted.insert(*k).second)
                order.push_back(*k);
        if (wanted.insert(c.key).second)
            order.push_back(c.key);
    }

    // Jobs for tiles no longer wanted go before they start.
    std::vector<TileKey> dropped;
    // The flags of dropped keys are cleared below; otherwise their work would count as under way
    // and not be submitted when they are wanted again.
    workers->dropQueued([&](const TileKey& key) {
        if (wanted.count(key))
            return false;
        dropped.push_back(key);
        return true;
    });
    for (const TileKey& key : dropped) {
        Tile& tile = tiles[key];
        tile.decoding = tile.meshing = false;
    }

    std::vector<TileFetcher::Request> requests;
    // The fetcher gets a whole new list each pass, so a document still pending has to be in it,
    // ahead of the tiles.
    if (documentPending)
        requests.push_back(documentRequest());
    bool settledNow = !chosen.empty();
    for (const TileKey& key : order) {
        Tile& tile = tiles[key];
        const bool isChosen = chosenKeys.count(key) != 0;
        if (isChosen && !(meshes.count(key) && textures->find(key)))
            settledNow = false;
        TileWorkers::Job job;
        job.key = key;
        if (isChosen && !tile.meshing && !meshes.count(key)) {
            const TileBox box = set.box(key);
            job.mesh = true;
            job.box = TilePatch::Box{box.drawn.south * degree, box.drawn.north * degree,
                                     box.drawn.west * degree, box.drawn.east * degree};
            job.window =
                TilePatch::Window{box.window.s0, box.window.t0, box.window.s1, box.window.t1};
            job.radius = settings.radius;
            tile.meshing = true;
        }
        // A broken tile is neither decoded nor requested, but still needs its mesh, on which the
        // ancestor's texture is drawn.
        if (tile.broken) {
            if (job.mesh)
                workers->submit(job);
            continue;
        }
        const std::string path = tilePath(key);
        const bool held = textures->holds(key);
        if (!held && !tile.decoding && tile.disk == Tile::Disk::Unknown) {
            const TileDiskCache::Entry entry = disk->find(path);
            tile.disk = entry.state == TileDiskCache::State::Missing ? Tile::Disk::Missing
                        : entry.state == TileDiskCache::State::Fresh ? Tile::Disk::Fresh
                                                                     : Tile::Disk::Stale;
        }
        const bool onDisk = tile.disk == Tile::Disk::Fresh || tile.disk == Tile::Disk::Stale;
        // A stale file is decoded too, so that its old picture shows while the fetcher checks it.
        // A held tile is decoded again only when redo says that a new body came.
        if (onDisk && !tile.decoding && (!held || tile.redo)) {
            const TileMatrix& matrix = set.level(key.z);
            job.picture = wxString::FromUTF8(path);
            job.tileWidth = matrix.tileWidth;
            job.tileHeight = matrix.tileHeight;
            tile.decoding = true;
            tile.redo = false;
        }
        if (job.mesh || !job.picture.empty())
            workers->submit(job);
        if (tile.decoding || tile.meshing)
            settledNow = false;
        if ((tile.disk == Tile::Disk::Missing || tile.disk == Tile::Disk::Stale) &&
            !noDetail.count(key)) {
            TileFetcher::Request request;
            request.key = key;
            request.url = urlTemplate.url(key, settings.month);
            request.path = path;
            const TileMatrix& matrix = set.level(key.z);
            request.tileWidth = matrix.tileWidth;
            request.tileHeight = matrix.tileHeight;
            requests.push_back(request);
            // Only a missing tile counts against settling here; a stale one already has a picture
            // to show.
            if (tile.disk == Tile::Disk::Missing)
                settledNow = false;
        }
    }
    fetcher->want(std::move(requests));
    lastSettled = settledNow;
    ++choosingPasses;
    trimMeshes(wanted);
}

// Once a bound is passed all idle entries go, not just the excess: of 1100 meshes with 300 wanted,
// those 300 remain.
void TileLayer::trimMeshes(const std::unordered_set<TileKey, TileKeyHash>& wanted) {
    if (meshes.size() > meshBound) {
        for (auto m = meshes.begin(); m != meshes.end();) {
            if (wanted.count(m->first))
                ++m;
            else
                m = meshes.erase(m);
        }
    }
    if (tiles.size() > tileBound) {
        for (auto t = tiles.begin(); t != tiles.end();) {
            const Tile& tile = t->second;
            // An entry with a job under way must stay: without its flags feed() could submit the
            // same work a second time.
            const bool busy = tile.decoding || tile.meshing || wanted.count(t->first) ||
                              textures->holds(t->first);
            if (busy)
                ++t;
            else
                t = tiles.erase(t);
        }
    }
}
