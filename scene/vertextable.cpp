#include "scene/vertextable.h"

#include <cmath>
#include <cstring>

#include <GL/glx.h>

#include "scene/color.h"
#include "scene/drawingcontext.h"
#include "scene/texture.h"

PFNGLGENBUFFERSARBPROC VertexTable::glGenBuffersARB = nullptr;
PFNGLBINDBUFFERARBPROC VertexTable::glBindBufferARB = nullptr;
PFNGLBUFFERDATAARBPROC VertexTable::glBufferDataARB = nullptr;
PFNGLDELETEBUFFERSARBPROC VertexTable::glDeleteBuffersARB = nullptr;

namespace {
// OpenGL entry points by name. The toolkit's canvas under X11 is a GLX one, so GLX's
// lookup stands in for the Windows wglGetProcAddress.
template <typename Function>
Function lookUp(const char* name) {
    return reinterpret_cast<Function>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

// GLX hands out a dispatch stub for any name starting with "gl", whether or not the driver
// implements it, so a non-null address alone does not prove the extension is there.
bool hasExtension(const char* name) {
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!list)
        return false;
    const size_t length = std::strlen(name);
    for (const char* p = std::strstr(list, name); p; p = std::strstr(p + length, name)) {
        const bool startsWord = p == list || p[-1] == ' ';
        const bool endsWord = p[length] == ' ' || p[length] == '\0';
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

// OpenGL reads GL_SHORT normals as fractions of the signed 16-bit range, so a component in
// [-1, 1] maps to round(c * 32767) (halves away from zero), clamped; a NaN component (an
// unused vertex) becomes 0.
short toNormalComponent(double c) {
    if (std::isnan(c))
        return 0;
    const double scaled = c * 32767.0;
    if (scaled >= 32766.5)
        return 32767;
    if (scaled <= -32766.5)
        return -32767;
    // Rounded by hand: std::round is a library call, and a mesh makes three per vertex.
    // Both the truncation and the remainder are exact in this range.
    const int whole = int(scaled);
    const double rest = scaled - double(whole);
    return short(rest >= 0.5 ? whole + 1 : (rest <= -0.5 ? whole - 1 : whole));
}
}  // namespace

VertexTable::VertexTable(unsigned int vertexCount, bool hasNormals, bool hasColors,
                         bool hasTextureCoordinates)
    : indices(nullptr), positions(nullptr), normals(nullptr), colors(nullptr),
      textureCoordinates(nullptr), primitiveCount(0), primitiveType(GL_TRIANGLES),
      vertexCount(vertexCount), texture(nullptr), ownsIndices(false), bufferIds{0, 0, 0, 0, 0} {
    if (vertexCount == 0)
        return;
    positions = new float[3 * size_t(vertexCount)];
    if (hasNormals)
        normals = new short[3 * size_t(vertexCount)];
    if (hasColors)
        colors = new unsigned char[3 * size_t(vertexCount)];
    if (hasTextureCoordinates)
        textureCoordinates = new float[2 * size_t(vertexCount)];
}

VertexTable::VertexTable(unsigned short* indices, float* positions, short* normals,
                         unsigned char* colors, float* textureCoordinates,
                         unsigned int primitiveCount, unsigned int primitiveType,
                         unsigned int vertexCount, Texture* texture)
    : indices(indices), positions(positions), normals(normals), colors(colors),
      textureCoordinates(textureCoordinates), primitiveCount(primitiveCount),
      primitiveType(primitiveType), vertexCount(vertexCount), texture(texture),
      ownsIndices(true), bufferIds{0, 0, 0, 0, 0} {
}

VertexTable::~VertexTable() {
    if (ownsIndices)
        delete[] indices;
    delete[] positions;
    delete[] normals;
    delete[] colors;
    delete[] textureCoordinates;
    if (bufferIds[0] != 0)
        unLoadVBOs();
}

void VertexTable::clearPositions() {
    if (positions)
        std::memset(positions, 0, 3 * size_t(vertexCount) * sizeof(float));
}

void VertexTable::clearIndices() {
    if (indices)
        std::memset(indices, 0, 3 * size_t(primitiveCount) * sizeof(unsigned short));
}

void VertexTable::setPosition(unsigned int i, const Vector& v) {
    float* p = positions + 3 * size_t(i);
    p[0] = float(v.x);
    p[1] = float(v.y);
    p[2] = float(v.z);
}

Vector VertexTable::getPosition(unsigned int i) const {
    const float* p = positions + 3 * size_t(i);
    return Vector(p[0], p[1], p[2]);
}

void VertexTable::setNormal(unsigned int i, const Vector& n) {
    short* p = normals + 3 * size_t(i);
    p[0] = toNormalComponent(n.x);
    p[1] = toNormalComponent(n.y);
    p[2] = toNormalComponent(n.z);
}

void VertexTable::setColor(unsigned int i, const Color& c) {
    c.toRgb(colors + 3 * size_t(i));
}

void VertexTable::setTextureCoordinates(unsigned int i, const Vector2& t) {
    float* p = textureCoordinates + 2 * size_t(i);
    p[0] = float(t.x);
    p[1] = float(t.y);
}

void VertexTable::setPrimitiveCount(unsigned int n) {
    if (ownsIndices)
        delete[] indices;
    primitiveCount = n;
    indices = n > 0 ? new unsigned short[3 * size_t(n)] : nullptr;
    ownsIndices = n > 0;
}

void VertexTable::setPrimitive(unsigned int p, unsigned short a, unsigned short b,
                               unsigned short c) {
    unsigned short* q = indices + 3 * size_t(p);
    q[0] = a;
    q[1] = b;
    q[2] = c;
}

void VertexTable::setPrimitives(const VertexTable& other) {
    if (&other == this)
        return;  // releasing our own array first would leave us pointing at freed memory
    if (ownsIndices)
        delete[] indices;
    indices = other.indices;
    primitiveCount = other.primitiveCount;
    ownsIndices = false;
}

void VertexTable::loadVBOs(bool useTexture, bool useColors) {
    DrawingContext::check("VertexTable::loadVBOs");
    glGenBuffersARB = lookUp<PFNGLGENBUFFERSARBPROC>("glGenBuffersARB");
    glBindBufferARB = lookUp<PFNGLBINDBUFFERARBPROC>("glBindBufferARB");
    glBufferDataARB = lookUp<PFNGLBUFFERDATAARBPROC>("glBufferDataARB");
    glDeleteBuffersARB = lookUp<PFNGLDELETEBUFFERSARBPROC>("glDeleteBuffersARB");
    if (!glGenBuffersARB || !glBindBufferARB || !glBufferDataARB || !glDeleteBuffersARB ||
        !hasExtension("GL_ARB_vertex_buffer_object")) {
        // Without buffer objects the table simply stays in client memory, where draw reads.
        glGenBuffersARB = nullptr;
        glBindBufferARB = nullptr;
        glBufferDataARB = nullptr;
        glDeleteBuffersARB = nullptr;
        return;
    }
    if (bufferIds[0] != 0)
        unLoadVBOs();  // a second load replaces the first set instead of leaking it

    glGenBuffersARB(5, bufferIds);
    glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, bufferIds[0]);
    glBufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GLsizeiptrARB(6) * primitiveCount, indices,
                    GL_STATIC_DRAW_ARB);
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, bufferIds[1]);
    glBufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(12) * vertexCount, positions,
                    GL_STATIC_DRAW_ARB);
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, bufferIds[2]);
    glBufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(6) * vertexCount, normals,
                    GL_STATIC_DRAW_ARB);
    if (useTexture && texture) {
        glBindBufferARB(GL_ARRAY_BUFFER_ARB, bufferIds[3]);
        glBufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(8) * vertexCount, textureCoordinates,
                        GL_STATIC_DRAW_ARB);
    }
    if (useColors && colors) {
        glBindBufferARB(GL_ARRAY_BUFFER_ARB, bufferIds[4]);
        glBufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(3) * vertexCount, colors,
                        GL_STATIC_DRAW_ARB);
    }
}

