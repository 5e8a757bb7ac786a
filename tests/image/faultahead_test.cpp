#include "image/faultahead.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "image/pixelbuffer.h"

namespace {
// Never zero, so that a zero the helper wrote over the writer's bytes shows.
unsigned char pattern(size_t offset) {
    return static_cast<unsigned char>(offset % 251 + 1);
}
}  // namespace

// A writer that fills fresh memory from its end down, as the JPEG decoder does, reaching
// each chunk before writing it: whatever the sizes and however far it gets before the
// helper is stopped, every byte it wrote is still its own and the rest still zero. Under
// ThreadSanitizer this also checks that the two never write a segment unsynchronised.
TEST(FaultAhead, TheWritersBytesStayItsOwnWhereverTheHelperFaultedAhead) {
    const size_t segment = FaultAhead::segmentBytes;
    struct Case {
        const char* name;
        size_t bytes;
        size_t chunk;   // bytes per write, as a decoder's batch of rows
        size_t written; // from the end; the writer stops there (a cancelled decode)
    };
    const Case cases[] = {
        {"within one page", 1000, 96, 1000},
        {"one segment and a bit", segment + 100, 32768, segment + 100},
        {"three whole segments", 3 * segment, 32768, 3 * segment},
        {"chunks across segment ends", 5 * segment + 12345, 3 * 32768 + 7, 5 * segment + 12345},
        {"stopped half way", 6 * segment, 65536, 3 * segment + 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char* buffer = PixelBuffer::allocate(c.bytes);
        ASSERT_NE(buffer, nullptr);
        {
            FaultAhead ahead(buffer, c.bytes);
            size_t low = c.bytes;
            const size_t stop = c.bytes - c.written;
            while (low > stop) {
                const size_t next = low - std::min(c.chunk, low - stop);
                ahead.reach(next);
                for (size_t at = next; at < low; ++at)
                    buffer[at] = pattern(at);
                low = next;
            }
        }
        size_t wrong = 0;
        for (size_t at = 0; at < c.bytes; ++at)
            wrong += buffer[at] != (at >= c.bytes - c.written ? pattern(at) : 0);
        EXPECT_EQ(wrong, 0u);
        PixelBuffer::release(buffer, c.bytes);
    }
}
