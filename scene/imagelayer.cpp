#include "scene/imagelayer.h"

#include <cmath>

#include <GL/gl.h>
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/log.h>
#if defined(__SANITIZE_ADDRESS__)
#define TAMSA_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAMSA_LEAK_CHECKED 1
#endif
#endif
#ifdef TAMSA_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

#include "app/tamsaframe.h"
#include "download/downloadmanager.h"
#include "download/fileinformation.h"
#include "download/logtext.h"
#include "scene/drawingcontext.h"
#include "scene/texture.h"
#include "scene/texturepreload.h"
#include "scene/vertextable.h"
#include "view/camera.h"
#include "view/tamsaglcanvas.h"

unsigned char* ImageLayer::coeffs = nullptr;
Vector* ImageLayer::normals = nullptr;

namespace {
const double pi = 3.141592653589793;
// Of each pass after the first, for the picture's mip levels: a pass of the start view
// takes about 3 ms here.
const double levelUploadMs = 4;
}

ImageLayer::ImageLayer(const wxString& name, Layer* parent, const wxString& fileName,
                       const wxString& baseUrl, const wxString& localDirectory,
                       const Angle& minLatitude, const Angle& maxLatitude,
                       const Angle& minLongitude, const Angle& maxLongitude, double radius)
    : Layer(name, parent->position, parent->orientation, parent), minLatitude(minLatitude),
      maxLatitude(maxLatitude), minLongitude(minLongitude), maxLongitude(maxLongitude),
      vertexTable(nullptr), texture(nullptr),
      fileInformation(new FileInformation(fileName, baseUrl, localDirectory)), resolution(32),
      radius(radius) {
#ifdef TAMSA_LEAK_CHECKED
    // Released by nobody on purpose (a transfer may still refer to it): not a leak.
    __lsan_ignore_object(fileInformation);
#endif
}

ImageLayer::~ImageLayer() {
    delete vertexTable;
    delete texture;
}

wxString ImageLayer::imagePath() const {
    wxFileName file;
    file.Assign(fileInformation->localDirectory, fileInformation->fileName);
    return file.GetFullPath();
}

void ImageLayer::reportUnusable(const wxString& path, const wxString& reason) {
    const wxString line = LogText::escaped("Cannot use the cached image " + path + ": " + reason +
                                           " (replace or delete the file to try again)");
    wxLogError("%s", line);
    fileInformation->setFailure(FileInformation::FailureKind::cachedPicture,
                                LogText::escaped(reason), line);
    // A repaint shows the reason on the window.
    flagUpdatedLayers();
}

bool ImageLayer::setAside(const wxString& path, const wxString& reason,
                          const FileIdentity& decoded) {
    rejectedToSetAside = false;
    switch (fileInformation->moveAside(decoded)) {
    case FileInformation::MoveAside::moved:
        refetched = true;
        rejectedFile = FileIdentity();
        wxLogError("%s", LogText::escaped("Cannot use the cached image " + path + ": " + reason +
                                          "; it was moved to " + path + ".bad and is fetched again"));
        return true;
    case FileInformation::MoveAside::changed:
        // Another viewer has set it aside or replaced it: the next attempt reads what is there.
        rejectedFile = FileIdentity();
        return false;
    case FileInformation::MoveAside::busy:
        // A download of it runs (another viewer's, most likely); the next attempt tries again
        // without decoding it once more.
        rejectedToSetAside = true;
        rejectedReason = reason;
        return false;
    case FileInformation::MoveAside::failed:
        break;
    }
    reportUnusable(path, reason);
    return false;
}

bool ImageLayer::useCachedFile(const wxString& path, Texture* preloaded) {
    if (!texture) {
        const FileIdentity current = FileIdentity::ofPath(path);
        if (current == rejectedFile) {
            delete preloaded;
            // Unchanged since it was found unusable: nothing new to read.
            return rejectedToSetAside && setAside(path, rejectedReason, current);
        }
        // The start-up decode counts only for the file that is there now: not when it found
        // no file, nor when another viewer has replaced the file since.
        if (preloaded && preloaded->source != current) {
            delete preloaded;
            preloaded = nullptr;
        }
        texture = preloaded ? preloaded : new Texture(path, cancelLoading);
        if (texture->loadFailed) {
            const wxString reason = texture->failureReason;
            const PictureFailure failure = texture->failure;
            const bool cancelled = texture->cancelled;
            const FileIdentity decoded = texture->source;
            delete texture;
            texture = nullptr;
            // A cancelled decode says nothing about the file: the window is closing. One
            // that found no file was too late: another viewer has just moved it.
            if (cancelled || failure == PictureFailure::Missing)
                return false;
            // A file that could not even be opened is known by its look before the decode.
            rejectedFile = decoded.known() ? decoded : current;
            // Damaged bytes (cut, corrupt, not a picture) came from a transfer or a disk
            // that failed: fetched once more, through the download's own check. An intact
            // picture that this program cannot take is its owner's, and stays.
            if (failure == PictureFailure::Broken && !refetched)
                return setAside(path, reason, decoded);
            reportUnusable(path, reason);
            return false;
        }
    } else {
        delete preloaded;
    }
    rejectedFile = FileIdentity();
    fileInformation->clearFailure();
    texture->levelsBuilt = [this] { askForPass(); };
    createMesh();
    initialized.store(true, std::memory_order_release);
    flagUpdatedLayers();
    return false;
}

