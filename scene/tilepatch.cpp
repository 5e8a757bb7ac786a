#include "scene/tilepatch.h"

#include <cmath>

#include <wx/debug.h>

#include "scene/vertextable.h"
#include "tiles/tilekey.h"

namespace {
const int n = TilePatch::segments + 1;  // vertices along an edge
static_assert(n * n <= 65536, "every vertex number must fit the table's 16-bit indices");
static_assert((TilePatch::segments & (TilePatch::segments - 1)) == 0,
              "a power of two: a coarser edge's vertices are then exactly every other one");

// The value at step i of `count` from a to b: i / count is exact (a power of two), and this
// form gives the bounds themselves at the ends, so an edge that two tiles share comes out
// the same in both.
double along(double a, double b, int i, int count) {
    const double f = double(i) / double(count);
    return (1 - f) * a + f * b;
}
}  // namespace

VertexTable* TilePatch::build(const Box& box, const Window& window, double radius) {
    VertexTable* table = new VertexTable(n * n, true, false, true);
    double cosLongitude[n];
    double sinLongitude[n];
    for (int j = 0; j < n; ++j) {
        const double longitude = along(box.minLongitude, box.maxLongitude, j, segments);
        cosLongitude[j] = std::cos(longitude);
        sinLongitude[j] = std::sin(longitude);
    }
    unsigned v = 0;
    for (int i = 0; i < n; ++i) {
        const double latitude = along(box.maxLatitude, box.minLatitude, i, segments);
        const double c = std::cos(latitude);
        const double z = std::sin(latitude);
        const double t = along(window.t1, window.t0, i, segments);
        for (int j = 0; j < n; ++j, ++v) {
            const Vector outward(c * cosLongitude[j], c * sinLongitude[j], z);
            table->setPosition(v, outward * radius);
            table->setNormal(v, outward);
            table->setTextureCoordinates(v, Vector2(along(window.s0, window.s1, j, segments), t));
        }
    }
    table->setPrimitiveCount(unsigned(2 * segments * segments));
    unsigned p = 0;
    for (int i = 0; i < segments; ++i) {
        for (int j = 0; j < segments; ++j) {
            const unsigned short nw = (unsigned short)(i * n + j);
            const unsigned short ne = (unsigned short)(nw + 1);
            const unsigned short sw = (unsigned short)(nw + n);
            const unsigned short se = (unsigned short)(sw + 1);
            // As the whole-world mesh: counter-clockwise seen from outside.
            table->setPrimitive(p++, nw, sw, ne);
            table->setPrimitive(p++, ne, sw, se);
        }
    }
    return table;
}

TilePatch::Window TilePatch::ancestorWindow(const TileKey& descendant, int ancestorLevel) {
    const int down = descendant.z - ancestorLevel;
    wxASSERT_MSG(down >= 0 && down < 31,
                 "the ancestor's level must be the descendant's or above it, by less than 31");
    const double span = 1.0 / double(1 << down);
    // The descendant's place among the ancestor's 2^down x 2^down descendants of its level;
    // row 0 is the north, at the top of the ancestor's texture (t = 1).
    const int column = descendant.col - ((descendant.col >> down) << down);
    const int row = descendant.row - ((descendant.row >> down) << down);
    const double s0 = column * span;
    const double t1 = 1.0 - row * span;
    return Window{s0, t1 - span, s0 + span, t1};
}
