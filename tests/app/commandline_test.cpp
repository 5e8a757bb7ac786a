#include "app/commandline.h"

#include <gtest/gtest.h>

TEST(CommandLine, ImageryUrlProblemAcceptsOnlyHttpBaseUrlsEndingInPublic) {
    // reason: a word of the refusal, or null where the URL is accepted.
    struct Case { const char* name; const char* url; const char* reason; };
    const Case cases[] = {
        {"the build's default", TAMSA_IMAGERY_URL, nullptr},
        {"https, a host name, a longer path", "https://imagery.example.org/maps/public/", nullptr},
        {"scheme in capitals", "HTTP://localhost/public/", nullptr},
        {"bracketed IPv6 host with a port", "http://[::1]:8080/public/", nullptr},
        {"empty", "", "http"},
        {"ftp", "ftp://host/public/", "http"},
        {"file", "file:///srv/public/", "http"},
        {"no scheme", "host/public/", "http"},
        {"one slash after the scheme", "http:/host/public/", "http"},
        {"no server", "http:///public/", "server"},
        {"unclosed IPv6 bracket", "http://[::1/public/", "server"},
        {"empty IPv6 brackets", "http://[]/public/", "server"},
        {"port not a number", "http://host:web/public/", "port"},
        {"empty port", "http://host:/public/", "port"},
        {"port zero", "http://host:0/public/", "port"},
        {"port above 65535", "http://host:65536/public/", "port"},
        {"user and password, which would be logged", "http://me:secret@host/public/", "password"},
        {"query", "http://host/public/?key=1", "query"},
        {"fragment", "http://host/public/#top", "fragment"},
        {"no path", "http://host", "/public/"},
        {"no trailing slash", "http://host/public", "/public/"},
        {"another folder", "http://host/pub/", "/public/"},
        {"public not last", "http://host/public/2004/", "/public/"},
        {"a space", "http://host/my public/", "space"},
        {"a newline, which would split the log line", "http://host/\npublic/", "control"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString problem = CommandLine::imageryUrlProblem(c.url);
        if (!c.reason)
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.reason), wxString::npos) << problem;
    }
}

TEST(CommandLine, ParseGeometryReadsWxHAndAnOptionalPlace) {
    // x < 0: accepted without a place; width 0: refused.
    struct Case { const char* name; const char* text; int width, height, x, y; };
    const Case cases[] = {
        {"size only", "1024x768", 1024, 768, -1, -1},
        {"size and place", "400x250+10+20", 400, 250, 10, 20},
        {"capital X, the top-left corner", "640X480+0+0", 640, 480, 0, 0},
        {"the largest", "8192x8192+32767+32767", 8192, 8192, 32767, 32767},
        {"the smallest", "1x1", 1, 1, -1, -1},
        {"empty", "", 0, 0, 0, 0},
        {"no height", "1024x", 0, 0, 0, 0},
        {"no width", "x768", 0, 0, 0, 0},
        {"no cross", "1024", 0, 0, 0, 0},
        {"a zero side", "0x768", 0, 0, 0, 0},
        {"a side too large", "8193x768", 0, 0, 0, 0},
        {"a side with six digits", "001024x768", 0, 0, 0, 0},
        {"one offset", "400x250+10", 0, 0, 0, 0},
        {"three offsets", "400x250+10+20+30", 0, 0, 0, 0},
        {"an offset from the far edge", "400x250-10+20", 0, 0, 0, 0},
        {"an offset too large", "400x250+32768+0", 0, 0, 0, 0},
        {"a sign before the size", "+400x250", 0, 0, 0, 0},
        {"spaces", " 400x250", 0, 0, 0, 0},
        {"a third side", "400x250x3", 0, 0, 0, 0},
        {"not a number", "widexhigh", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxSize size(7, 7);
        wxPoint position(7, 7);
        const bool read = CommandLine::parseGeometry(c.text, size, position);
        EXPECT_EQ(read, c.width > 0);
        if (read) {
            EXPECT_EQ(size, wxSize(c.width, c.height));
            EXPECT_EQ(position, wxPoint(c.x, c.y));
        } else {
            EXPECT_EQ(size, wxSize(7, 7));
            EXPECT_EQ(position, wxPoint(7, 7));
        }
    }
}

TEST(CommandLine, ParseSizeReadsBytesWithBinaryUnits) {
    const std::uint64_t M = std::uint64_t(1) << 20;
    // bytes: 0 where the text is refused.
    struct Case { const char* name; const char* text; std::uint64_t bytes; };
    const Case cases[] = {
        {"megabytes", "512M", 512 * M},
        {"gigabytes", "2G", 2048 * M},
        {"terabytes, the largest", "16T", std::uint64_t(16) << 40},
        {"units in any case and spelling", "3gib", 3072 * M},
        {"MB means MiB", "100MB", 100 * M},
        {"kilobytes", "4096K", 4 * M},
        {"plain bytes, the smallest", "1048576", M},
        {"a trailing B", "2097152B", 2 * M},
        {"empty", "", 0},
        {"zero", "0", 0},
        {"below a megabyte", "1023K", 0},
        {"above 16 terabytes", "17T", 0},
        {"more digits than any size has", "0000000000001G", 0},
        {"a number too large for its unit", "99999999999T", 0},
        {"a fraction", "1.5G", 0},
        {"an unknown unit", "2X", 0},
        {"a unit alone", "G", 0},
        {"a space", "2 G", 0},
        {"a sign", "+2G", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t bytes = 7;
        EXPECT_EQ(CommandLine::parseSize(c.text, bytes), c.bytes != 0);
        EXPECT_EQ(bytes, c.bytes != 0 ? c.bytes : 7);
    }
}