void VertexTable::unLoadVBOs() {
    if (bufferIds[0] == 0)
        return;
    DrawingContext::check("VertexTable::unLoadVBOs");
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    glDeleteBuffersARB(5, bufferIds);
    for (unsigned int& id : bufferIds)
        id = 0;
}

void VertexTable::draw(bool useTexture, bool useColors) {
    DrawingContext::check("VertexTable::draw");
    // draw reads client memory. While a buffer is bound, OpenGL would take the pointers
    // below as offsets into it, so once any table has loaded buffers, unbind them first.
    if (glBindBufferARB) {
        glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }

    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    const bool colorArray = useColors && colors;
    if (colorArray)
        glEnableClientState(GL_COLOR_ARRAY);
    const bool texturing = useTexture && texture;
    if (texturing) {
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture->getId());
    }

    glVertexPointer(3, GL_FLOAT, 0, positions);
    glNormalPointer(GL_SHORT, 0, normals);
    if (texture) {
        glTexCoordPointer(2, GL_FLOAT, 0, textureCoordinates);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GLfloat(GL_REPLACE));
    }
    if (colorArray)
        glColorPointer(3, GL_UNSIGNED_BYTE, 0, colors);

    glDrawElements(primitiveType, GLsizei(3 * primitiveCount), GL_UNSIGNED_SHORT, indices);

    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    if (colorArray)
        glDisableClientState(GL_COLOR_ARRAY);
    if (texturing) {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisable(GL_TEXTURE_2D);
    }
}
