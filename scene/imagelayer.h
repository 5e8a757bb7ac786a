#pragma once

#include <atomic>

#include "geometry/angle.h"
#include "geometry/vector.h"
#include "image/fileidentity.h"
#include "scene/layer.h"

class FileInformation;
class Texture;
class VertexTable;

// One cached image draped over a patch of a sphere between two latitudes and two
// longitudes, as a 32 x 32 grid. While the image is missing the layer has it downloaded;
// once it is there the layer decodes it (or, on its first attempt, takes the start-up
// preload of it), meshes the patch and asks for a repaint. A cached file whose bytes are
// damaged is moved aside to NAME.bad and fetched again, once per run; an intact picture
// that cannot be used stays and is reported once. A failed download switches the layer
// off, until the user asks for the download again; a picture that OpenGL will not take keeps
// it from drawing. Owns its mesh and
// texture; the file record is never released, since the download manager may still refer
// to it.
// initialize(), update(), createMesh() and calculateNormals() run on the update thread
// and make no OpenGL call; render() runs on the GUI thread, and in the passes after the
// picture's first it brings the picture's mip levels in (Texture::uploadLevels), asking
// for the passes it needs.
class ImageLayer : public Layer {
public:
    ImageLayer(const wxString& name, Layer* parent, const wxString& fileName,
               const wxString& baseUrl, const wxString& localDirectory,
               const Angle& minLatitude, const Angle& maxLatitude, const Angle& minLongitude,
               const Angle& maxLongitude, double radius);
    ~ImageLayer() override;

    void initialize() override;
    void update() override;
    void render(TamsaGLCanvas* canvas) override;
    // On a request to retry the failed download: the record's failure is cleared, the layer
    // is switched on again and the file is queued.
    void updateSwitchedOff() override;
    virtual void createMesh();

    // Per-vertex average of the normals of the triangles that use the vertex.
    static void calculateNormals(VertexTable* table);

    // Draws one tiny textured triangle the way render() draws the patch (a vertex table
    // with an RGBA texture, the same states), so that the renderer prepares that path
    // (llvmpipe compiles its shader then) before the first picture needs it. GUI thread,
    // context current; it leaves the states as render() does and draws into the back
    // buffer, which the next pass clears.
    static void warmUp();

    // GUI thread: a render() has drawn the picture, so the globe is on the window from now on.
    bool drawn() const { return pictureDrawn; }

    // GUI thread (the user's F5): asks for the failed download to be tried again now, which
    // the update thread's next tick does. True when it was asked; false, and nothing asked,
    // unless the download has failed.
    bool requestRetry();

    Angle minLatitude;
    Angle maxLatitude;
    Angle minLongitude;
    Angle maxLongitude;  // not above minLongitude: the patch runs east across 180 degrees
    VertexTable* vertexTable;         // owned
    Texture* texture;                 // owned
    FileInformation* fileInformation; // created here, never released
    int resolution;
    double radius;
    // Raised by the frame when the window closes: a decode under way stops. Not owned;
    // null for a layer that nobody cancels.
    const std::atomic<bool>* cancelLoading = nullptr;

    // Scratch space of calculateNormals, 65535 entries each; allocated and freed by the
    // frame, used by the update thread only.
    static const unsigned scratchSize = 65535;
    static unsigned char* coeffs;
    static Vector* normals;

private:
    wxString imagePath() const;
    // One attempt with the cached file (or the preload's decode of it, when that read the
    // file that is there now; this takes the preload over). True when the file was damaged
    // and has been set aside, so that the attempt goes on to fetch it again.
    bool useCachedFile(const wxString& path, Texture* preloaded);
    // Moves the damaged cached file, as it was decoded, to path + ".bad" (replacing an older
    // one) and says so in one log line. True when it was moved; otherwise the attempt ends:
    // to read a file that changed meanwhile, or to try again while a download holds it.
    bool setAside(const wxString& path, const wxString& reason, const FileIdentity& decoded);
    // The one log line for a cached file that cannot be used, kept on the record too.
    void reportUnusable(const wxString& path, const wxString& reason);
    // One more render pass, from any thread: the world's flag, then the idle wake-up that
    // the canvas renders on while the flag is up (the update thread's comes only each tick).
    void askForPass();

    // The cached file as it was decoded when it could not be used: while it is the file at
    // the path, it is neither decoded nor reported again. A damaged one that a download's
    // lock kept from being set aside is still to be moved (rejectedReason says why).
    FileIdentity rejectedFile;
    bool rejectedToSetAside = false;
    wxString rejectedReason;
    bool preloadTaken = false;     // update thread: the first attempt asked for the preload
    bool refetched = false;        // update thread: a damaged file was set aside this run
    bool uploadRefused = false;    // GUI thread: the texture failed at its upload
    bool pictureDrawn = false;     // GUI thread: see drawn()
    // Raised by requestRetry (release), taken by updateSwitchedOff (acquire).
    std::atomic<bool> retryRequested{false};
};
