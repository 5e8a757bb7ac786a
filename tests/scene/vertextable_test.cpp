// Prototypes of the ARB buffer functions must not clash with the table's entry points.
#define GL_GLEXT_PROTOTYPES 1
#include "scene/vertextable.h"

#include <cmath>
#include <memory>
#include <ostream>

#include <gtest/gtest.h>
// After gtest: X11's headers define macros such as None that break gtest's.
#include <GL/glx.h>

#include "scene/color.h"
#include "scene/texture.h"
#include "support/glwindow.h"

// The flags choose which arrays exist, but a vertex count of 0 overrides them and leaves every
// pointer null. Indices are not part of this constructor; setPrimitiveCount allocates them later.
TEST(VertexTable, TheCountingConstructorAllocatesWhatIsAskedFor) {
    const struct {
        const char* name;
        unsigned int vertexCount;
        bool normals, colors, textureCoordinates;
    } cases[] = {
        {"no vertices", 0, true, true, true},
        {"everything", 5, true, true, true},
        {"positions only", 5, false, false, false},
        {"image layer's kind", 5, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VertexTable table(c.vertexCount, c.normals, c.colors, c.textureCoordinates);
        const bool any = c.vertexCount > 0;
        EXPECT_EQ(table.positions != nullptr, any);
        EXPECT_EQ(table.normals != nullptr, any && c.normals);
        EXPECT_EQ(table.colors != nullptr, any && c.colors);
        EXPECT_EQ(table.textureCoordinates != nullptr, any && c.textureCoordinates);
        EXPECT_EQ(table.indices, nullptr);
        EXPECT_FALSE(table.ownsIndices);
        EXPECT_EQ(table.vertexCount, c.vertexCount);
        EXPECT_EQ(table.primitiveCount, 0u);
        EXPECT_EQ(table.primitiveType, unsigned(GL_TRIANGLES));
        EXPECT_EQ(table.texture, nullptr);
        // Zero marks a buffer that has not been made; loadVBOs fills the names in.
        for (unsigned int id : table.bufferIds)
            EXPECT_EQ(id, 0u);
    }
}

TEST(VertexTable, SettersFillTheirSlotsOfThePackedArrays) {
    VertexTable table(3, true, true, true);
    // Gives vertices 0 and 2 known values, so the checks on them show that setPosition(1, ...)
    // kept to slots 3 to 5.
    table.clearPositions();
    // 6378137 fits a float exactly and -0.1 does not, so the second shows whether getPosition
    // returns the stored float or some double kept aside.
    table.setPosition(1, Vector(6378137.0, -0.1, 1e-3));
    EXPECT_EQ(table.positions[3], 6378137.0f);
    EXPECT_EQ(table.positions[4], -0.1f);
    EXPECT_EQ(table.positions[5], 1e-3f);
    EXPECT_EQ(table.getPosition(1).y, double(-0.1f));  // float widened, not the double kept
    EXPECT_EQ(table.getPosition(0).x, 0.0);
    EXPECT_EQ(table.getPosition(2).z, 0.0);

    // Two floats to a vertex, so vertex 2 starts at slot 4.
    table.setTextureCoordinates(2, Vector2(0.25, 1.0));
    EXPECT_EQ(table.textureCoordinates[4], 0.25f);
    EXPECT_EQ(table.textureCoordinates[5], 1.0f);

    // Colours take three bytes to a vertex; the alpha of 40 has no slot.
    table.setColor(1, Color(wxColour(10, 20, 30, 40)));
    EXPECT_EQ(table.colors[3], 10);
    EXPECT_EQ(table.colors[4], 20);
    EXPECT_EQ(table.colors[5], 30);

    // Makes room for 2 * 3 indices. They are cleared before use because only the second triangle
    // is set and the first is expected to read as zeros.
    table.setPrimitiveCount(2);
    table.clearIndices();
    table.setPrimitive(1, 2, 0, 1);
    const unsigned short expected[6] = {0, 0, 0, 2, 0, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(table.indices[i], expected[i]) << "index " << i;
}

TEST(VertexTable, NormalsMapOntoTheSignedShortRange) {
    // A component is clamped to -1 and 1, scaled by 32767 and rounded to the nearest step, halves
    // away from zero: 0.5 gives 16383.5 and so 16384, a third gives 10922.33 and so 10922. The
    // range is symmetric, so -32768 does not occur, and a NaN becomes 0.
    const struct {
        const char* name;
        double component;
        short expected;
    } cases[] = {
        {"one", 1.0, 32767},     {"minus one", -1.0, -32767}, {"zero", 0.0, 0},
        {"half", 0.5, 16384},    {"a third", 1.0 / 3, 10922}, {"beyond one", 1.5, 32767},
        {"below minus one", -2.0, -32767},                    {"not a number", NAN, 0},
        {"just under half a step", 100.4999 / 32767, 100},
        {"just over half a step", 100.5001 / 32767, 101},
        {"just under the clamp", 32766.4 / 32767, 32766},
    };
    VertexTable table(2, true, false, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The negated component runs each case through the other sign as well, so rounding and
        // clamping must mirror around zero. Writing to vertex 1 of 2 also checks the offset of
        // three shorts.
        table.setNormal(1, Vector(c.component, -c.component, 0.0));
        EXPECT_EQ(table.normals[3], c.expected);
        EXPECT_EQ(table.normals[4], short(-c.expected));
        EXPECT_EQ(table.normals[5], 0);
    }
}

TEST(VertexTable, BorrowedIndicesOutliveTheBorrower) {
    // On the heap so that the test can destroy it at the end while a former borrower still lives.
    auto owner = std::make_unique<VertexTable>(4, true, false, false);
    owner->setPrimitiveCount(2);
    owner->setPrimitive(0, 0, 1, 2);
    owner->setPrimitive(1, 0, 2, 3);
    ASSERT_TRUE(owner->ownsIndices);
    {
        VertexTable borrower(4, true, false, false);
        borrower.setPrimitiveCount(7);  // its own array is released when it borrows
        // Borrowing copies the pointer and the count, not the indices, so the owner must outlive
        // the use of them. ownsIndices is what keeps the borrower from freeing the array.
        borrower.setPrimitives(*owner);
        EXPECT_EQ(borrower.indices, owner->indices);
        EXPECT_EQ(borrower.primitiveCount, 2u);
        EXPECT_FALSE(borrower.ownsIndices);
        // Releasing the current array before copying the pointer would go wrong here if the table
        // owned it; a table given to itself must be left as it is.
        borrower.setPrimitives(borrower);  // borrowing from itself changes nothing
        EXPECT_EQ(borrower.indices, owner->indices);
    }
    // The sanitizer build would report a use after free here, or a leak of the owner's array.
    EXPECT_EQ(owner->indices[5], 3);

    VertexTable borrower(4, true, false, false);
    borrower.setPrimitives(*owner);
    borrower.setPrimitiveCount(1);  // a fresh array of its own; the owner's is left alone
    EXPECT_NE(borrower.indices, owner->indices);
    EXPECT_TRUE(borrower.ownsIndices);
    borrower.setPrimitives(*owner);
    // On a borrower a count of 0 only forgets the pointer. After it the borrower refers to nothing
    // of the owner's, which may then go first.
    borrower.setPrimitiveCount(0);
    EXPECT_EQ(owner->indices[5], 3);
    owner.reset();  // the owner frees its array
}

// A count of 0 is a state of its own: null indices that the table does not own, from which a later
// count must be able to allocate again.
TEST(VertexTable, PrimitiveCountZeroDropsTheIndicesAndALaterCountGivesAFreshArray) {
    VertexTable table(4, true, false, false);
    table.setPrimitiveCount(3);
    table.setPrimitiveCount(0);
    EXPECT_EQ(table.indices, nullptr);
    EXPECT_FALSE(table.ownsIndices);
    EXPECT_EQ(table.primitiveCount, 0u);
    table.clearIndices();  // nothing to clear

    table.setPrimitiveCount(4);
    ASSERT_NE(table.indices, nullptr);
    EXPECT_TRUE(table.ownsIndices);
    EXPECT_EQ(table.primitiveCount, 4u);
    table.clearIndices();
    table.setPrimitive(3, 1, 2, 3);  // the twelfth entry is there
    EXPECT_EQ(table.indices[11], 3);
    // The last index of the third triangle, next to the one just set: still zero from
    // clearIndices.
    EXPECT_EQ(table.indices[8], 0);
}

// The table takes over all five arrays, so they must come from new[] and the test frees none of
// them. For 4 vertices that is 12 positions, 12 normals, 12 colour bytes and 8 texture
// coordinates, with 6 indices for the 2 triangles.
TEST(VertexTable, TheAdoptingConstructorOwnsEveryArray) {
    // Any address that is not null serves here, as only the pointer's value is compared.
    Texture* notOwned = reinterpret_cast<Texture*>(&notOwned);  // never dereferenced
    VertexTable table(new unsigned short[6]{0, 1, 2, 0, 2, 3}, new float[12](), new short[12](),
                      new unsigned char[12](), new float[8](), 2, GL_TRIANGLES, 4, notOwned);
    EXPECT_TRUE(table.ownsIndices);
    EXPECT_EQ(table.primitiveCount, 2u);
    EXPECT_EQ(table.vertexCount, 4u);
    EXPECT_EQ(table.texture, notOwned);
    EXPECT_EQ(table.indices[5], 3);
    for (unsigned int id : table.bufferIds)
        EXPECT_EQ(id, 0u);
    // Taken out before the table is destroyed, so that its destructor never meets the made-up
    // pointer.
    table.texture = nullptr;
}

namespace {
// EXPECT_EQ needs the comparison below, and the stream operator after it makes a failure print the
// colours instead of raw bytes.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Four distinct colours, one to each source a pixel can have: the texture, the colour array, the
// current OpenGL colour and the cleared background. The centre pixel thus tells which source draw
// used.
const Rgb texel = {10, 200, 30};
const Rgb vertexColour = {20, 40, 250};
const Rgb currentColour = {120, 60, 90};
const Rgb black = {0, 0, 0};

// A one-texel texture of a known colour.
std::unique_ptr<Texture> texelTexture() {
    const unsigned char rgba[4] = {(unsigned char)texel.r, (unsigned char)texel.g,
                                   (unsigned char)texel.b, 255};
    return std::make_unique<Texture>(1, 1, rgba);
}

// A square filling the viewport under identity matrices: two counter-clockwise triangles.
std::unique_ptr<VertexTable> square(bool withColors, bool withTextureCoordinates = true) {
    auto table = std::make_unique<VertexTable>(4, true, withColors, withTextureCoordinates);
    const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (unsigned int i = 0; i < 4; ++i) {
        table->setPosition(i, Vector(corners[i][0], corners[i][1], 0));
        table->setNormal(i, Vector(0, 0, 1));
        // The coordinates and colours have arrays only if they were asked for, so their setters
        // are called under the same flags. A corner's -1 and 1 become 0 and 1 in the texture.
        if (withTextureCoordinates)
            table->setTextureCoordinates(i, Vector2((corners[i][0] + 1) / 2, (corners[i][1] + 1) / 2));
        if (withColors)
            table->setColor(i, Color(wxColour(vertexColour.r, vertexColour.g, vertexColour.b)));
    }
    table->setPrimitiveCount(2);
    table->setPrimitive(0, 0, 1, 2);
    table->setPrimitive(1, 0, 2, 3);
    return table;
}

// Counts the buffer calls a table makes, passing them on to the real entry points.
int bindCalls = 0, deleteCalls = 0;
// These must be filled before the counting functions are installed, since those call straight
// through them.
PFNGLBINDBUFFERARBPROC realBind = nullptr;
PFNGLDELETEBUFFERSARBPROC realDelete = nullptr;
// APIENTRY gives the function the calling convention of the pointer type it is assigned to.
void APIENTRY countingBind(GLenum target, GLuint buffer) {
    ++bindCalls;
    realBind(target, buffer);
}
void APIENTRY countingDelete(GLsizei n, const GLuint* buffers) {
    ++deleteCalls;
    realDelete(n, buffers);
}

// GLX may return a pointer even for a function that the driver lacks, so a result that is not null
// does not prove support on its own.
template <typename Function>
Function lookUp(const char* name) {
    return reinterpret_cast<Function>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}
}  // namespace

// Gives each test a window of its own with an OpenGL context, a plain fixed state and a fresh
// texture that is not yet uploaded. Identity matrices make the square fill the 64 x 64 viewport.
// Lighting and the depth test are off, so a pixel shows its source colour unchanged.
class VertexTableDrawing : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(window.ready);
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_LIGHTING);
        glDisable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 1);
        // What a draw without texture and colour array must show.
        glColor3ub(currentColour.r, currentColour.g, currentColour.b);
        // Any mode but the one draw sets, so that the test sees draw set it.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        texture = texelTexture();
        ASSERT_FALSE(texture->loadFailed) << texture->failureReason;
    }

    void TearDown() override {
        // The OpenGL texture is released while the window's context still exists.
        texture->unLoad();
        expectNoGlError("the test");
    }

    // The centre of the back buffer, read before any swap.
    static Rgb centre() {
        glFinish();
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Start values that match none of the named colours, so a read that fails cannot pass for
        // a picture.
        unsigned char p[3] = {1, 2, 3};
        // Pixel (32, 32) lies on the diagonal shared by the square's two triangles, in the middle
        // of the viewport.
        glReadPixels(32, 32, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }

    // draw must switch off whatever it switched on; a client state left enabled would make the
    // next user's draw read through this table's pointers.
    static void expectClientStatesOff() {
        EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
        EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
        EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    }

    // Declared before the texture, so it is destroyed after it and the context outlasts the
    // texture.
    GLWindow window;
    std::unique_ptr<Texture> texture;
};