void ImageLayer::initialize() {
    const wxString path = imagePath();
    // Asked once, on the first attempt: a later attempt reads the file as it is then.
    Texture* preloaded = nullptr;
    if (!preloadTaken) {
        preloadTaken = true;
        if (TamsaFrame::texturePreload)
            preloaded = TamsaFrame::texturePreload->take(path);
    }

    if (wxFileName::FileExists(path)) {
        // Whoever placed it, a wait for another viewer's download is over.
        fileInformation->waiting.store(false, std::memory_order_release);
        if (!useCachedFile(path, preloaded))
            return;
    } else {
        delete preloaded;  // made before the file was there, or from another path
    }

    if (fileInformation->downloading.load(std::memory_order_acquire))
        return;
    if (fileInformation->failed.load(std::memory_order_acquire)) {
        enabled.store(false, std::memory_order_release);
        return;
    }
    TamsaFrame::downloadManager->add(fileInformation);
}

bool ImageLayer::requestRetry() {
    if (!fileInformation->failed.load(std::memory_order_acquire))
        return false;
    retryRequested.store(true, std::memory_order_release);
    return true;
}

void ImageLayer::updateSwitchedOff() {
    if (!retryRequested.exchange(false, std::memory_order_acq_rel) ||
        !fileInformation->failed.load(std::memory_order_acquire))
        return;
    // The run's own attempts leave a failed download alone; a user's request does not.
    fileInformation->clearFailure();
    fileInformation->failed.store(false, std::memory_order_release);
    enabled.store(true, std::memory_order_release);
    TamsaFrame::downloadManager->add(fileInformation);
    // The window's text changes from the failure to the download.
    flagUpdatedLayers();
}

void ImageLayer::update() {
    if (!initialized.load(std::memory_order_acquire))
        initialize();
}

void ImageLayer::createMesh() {
    const int n = resolution;
    // n * n vertices within the scratch buffers also bounds the per-column arrays below.
    wxCHECK_RET(n >= 2 && n * n <= int(scratchSize),
                "resolution must be 2 to 255: the grid's vertices must fit the scratch buffers");
    // Single precision on purpose: the last row and column fall short of the bounds by
    // the float step's error, about 1e-7 radians.
    const float step = 1.0f / float(n - 1);
    const double wideStep = double(step);
    const Angle latitudeSpan = Angle::abs(maxLatitude - minLatitude);
    const Angle longitudeSpan = minLongitude < maxLongitude
                                    ? maxLongitude - minLongitude
                                    : maxLongitude + Angle(2 * pi, Angle::RADIANS) - minLongitude;

    delete vertexTable;
    vertexTable = new VertexTable(n * n, true, false, true);

    // A column shares its longitude and a row its latitude, so each sine and cosine is
    // taken once per column or row instead of once per vertex. The products keep the
    // order of Vector::sphericalToCartesian, so the positions come out the same.
    const int maxColumns = 255;
    static_assert((maxColumns + 1) * (maxColumns + 1) > int(scratchSize),
                  "every resolution that the check above lets through fits these arrays");
    double cosLongitude[maxColumns];
    double sinLongitude[maxColumns];
    for (int j = 0; j < n; ++j) {
        const Angle longitude = minLongitude + (longitudeSpan * double(j)) * wideStep;
        cosLongitude[j] = std::cos(longitude.radians);
        sinLongitude[j] = std::sin(longitude.radians);
    }
    float* position = vertexTable->positions;
    float* coordinates = vertexTable->textureCoordinates;
    for (int i = 0; i < n; ++i) {
        const Angle latitude = maxLatitude - (latitudeSpan * double(i)) * wideStep;
        const double h = radius * std::cos(latitude.radians);
        const float z = float(radius * std::sin(latitude.radians));
        const float t = float(double(n - 1 - i) * wideStep);
        for (int j = 0; j < n; ++j) {
            position[0] = float(h * cosLongitude[j]);
            position[1] = float(h * sinLongitude[j]);
            position[2] = z;
            position += 3;
            coordinates[0] = float(double(j) * wideStep);
            coordinates[1] = t;
            coordinates += 2;
        }
    }

    vertexTable->setPrimitiveCount(unsigned(2 * (n - 1) * (n - 1)));
    unsigned short* corner = vertexTable->indices;
    for (int k = 0; k < n - 1; ++k) {
        for (int l = 0; l < n - 1; ++l) {
            const unsigned short nw = (unsigned short)(k * n + l);
            const unsigned short ne = (unsigned short)(nw + 1);
            const unsigned short sw = (unsigned short)(nw + n);
            const unsigned short se = (unsigned short)(sw + 1);
            // Counter-clockwise seen from outside: front faces with outward normals.
            corner[0] = nw;
            corner[1] = sw;
            corner[2] = ne;
            corner[3] = ne;
            corner[4] = sw;
            corner[5] = se;
            corner += 6;
        }
    }
    calculateNormals(vertexTable);
}

