#include "scene/imagelayer.h"

#include <cmath>

#include <GL/gl.h>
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
#include "scene/texture.h"
#include "scene/texturepreload.h"
#include "scene/vertextable.h"
#include "view/camera.h"
#include "view/tamsaglcanvas.h"

unsigned char* ImageLayer::coeffs = nullptr;
Vector* ImageLayer::normals = nullptr;

namespace {
const double pi = 3.141592653589793;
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

bool ImageLayer::FileState::operator==(const FileState& other) const {
    return size == other.size && modified.IsValid() == other.modified.IsValid() &&
           (!modified.IsValid() || modified == other.modified);
}

ImageLayer::FileState ImageLayer::stateOf(const wxString& path) {
    const wxFileName file(path);
    return FileState{file.GetSize(), file.GetModificationTime()};
}

wxString ImageLayer::imagePath() const {
    wxFileName file;
    file.Assign(fileInformation->localDirectory, fileInformation->fileName);
    return file.GetFullPath();
}

void ImageLayer::reportUnusable(const wxString& path, const wxString& reason) {
    wxLogError("%s", "Cannot use the cached image " + path + ": " + reason +
                         " (replace or delete the file to try again)");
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
        if (!texture) {
            const FileState state = stateOf(path);
            if (haveRejectedFile && state == rejectedFile) {
                delete preloaded;
                return;  // unchanged since it was found unusable: nothing new to read
            }
            texture = preloaded ? preloaded : new Texture(path, cancelLoading);
            preloaded = nullptr;
            if (texture->loadFailed) {
                // A cancelled decode says nothing about the file: the window is closing.
                if (!texture->cancelled) {
                    reportUnusable(path, texture->failureReason);
                    haveRejectedFile = true;
                    rejectedFile = state;
                }
                delete texture;
                texture = nullptr;
                return;
            }
        }
        haveRejectedFile = false;
        createMesh();
        initialized.store(true, std::memory_order_release);
        flagUpdatedLayers();
        return;
    }
    delete preloaded;  // made before the file was there, or from another path

    if (fileInformation->downloading.load(std::memory_order_acquire))
        return;
    if (fileInformation->failed.load(std::memory_order_acquire)) {
        enabled.store(false, std::memory_order_release);
        return;
    }
    TamsaFrame::downloadManager->add(fileInformation);
}

void ImageLayer::update() {
    if (!initialized.load(std::memory_order_acquire))
        initialize();
}

void ImageLayer::createMesh() {
    const int n = resolution;
    // Single precision on purpose: the last row and column fall short of the bounds by
    // the float step's error, about 1e-7 radians.
    const float step = 1.0f / float(n - 1);
    const Angle latitudeSpan = Angle::abs(maxLatitude - minLatitude);
    const Angle longitudeSpan = minLongitude < maxLongitude
                                    ? maxLongitude - minLongitude
                                    : maxLongitude + Angle(2 * pi, Angle::RADIANS) - minLongitude;

    delete vertexTable;
    vertexTable = new VertexTable(n * n, true, false, true);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const unsigned v = unsigned(i * n + j);
            const Angle longitude = minLongitude + (longitudeSpan * double(j)) * double(step);
            const Angle latitude = maxLatitude - (latitudeSpan * double(i)) * double(step);
            vertexTable->setPosition(v, Vector::sphericalToCartesian(radius, latitude, longitude));
            vertexTable->setTextureCoordinates(
                v, Vector2(double(j) * double(step), double(n - 1 - i) * double(step)));
        }
    }

    vertexTable->setPrimitiveCount(unsigned(2 * (n - 1) * (n - 1)));
    for (int k = 0; k < n - 1; ++k) {
        for (int l = 0; l < n - 1; ++l) {
            const unsigned m = unsigned(2 * (k * (n - 1) + l));
            const unsigned short nw = (unsigned short)(k * n + l);
            const unsigned short ne = (unsigned short)(k * n + l + 1);
            const unsigned short sw = (unsigned short)((k + 1) * n + l);
            const unsigned short se = (unsigned short)((k + 1) * n + l + 1);
            // Counter-clockwise seen from outside: front faces with outward normals.
            vertexTable->setPrimitive(m, nw, sw, ne);
            vertexTable->setPrimitive(m + 1, ne, sw, se);
        }
    }
    calculateNormals(vertexTable);
}

void ImageLayer::calculateNormals(VertexTable* table) {
    wxASSERT_MSG(coeffs && normals, "the frame allocates the normal scratch buffers first");
    wxASSERT_MSG(table->vertexCount <= scratchSize, "too many vertices for the scratch buffers");
    for (unsigned v = 0; v < table->vertexCount; ++v) {
        coeffs[v] = 0;
        normals[v] = Vector(0, 0, 0);
    }
    for (unsigned p = 0; p < table->primitiveCount; ++p) {
        const unsigned a = table->indices[3 * p];
        const unsigned b = table->indices[3 * p + 1];
        const unsigned c = table->indices[3 * p + 2];
        const Vector p0 = table->getPosition(a);
        Vector face = Vector(p0, table->getPosition(b)) / Vector(p0, table->getPosition(c));
        face.normalize();
        normals[a] += face;
        normals[b] += face;
        normals[c] += face;
        ++coeffs[a];
        ++coeffs[b];
        ++coeffs[c];
    }
    for (unsigned v = 0; v < table->vertexCount; ++v)
        table->setNormal(v, normals[v] / double(coeffs[v]));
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
    // Uploaded here rather than inside the draw, so that a texture OpenGL refuses is
    // never drawn as a white globe.
    if (texture->getId() == 0) {
        uploadRefused = true;
        reportUnusable(imagePath(), texture->failureReason);
        return;
    }
    vertexTable->texture = texture;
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
}
