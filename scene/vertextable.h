#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include "geometry/vector.h"

class Color;
class Texture;

// The geometry of one drawable object in the packed arrays that OpenGL's client-side
// vertex arrays take, drawn with one indexed call. Owns its vertex arrays and, unless
// they were borrowed through setPrimitives, its indices; never owns the texture. Filled on
// any one thread without OpenGL calls; draw, loadVBOs and unLoadVBOs (and destruction
// after loadVBOs) run on the GUI thread with the context current.
class VertexTable {
public:
    VertexTable(unsigned int vertexCount, bool hasNormals, bool hasColors,
                bool hasTextureCoordinates);
    // Adopts the five arrays, which must come from new[]; the indices are owned too.
    VertexTable(unsigned short* indices, float* positions, short* normals, unsigned char* colors,
                float* textureCoordinates, unsigned int primitiveCount,
                unsigned int primitiveType, unsigned int vertexCount, Texture* texture);
    ~VertexTable();

    VertexTable(const VertexTable&) = delete;
    VertexTable& operator=(const VertexTable&) = delete;

    void clearPositions();
    void clearIndices();

    void setPosition(unsigned int i, const Vector& v);
    Vector getPosition(unsigned int i) const;
    void setNormal(unsigned int i, const Vector& n);
    void setColor(unsigned int i, const Color& c);
    void setTextureCoordinates(unsigned int i, const Vector2& t);

    void setPrimitiveCount(unsigned int n);
    void setPrimitive(unsigned int p, unsigned short a, unsigned short b, unsigned short c);
    // Uses other's index array without owning it: other must outlive this table's use of it.
    void setPrimitives(const VertexTable& other);

    void loadVBOs(bool useTexture, bool useColors);
    void unLoadVBOs();
    void draw(bool useTexture, bool useColors);

    unsigned short* indices;     // 3 per primitive; released only when ownsIndices
    float* positions;            // 3 per vertex; owned
    short* normals;              // 3 per vertex; owned; null without normals
    unsigned char* colors;       // 3 per vertex (RGB); owned; null without colours
    float* textureCoordinates;   // 2 per vertex (s, t); owned; null without them
    unsigned int primitiveCount;
    unsigned int primitiveType;  // an OpenGL primitive type
    unsigned int vertexCount;
    Texture* texture;            // not owned
    bool ownsIndices;
    // Index buffer, positions, normals, texture coordinates, colours; zero while unloaded.
    unsigned int bufferIds[5];

    // The ARB_vertex_buffer_object entry points, process-wide, found by loadVBOs; null until
    // then and while the context lacks the extension. Class members, so that they never
    // clash with the prototypes of the same names that <GL/glext.h> declares under
    // GL_GLEXT_PROTOTYPES.
    static PFNGLGENBUFFERSARBPROC glGenBuffersARB;
    static PFNGLBINDBUFFERARBPROC glBindBufferARB;
    static PFNGLBUFFERDATAARBPROC glBufferDataARB;
    static PFNGLDELETEBUFFERSARBPROC glDeleteBuffersARB;
};