void ImageLayer::calculateNormals(VertexTable* table) {
    wxASSERT_MSG(coeffs && normals, "the frame allocates the normal scratch buffers first");
    wxASSERT_MSG(table->vertexCount <= scratchSize, "too many vertices for the scratch buffers");
    const unsigned vertexCount = table->vertexCount;
    for (unsigned v = 0; v < vertexCount; ++v) {
        coeffs[v] = 0;
        normals[v] = Vector(0, 0, 0);
    }
    // Plain doubles, in the order of Vector's operators: (p1 - p0) x (p2 - p0), divided
    // by its norm as normalize() does (one reciprocal, three products).
    const float* positions = table->positions;
    const unsigned short* corner = table->indices;
    for (unsigned p = 0; p < table->primitiveCount; ++p, corner += 3) {
        const float* p0 = positions + 3 * size_t(corner[0]);
        const float* p1 = positions + 3 * size_t(corner[1]);
        const float* p2 = positions + 3 * size_t(corner[2]);
        const double ux = double(p1[0]) - double(p0[0]);
        const double uy = double(p1[1]) - double(p0[1]);
        const double uz = double(p1[2]) - double(p0[2]);
        const double vx = double(p2[0]) - double(p0[0]);
        const double vy = double(p2[1]) - double(p0[1]);
        const double vz = double(p2[2]) - double(p0[2]);
        const double nx = uy * vz - uz * vy;
        const double ny = uz * vx - ux * vz;
        const double nz = ux * vy - uy * vx;
        const double scale = 1.0 / std::sqrt(nx * nx + ny * ny + nz * nz);
        const double fx = nx * scale;
        const double fy = ny * scale;
        const double fz = nz * scale;
        for (int k = 0; k < 3; ++k) {
            Vector& sum = normals[corner[k]];
            sum.x += fx;
            sum.y += fy;
            sum.z += fz;
            ++coeffs[corner[k]];
        }
    }
    for (unsigned v = 0; v < vertexCount; ++v) {
        const double count = double(coeffs[v]);
        table->setNormal(v, Vector(normals[v].x / count, normals[v].y / count,
                                   normals[v].z / count));
    }
}

void ImageLayer::askForPass() {
    flagUpdatedLayers();
    wxWakeUpIdle();
}

void ImageLayer::warmUp() {
    const unsigned char black[4] = {0, 0, 0, 255};
    Texture texel(1, 1, black);
    VertexTable table(3, true, false, true);
    // A speck in the lower left corner, facing the viewer, in front of everything.
    const double corner[3][2] = {{-1, -1}, {-0.99, -1}, {-1, -0.99}};
    for (unsigned v = 0; v < 3; ++v) {
        table.setPosition(v, Vector(corner[v][0], corner[v][1], 0));
        table.setNormal(v, Vector(0, 0, 1));
        table.setTextureCoordinates(v, Vector2(0, 0));
    }
    table.setPrimitiveCount(1);
    table.setPrimitive(0, 0, 1, 2);
    table.texture = &texel;
    DrawingContext::check("ImageLayer::warmUp");
    // Sampled as the picture's first pass samples it (its base alone, linearly), which is
    // what the renderer prepares for.
    glBindTexture(GL_TEXTURE_2D, texel.getId());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    table.draw(true, false);
    glDisable(GL_DEPTH_TEST);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    table.texture = nullptr;
    texel.unLoad();
}

void ImageLayer::render(TamsaGLCanvas* canvas) {
    // The flag first: the texture pointer is only settled once the layer is published.
    if (!initialized.load(std::memory_order_acquire) || !texture || uploadRefused)
        return;
    // Before the draw, and only in the passes after the first upload: the first frame
    // draws the base level alone, and a pass that brings the last level in draws with it.
    if (texture->isLoaded() && texture->uploadLevels(levelUploadMs))
        askForPass();
    // Uploaded here rather than inside the draw, so that a texture OpenGL refuses is
    // never drawn as a white globe.
    if (texture->getId() == 0) {
        uploadRefused = true;
        reportUnusable(imagePath(), texture->failureReason);
        return;
    }
    vertexTable->texture = texture;
    DrawingContext::check("ImageLayer::render");
    // Each image layer is depth-tested against itself only.
    glEnable(GL_DEPTH_TEST);
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_LIGHTING);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    const Vector& origin = canvas->camera->origin;
    glTranslatef(-float(origin.x), -float(origin.y), -float(origin.z));
    vertexTable->draw(true, false);
    glPopMatrix();
    glDisable(GL_DEPTH_TEST);
    pictureDrawn = true;
}
