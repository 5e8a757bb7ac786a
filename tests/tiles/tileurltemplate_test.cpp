/*
 * Runs TileUrlTemplate through tables whose rows pair a template text with the result it must
 * give. The text is judged when the object is built: problem() is empty for a usable template and
 * holds a reason for a refused one. Only a usable template yields addresses, from url() for a tile
 * and a month, and from matrixSetUrl() for the description of the levels. The remaining tests
 * cover the template derived from the imagery address and the hash that identifies a source. The
 * two templates in the unnamed namespace are shared by several tests.
 */
#include "tiles/tileurltemplate.h"

#include <string>

#include <gtest/gtest.h>

namespace {
// The year is plain text that runs straight into the placeholder, so month 3 has to come out as
// two digits: 200403, not 20043.
const char* const ours = "http://127.0.0.1:8642/tiles/2004{month}/{z}/{row}/{col}.jpg";
// There is no {month} here, which shows that the month is optional: the value passed to url() then
// leaves no trace in the result.
const char* const gibs = "https://gibs.earthdata.nasa.gov/wmts/epsg4326/best/"
                         "BlueMarble_ShadedRelief_Bathymetry/default/500m/{z}/{row}/{col}.jpeg";
}  // namespace

TEST(TileUrlTemplate, FillsItsPlaceholdersUnderEitherName) {
    // The tile asked for in every row: level 5, row 12, column 40, in March.
    const TileKey key{5, 12, 40};
    struct Case { const char* name; const char* text; const char* url; };
    const Case cases[] = {
        {"the project's server", ours, "http://127.0.0.1:8642/tiles/200403/5/12/40.jpg"},
        {"NASA GIBS's REST form", gibs,
         "https://gibs.earthdata.nasa.gov/wmts/epsg4326/best/BlueMarble_ShadedRelief_Bathymetry/"
         "default/500m/5/12/40.jpeg"},
        {"WMTS names", "http://h/wmts/{TileMatrix}/{TileRow}/{TileCol}.png", "http://h/wmts/5/12/40.png"},
        {"WMTS's key-value form in a query",
         "http://h/wmts?SERVICE=WMTS&TileMatrix={TileMatrix}&TileRow={TileRow}&TileCol={TileCol}",
         "http://h/wmts?SERVICE=WMTS&TileMatrix=5&TileRow=12&TileCol=40"},
        {"names mixed, column before row", "http://h/{month}-{z}/{col}_{TileRow}", "http://h/03-5/40_12"},
        {"a placeholder twice", "http://h/{z}/{row}/{col}/{z}", "http://h/5/12/40/5"},
        {"an IPv6 host with a port", "http://[::1]:8080/{z}/{row}/{col}", "http://[::1]:8080/5/12/40"},
        {"HTTPS in capitals", "HTTPS://h/{z}/{row}/{col}", "HTTPS://h/5/12/40"},
        {"percent-escaped braces stay text", "http://h/%7Bz%7D/{z}/{row}/{col}", "http://h/%7Bz%7D/5/12/40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TileUrlTemplate t(c.text);
        // An empty problem() is the sign of acceptance, and text() must give back what was passed
        // in, unnormalised, even for a scheme in capitals.
        EXPECT_EQ(t.problem(), "");
        EXPECT_EQ(t.text(), c.text);
        EXPECT_EQ(t.url(key, 3), c.url);
    }
    // Month 12 must not gain a further digit, and level 0 and row 0 must be written as "0" rather
    // than dropped.
    const TileUrlTemplate t(ours);
    EXPECT_EQ(t.url(TileKey{0, 0, 1}, 12), "http://127.0.0.1:8642/tiles/200412/0/0/1.jpg");
}

// The third column is a fragment of the message, so wording may change as long as that word stays.
// A template accepted by mistake fails as well, because nothing is found in an empty problem().
TEST(TileUrlTemplate, RefusesWhatCannotBeATileSourceWithAReason) {
    struct Case { const char* name; const char* text; const char* reason; };
    const Case cases[] = {
        {"empty", "", "http"},
        {"ftp", "ftp://h/{z}/{row}/{col}", "http"},
        {"no scheme", "h/{z}/{row}/{col}", "http"},
        {"a user and password, which would be logged", "http://me:pw@h/{z}/{row}/{col}", "password"},
        {"no server", "http:///{z}/{row}/{col}", "server"},
        {"an unclosed IPv6 bracket", "http://[::1/{z}/{row}/{col}", "server"},
        {"a port that is no number", "http://h:web/{z}/{row}/{col}", "port"},
        {"port zero", "http://h:0/{z}/{row}/{col}", "port"},
        {"port above 65535", "http://h:65536/{z}/{row}/{col}", "port"},
        {"a placeholder in the server's name", "http://{z}.h/{row}/{col}", "placeholder"},
        {"no path", "http://h?z={z}&r={row}&c={col}", "no path"},
        {"a fragment", "http://h/{z}/{row}/{col}#top", "fragment"},
        {"a space", "http://h/my tiles/{z}/{row}/{col}", "space"},
        {"a newline", "http://h/\n{z}/{row}/{col}", "control"},
        {"a non-ASCII character", "http://h/caf\xc3\xa9/{z}/{row}/{col}", "non-ASCII"},
        {"an unknown placeholder", "http://h/{Time}/{z}/{row}/{col}", "{Time}"},
        {"a placeholder in the wrong case", "http://h/{Z}/{row}/{col}", "{Z}"},
        {"an unclosed brace", "http://h/{z/{row}/{col}", "not closed"},
        {"a brace left open at the end", "http://h/{z}/{row}/{col", "not closed"},
        {"a stray closing brace", "http://h/z}/{z}/{row}/{col}", "closes no placeholder"},
        {"no level", "http://h/{row}/{col}", "{z}"},
        {"no row", "http://h/{z}/{col}", "{row}"},
        {"no column", "http://h/{z}/{TileRow}", "{col}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TileUrlTemplate t(c.text);
        EXPECT_NE(t.problem().find(c.reason), std::string::npos) << t.problem();
        // A refused template gives an empty string and never a partly filled address.
        EXPECT_EQ(t.url(TileKey{1, 0, 0}, 1), "");
        EXPECT_EQ(t.matrixSetUrl(1), "");
    }
}

// The expected address is the text before the level, cut back to its last slash, with the file
// name added. For "level{z}_{row}_{col}.png" in folder t, the cut drops "level" and leaves t/.
TEST(TileUrlTemplate, TheMatrixSetLiesInTheFolderAboveTheLevels) {
    struct Case { const char* name; const char* text; int month; const char* url; };
    const Case cases[] = {
        {"the project's server", ours, 7, "http://127.0.0.1:8642/tiles/200407/tilematrixset.json"},
        {"NASA GIBS", gibs, 1,
         "https://gibs.earthdata.nasa.gov/wmts/epsg4326/best/BlueMarble_ShadedRelief_Bathymetry/"
         "default/500m/tilematrixset.json"},
        {"the level inside a file name", "http://h/t/level{z}_{row}_{col}.png", 1, "http://h/t/tilematrixset.json"},
        {"the level at the root", "http://h:81/{TileMatrix}/{TileRow}/{TileCol}", 1,
         "http://h:81/tilematrixset.json"},
        {"the level in the query", "http://h/a/wmts?m={month}&TileMatrix={TileMatrix}&r={TileRow}&c={TileCol}",
         12, "http://h/a/tilematrixset.json"},
        {"the month after the level is not filled in", "http://h/{z}/{month}/{row}/{col}", 5,
         "http://h/tilematrixset.json"},
        {"a row before the level: none", "http://h/{row}/{z}/{col}", 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TileUrlTemplate t(c.text);
        // Stops the test here if the template is refused, since a refused template also returns an
        // empty address and the last row would then pass for the wrong reason.
        ASSERT_EQ(t.problem(), "");
        // With the row ahead of the level, the folder would differ from tile to tile, so no single
        // address exists and the result is empty.
        EXPECT_EQ(t.matrixSetUrl(c.month), c.url);
    }
}

// Scheme, host and port are kept while the whole path is replaced, not just its last folder:
// world/public/ becomes tiles/, without world.
TEST(TileUrlTemplate, TheDefaultIsTheImageryServersTiles) {
    struct Case { const char* name; const char* imagery; const char* tiles; };
    const Case cases[] = {
        {"the build's default", "http://127.0.0.1:8642/public/", ours},
        {"https with a deeper path", "https://maps.example.org/world/public/",
         "https://maps.example.org/tiles/2004{month}/{z}/{row}/{col}.jpg"},
        {"an IPv6 host and port", "http://[::1]:9000/public/", "http://[::1]:9000/tiles/2004{month}/{z}/{row}/{col}.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TileUrlTemplate::defaultFor(c.imagery), c.tiles);
        // Feeds the derived text back through the constructor, so a default that the parser would
        // refuse is caught here.
        EXPECT_EQ(TileUrlTemplate(TileUrlTemplate::defaultFor(c.imagery)).problem(), "");
    }
}

TEST(TileUrlTemplate, TheSourceHashIsFnv1aOfTheTemplateAndTheSetsId) {
    const TileUrlTemplate t(ours);
    // Worked out apart from this code, with FNV-1a's published offset and prime.
    EXPECT_EQ(t.sourceHash("WorldCRS84Quad"), "e06ee2ebe6c18376");
    // A second object with the same text must agree, so the hash depends on the content and not on
    // the instance.
    EXPECT_EQ(t.sourceHash("WorldCRS84Quad"), TileUrlTemplate(ours).sourceHash("WorldCRS84Quad"));
    // Changing either input alone must change the hash: first the set's id, then the template.
    EXPECT_NE(t.sourceHash("500m"), t.sourceHash("WorldCRS84Quad"));
    EXPECT_NE(TileUrlTemplate(gibs).sourceHash("WorldCRS84Quad"), t.sourceHash("WorldCRS84Quad"));
    // The zero byte between them keeps "ab" + "c" apart from "a" + "bc".
    EXPECT_NE(TileUrlTemplate("http://h/{z}/{row}/{col}a").sourceHash("b"),
              TileUrlTemplate("http://h/{z}/{row}/{col}").sourceHash("ab"));
}