TEST_F(VertexTableDrawing, EachFlagCombinationDrawsWhatItSaysAndLeavesTheStatesOff) {
    // Texture and colours each need both the flag and the data: a flag without data, or data
    // without its flag, falls back to the current colour. Where both apply, the texture wins.
    const struct {
        const char* name;
        bool useTexture, useColors, tableHasColors, textureAttached;
        Rgb expected;
    } cases[] = {
        {"image layer's call", true, false, false, true, texel},
        {"texture replaces the vertex colours", true, true, true, true, texel},
        {"no texture wanted, none attached", false, false, false, false, currentColour},
        {"texture attached but not wanted", false, false, true, true, currentColour},
        {"vertex colours", false, true, true, false, vertexColour},
        {"colours wanted, table has none", false, true, false, true, currentColour},
        {"texture wanted, none attached", true, false, false, false, currentColour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = square(c.tableHasColors);
        table->texture = c.textureAttached ? texture.get() : nullptr;
        // Set again for each case, because a case with a texture leaves GL_REPLACE behind and
        // would hide a later draw that wrongly sets it.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glClear(GL_COLOR_BUFFER_BIT);
        table->draw(c.useTexture, c.useColors);
        expectNoGlError("draw");
        EXPECT_EQ(centre(), c.expected);
        expectClientStatesOff();

        // The pointers stay set after the draw even though the arrays are switched off, so they
        // show that draw read the table's own memory.
        GLvoid* pointer = nullptr;
        glGetPointerv(GL_VERTEX_ARRAY_POINTER, &pointer);
        EXPECT_EQ(pointer, table->positions);
        glGetPointerv(GL_NORMAL_ARRAY_POINTER, &pointer);
        EXPECT_EQ(pointer, table->normals);
        GLint normalType = 0, mode = 0;
        glGetIntegerv(GL_NORMAL_ARRAY_TYPE, &normalType);
        EXPECT_EQ(normalType, GL_SHORT);
        // An attached texture sets its pointer and the environment even when not used.
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
        EXPECT_EQ(mode, c.textureAttached ? GL_REPLACE : GL_MODULATE);
        if (c.textureAttached) {
            glGetPointerv(GL_TEXTURE_COORD_ARRAY_POINTER, &pointer);
            EXPECT_EQ(pointer, table->textureCoordinates);
        }
        // The texture is uploaded only by a draw that textures.
        EXPECT_EQ(texture->isLoaded(), c.useTexture && c.textureAttached);
        texture->unLoad();
        texture = texelTexture();
    }
}

TEST_F(VertexTableDrawing, AStaleColourArrayIsNotSwitchedOnForATableWithoutColours) {
    // Another user's colour pointer, fully transparent: if draw enabled the colour array,
    // the alpha test would throw every fragment away and leave the picture black.
    const unsigned char stale[16] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
    // Four components to a vertex, unlike the table's three, to give the stale colours an alpha of
    // 0. Colours are asked for in both draws below although the table has none.
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, stale);
    // Full alpha, so that a fragment in the current colour passes the alpha test.
    glColor4ub(currentColour.r, currentColour.g, currentColour.b, 255);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    for (bool useTexture : {true, false}) {
        SCOPED_TRACE(useTexture ? "textured" : "untextured");
        auto table = square(false);
        table->texture = texture.get();
        glClear(GL_COLOR_BUFFER_BIT);
        table->draw(useTexture, true);
        EXPECT_EQ(centre(), useTexture ? texel : currentColour);
        EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
    }
    glDisable(GL_ALPHA_TEST);
}

TEST_F(VertexTableDrawing, TheTextureStaysBoundAndIsUploadedOnce) {
    auto table = square(false);
    table->texture = texture.get();
    table->draw(true, false);
    // The name is 0 until the first draw uploads the texture. The same name after the second draw
    // shows that it was not uploaded again.
    const unsigned int id = texture->id;
    ASSERT_NE(id, 0u);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), id);
    // Without this the colour read at the end could be left over from the first draw.
    glClear(GL_COLOR_BUFFER_BIT);
    table->draw(true, false);
    EXPECT_EQ(texture->id, id);
    EXPECT_EQ(centre(), texel);
}

TEST_F(VertexTableDrawing, NoPrimitivesDrawNothing) {
    // All its arrays and its indices are null, so draw has nothing to point OpenGL at, whatever
    // its flags ask for.
    VertexTable empty(0, true, true, true);
    glClear(GL_COLOR_BUFFER_BIT);
    empty.draw(true, true);
    EXPECT_EQ(centre(), black);
    expectClientStatesOff();
}

TEST_F(VertexTableDrawing, BufferObjectsAreMadeForWhatIsThereAndReleasedOnce) {
    // Looked up by the test for its own queries.
    auto isBuffer = lookUp<PFNGLISBUFFERARBPROC>("glIsBufferARB");
    auto bufferSize = lookUp<PFNGLGETBUFFERPARAMETERIVARBPROC>("glGetBufferParameterivARB");
    ASSERT_NE(isBuffer, nullptr);
    ASSERT_NE(bufferSize, nullptr);
    // Binds the buffer in order to measure it and leaves it bound, so the bindings that loadVBOs
    // left must be read before the first call. A size of -1 means that the query failed.
    auto sizeOf = [&](GLuint buffer) {
        GLint size = -1;
        VertexTable::glBindBufferARB(GL_ARRAY_BUFFER_ARB, buffer);
        bufferSize(GL_ARRAY_BUFFER_ARB, GL_BUFFER_SIZE_ARB, &size);
        return size;
    };

    // No texture attached: the five names, but only three buffers filled.
    auto table = square(true);
    table->loadVBOs(true, false);
    expectNoGlError("loadVBOs");
    ASSERT_NE(VertexTable::glGenBuffersARB, nullptr) << "no ARB_vertex_buffer_object here";
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(table->bufferIds[i], 0u) << "name " << i;
    GLint elementBinding = 0, arrayBinding = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING_ARB, &elementBinding);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &arrayBinding);
    EXPECT_EQ(GLuint(elementBinding), table->bufferIds[0]);
    EXPECT_EQ(GLuint(arrayBinding), table->bufferIds[2]);  // the last ones made stay bound
    // Four vertices of three floats, 12 bytes each; the normals below take three shorts, 6 bytes
    // each.
    EXPECT_EQ(sizeOf(table->bufferIds[1]), 12 * 4);
    EXPECT_EQ(sizeOf(table->bufferIds[2]), 6 * 4);
    // OpenGL makes a buffer object when its name is first bound, so a name that was only generated
    // is not one yet.
    EXPECT_FALSE(isBuffer(table->bufferIds[3]));  // named, never bound
    EXPECT_FALSE(isBuffer(table->bufferIds[4]));

    // Drawing still reads client memory, even with the buffers bound.
    VertexTable::glBindBufferARB(GL_ARRAY_BUFFER_ARB, table->bufferIds[1]);
    table->texture = texture.get();
    glClear(GL_COLOR_BUFFER_BIT);
    table->draw(true, false);
    expectNoGlError("draw after loadVBOs");
    EXPECT_EQ(centre(), texel);

    // Texture and colours: all five filled.
    auto full = square(true);
    full->texture = texture.get();
    full->loadVBOs(true, true);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &arrayBinding);
    EXPECT_EQ(GLuint(arrayBinding), full->bufferIds[4]);
    // Two floats to a vertex; the colours below take three bytes.
    EXPECT_EQ(sizeOf(full->bufferIds[3]), 8 * 4);
    EXPECT_EQ(sizeOf(full->bufferIds[4]), 3 * 4);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING_ARB, &elementBinding);
    EXPECT_EQ(GLuint(elementBinding), full->bufferIds[0]);
    GLint indexSize = -1;
    // Reads the size through the current binding, so it depends on loadVBOs leaving the index
    // buffer bound. Six indices of two bytes make 12.
    bufferSize(GL_ELEMENT_ARRAY_BUFFER_ARB, GL_BUFFER_SIZE_ARB, &indexSize);
    EXPECT_EQ(indexSize, 6 * 2);

    // The entry points are static and shared by all tables. The real ones are saved first, as the
    // counting versions forward to them, and are put back at the end for the tests that follow.
    realBind = VertexTable::glBindBufferARB;
    realDelete = VertexTable::glDeleteBuffersARB;
    VertexTable::glBindBufferARB = countingBind;
    VertexTable::glDeleteBuffersARB = countingDelete;
    bindCalls = deleteCalls = 0;

    const GLuint first = full->bufferIds[0];
    full->unLoadVBOs();
    // One call releases all five names. They are then set to 0, which is how a later unLoadVBOs or
    // the destructor knows that there is nothing to release.
    EXPECT_EQ(deleteCalls, 1);
    for (unsigned int id : full->bufferIds)
        EXPECT_EQ(id, 0u);
    EXPECT_FALSE(isBuffer(first));
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING_ARB, &elementBinding);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &arrayBinding);
    EXPECT_EQ(elementBinding, 0);
    EXPECT_EQ(arrayBinding, 0);
    full->unLoadVBOs();  // nothing left to release
    full.reset();        // nor on destruction
    EXPECT_EQ(deleteCalls, 1);
    { VertexTable neverLoaded(4, true, false, false); }
    // A table whose buffers were never made must not call the delete function either: without
    // loadVBOs its pointer may still be null.
    EXPECT_EQ(deleteCalls, 1);

    table->texture = nullptr;
    table.reset();  // still loaded: destruction releases its buffers
    EXPECT_EQ(deleteCalls, 2);

    // Restored before the last check and before any other table uses them, since the counters
    // belong to this test alone.
    VertexTable::glBindBufferARB = realBind;
    VertexTable::glDeleteBuffersARB = realDelete;
    expectNoGlError("unLoadVBOs");
}
