/*
 * Drives a whole-Earth image layer through World::update, one call per tick, and checks how it
 * gets from a missing, cached, damaged or preloaded picture to a texture and a mesh. A local test
 * server counts requests, which tells a picture read from the cache from one that was fetched, and
 * a capturing log counts the error lines. The mesh tests skip the ticks and call createMesh or
 * calculateNormals directly. The download manager, the preload, the scratch arrays and the memory
 * budget are static, so a test that changes one has to put it back for the next.
 */
#include "scene/imagelayer.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/imagjpeg.h>

#include "app/tamsaframe.h"
#include "download/downloadmanager.h"
#include "download/fileinformation.h"
#include "image/imagelimits.h"
#include "scene/texture.h"
#include "scene/texturepreload.h"
#include "scene/vertextable.h"
#include "scene/world.h"
#include "support/pictures.h"
#include "support/pump.h"
#include "support/scratchdirectory.h"
#include "support/testfiles.h"
#include "support/testlog.h"
#include "support/testserver.h"

namespace {
const double pi = 3.141592653589793;
const double R = 6378137;
const char* const fileName = "world.topo.bathy.200403.jpg";

struct ImageLayerFixture : testing::Test {
    static void SetUpTestSuite() {
        clearProxyEnvironment();
        // wxImage keeps its handlers for the whole process, so the JPEG one is added only if
        // nothing before this suite has registered it.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
            wxImage::AddHandler(new wxJPEGHandler);
        // The arrays are static members shared by the layers of all tests here, so one pair serves
        // the whole suite. TearDownTestSuite frees them and clears the pointers, which would
        // otherwise dangle.
        ImageLayer::coeffs = new unsigned char[ImageLayer::scratchSize];
        ImageLayer::normals = new Vector[ImageLayer::scratchSize];
        // The manager is made once and outlives the suite, so a setting changed on it, such as the
        // body check, carries over into later tests until it is set back.
        if (!TamsaFrame::downloadManager)
            TamsaFrame::downloadManager = new DownloadManager;
    }
    static void TearDownTestSuite() {
        delete[] ImageLayer::coeffs;
        delete[] ImageLayer::normals;
        ImageLayer::coeffs = nullptr;
        ImageLayer::normals = nullptr;
    }

    // A world with one whole-Earth image layer whose cache lies in the scratch directory.
    void makeLayer(const wxString& baseUrl) {
        world = new World("Earth", R);
        // The closing slash is needed: cachedPath and the tests append file names to this
        // directory without adding a separator.
        cacheDirectory = scratch.path + "Earth/BmngBathy/";
        layer = new ImageLayer("Base Image - 03.2004", world, fileName, baseUrl, cacheDirectory,
                               Angle(-pi / 2, Angle::RADIANS), Angle(pi / 2, Angle::RADIANS),
                               Angle(-pi, Angle::RADIANS), Angle(pi, Angle::RADIANS), R);
        world->children.push_back(layer);
    }
    void TearDown() override {
        // Let a transfer of this test end before its record and directory go.
        pumpUntil([&] { return !layer || !layer->fileInformation->downloading; }, 5000);
        // The pointers keep their old values after this. A test that calls TearDown itself must
        // therefore set world and layer to null before the fixture's own call comes, or the same
        // world would be deleted twice.
        delete world;
        delete TamsaFrame::texturePreload;
        TamsaFrame::texturePreload = nullptr;
    }

    wxString cachedPath() const { return cacheDirectory + fileName; }

    ScratchDirectory scratch;
    World* world = nullptr;
    ImageLayer* layer = nullptr;
    wxString cacheDirectory;
};

Vector vertexNormal(const VertexTable& table, unsigned v) {
    // A table holds three normal components per vertex in one flat array, so those of vertex 2 are
    // elements 6 to 8. They are stored scaled, with 32767 standing for 1, and the division undoes
    // that.
    return Vector(table.normals[3 * v], table.normals[3 * v + 1], table.normals[3 * v + 2]) / 32767.0;
}
}  // namespace

TEST_F(ImageLayerFixture, AMissingImageIsDownloadedThenDecodedMeshedAndFlagged) {
    TestServer server;
    makeLayer(server.url("/public/"));
    world->update();  // initialises the world; the layer's attempt queues the file at once
    EXPECT_TRUE(layer->fileInformation->downloading);
    EXPECT_FALSE(layer->initialized);
    // The flag asks for a repaint, and with the picture still on its way there is nothing new to
    // show.
    EXPECT_FALSE(world->updated);

    world->update();  // still downloading: nothing happens
    ASSERT_TRUE(pumpUntil([&] { return !layer->fileInformation->downloading; }, 10000));
    ASSERT_FALSE(layer->fileInformation->failed);
    EXPECT_EQ(server.requestCount(wxString("/public/") + fileName), 1);

    // The end of the transfer alone shows nothing: the layer decodes the file and builds its mesh
    // on the next tick.
    world->update();
    EXPECT_TRUE(layer->initialized);
    EXPECT_TRUE(world->updated);
    ASSERT_NE(layer->texture, nullptr);
    EXPECT_EQ(layer->texture->width, 2048);
    ASSERT_NE(layer->vertexTable, nullptr);
    // The mesh is a grid of 32 x 32 = 1024 vertices. Its 31 x 31 cells are split into two
    // triangles each, which gives 2 x 961 = 1922.
    EXPECT_EQ(layer->vertexTable->vertexCount, 1024u);
    EXPECT_EQ(layer->vertexTable->primitiveCount, 1922u);
}

TEST_F(ImageLayerFixture, ACachedImageIsShownOnTheFirstTickWithoutANetworkRequest) {
    TestServer server;
    makeLayer(server.url("/public/"));
    ASSERT_TRUE(wxFileName::Mkdir(cacheDirectory, 0777, wxPATH_MKDIR_FULL));
    // The file has to be in place before the first update, because a first attempt that finds
    // nothing queues a download at once.
    writeFile(cachedPath(), earthJpeg());
    world->update();
    EXPECT_TRUE(layer->initialized);
    EXPECT_TRUE(world->updated);
    EXPECT_EQ(server.requestCount(wxString("/public/") + fileName), 0);
}

TEST_F(ImageLayerFixture, AFailedDownloadSwitchesTheLayerOffForGood) {
    TestServer server({"--mode", "404"});
    makeLayer(server.url("/public/"));
    // The failure is expected to be logged, so the messages are captured here instead of reaching
    // the normal log.
    ScopedCapturingLog capture;
    world->update();
    ASSERT_TRUE(pumpUntil([&] { return !layer->fileInformation->downloading; }, 10000));
    EXPECT_TRUE(layer->fileInformation->failed);
    // The layer learns of the failure on the tick after the transfer ends, and it switches itself
    // off then.
    world->update();
    EXPECT_FALSE(layer->enabled);
    for (int i = 0; i < 3; ++i)
        world->update();
    // Starting the queue by hand and then pumping for a while gives a wrongly queued second
    // request the time to reach the server, so that the count of 1 below means something.
    TamsaFrame::downloadManager->startNextDownload();
    pumpFor(100);
    EXPECT_EQ(server.requestCount(wxString("/public/") + fileName), 1);
    EXPECT_FALSE(layer->initialized);
}

TEST_F(ImageLayerFixture, ARetryRequestFetchesAFailedPictureAgainAndOtherwiseDoesNothing) {
    // The server fails the first request and serves the picture from the second on.
    TestServer server;
    makeLayer(server.url("/failfirst/1/"));
    ScopedCapturingLog capture;
    FileInformation* record = layer->fileInformation;
    world->update();
    ASSERT_TRUE(record->downloading);
    EXPECT_FALSE(layer->requestRetry()) << "nothing has failed yet";
    ASSERT_TRUE(pumpUntil([&] { return !record->downloading; }, 10000));
    ASSERT_TRUE(record->failed);
    // This tick lets the layer see the failure and switch off, which is the state a retry has to
    // bring it back from.
    world->update();
    ASSERT_FALSE(layer->enabled);

    EXPECT_TRUE(layer->requestRetry());
    // Cleared by hand, so that the flag found set below can only come from the retry tick.
    world->updated = false;
    world->update();  // the next tick: the world asks its layer that is off
    EXPECT_TRUE(layer->enabled);
    EXPECT_FALSE(record->failed);
    // The old failure has to go as soon as the retry is queued, not when the picture arrives, or
    // the window would go on showing a reason that no longer holds.
    EXPECT_EQ(record->failure().kind, FileInformation::FailureKind::none);
    EXPECT_TRUE(record->downloading) << "queued and started";
    EXPECT_TRUE(world->updated) << "the window's text must change";
    ASSERT_TRUE(pumpUntil([&] { return !record->downloading; }, 10000));
    world->update();
    EXPECT_TRUE(layer->initialized);
    // One request that the server failed and one that it answered. The ticks in between added
    // none.
    EXPECT_EQ(server.requestCount(wxString("/failfirst/1/") + fileName), 2);

    // Nothing has failed now: a request is refused.
    EXPECT_FALSE(layer->requestRetry());
    world->update();
    TamsaFrame::downloadManager->startNextDownload();
    EXPECT_FALSE(record->downloading);
    EXPECT_EQ(server.requestCount(wxString("/failfirst/1/") + fileName), 2);
}

TEST_F(ImageLayerFixture, AnUnusableImageIsReportedOnceAndNotDecodedAgainUntilItChanges) {
    TestServer server;
    makeLayer(server.url("/public/"));
    ASSERT_TRUE(wxFileName::Mkdir(cacheDirectory, 0777, wxPATH_MKDIR_FULL));
    // A side of 1000 is no power of two, so the file decodes as a picture but cannot be used as a
    // texture.
    ASSERT_TRUE(wxCopyFile(testPicture("1000x1024.jpg"), cachedPath()));

    // Every decode that fails reports: one line is one decode.
    ScopedCapturingLog capture;
    // The first tick reports the file and the other four must recognise it as unchanged, so five
    // ticks leave one error line.
    for (int i = 0; i < 5; ++i)
        world->update();
    EXPECT_FALSE(layer->initialized);
    EXPECT_EQ(layer->texture, nullptr);
    std::vector<wxString> errors = capture.log().texts(wxLOG_Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].Contains(cachedPath())) << errors[0];
    EXPECT_TRUE(errors[0].Contains("powers of two")) << errors[0];
    EXPECT_EQ(server.requestCount(wxString("/public/") + fileName), 0);

    // Another unusable file is a new state: reported once more. So is an intact picture of
    // another format, which is never decoded and stays where it is.
    const struct {
        const char* name;
        const char* picture;
        const char* reason;
    } replacements[] = {
        {"another size", "1024x1000.jpg", "sides not powers of two (1024 x 1000)"},
        {"a PNG", "rgb.png", "it is a PNG picture; only JPEG pictures are supported"},
    };
    for (const auto& r : replacements) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(wxCopyFile(testPicture(r.picture), cachedPath()));
        // Two ticks per replacement: the first has to notice that the file changed, the second has
        // to keep quiet about it.
        world->update();
        world->update();
        errors = capture.log().texts(wxLOG_Error);
        // The colon before the reason and the bracket after it pin the reason down as a whole, so
        // extra words on either side of it would fail.
        EXPECT_TRUE(errors.back().Contains(": " + wxString(r.reason) + " (replace")) << errors.back();
        EXPECT_TRUE(readFile(cachedPath()) == readFile(testPicture(r.picture)));
    }
    // One line for the 1000 x 1024 picture and one for each of the two replacements, although
    // every file was met by at least two ticks.
    EXPECT_EQ(errors.size(), 3u);

    // So is a picture refused only by the memory budget, which stays where it is too.
    world->updated = false;
    writeFile(cachedPath(), earthJpeg());
    // The budget becomes 1048576, half of the picture's 2048 x 1024 = 2097152 pixels, so this
    // otherwise usable picture is refused whatever a pixel takes.
    ImageLimits::setMemoryBudget(1 << 20);
    world->update();
    world->update();
    // The budget is static and would reach into later tests. It is put back before the next
    // ASSERT, which could leave the test early.
    ImageLimits::setMemoryBudget(ImageLimits::defaultMemoryBudget);
    errors = capture.log().texts(wxLOG_Error);
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_TRUE(errors[3].Contains("exceed the memory budget"));
    EXPECT_TRUE(errors[3].Contains("replace or delete the file"));
    EXPECT_TRUE(readFile(cachedPath()) == earthJpeg());
    // Only a damaged file is moved aside to .bad. This one is intact and would be usable under a
    // larger budget, so it keeps its name.
    EXPECT_FALSE(wxFileExists(cachedPath() + ".bad"));
    // The window says why, in the words of the log line, after the repaint it asks for.
    const FileInformation::Failure failure = layer->fileInformation->failure();
    EXPECT_EQ(failure.text, errors[3]);
    EXPECT_EQ(failure.kind, FileInformation::FailureKind::cachedPicture);
    EXPECT_TRUE(failure.text.Contains(": " + failure.reason + " (replace")) << failure.reason;
    EXPECT_TRUE(failure.reason.StartsWith("2048 x 1024 pixels exceed")) << failure.reason;
    EXPECT_TRUE(world->updated);
    EXPECT_FALSE(layer->initialized);

    // A usable replacement is picked up on the next tick, and nothing is said any more.
    world->updated = false;
    ASSERT_TRUE(wxCopyFile(testPicture("512x256.jpg"), cachedPath()));
    world->update();
    EXPECT_TRUE(layer->initialized);
    EXPECT_TRUE(world->updated);
    // Still the four lines from before: the usable picture adds none, and the recorded failure is
    // cleared along with it.
    EXPECT_EQ(capture.log().texts(wxLOG_Error).size(), 4u);
    EXPECT_EQ(layer->fileInformation->failure().kind, FileInformation::FailureKind::none);
    EXPECT_EQ(server.requestCount(wxString("/public/") + fileName), 0);
}

// Each case runs a fresh world and layer on the same cached path and expects the damaged file to
// be moved and fetched again. The limit of one fetch per run must therefore not carry over from
// one case's layer to the next.
TEST_F(ImageLayerFixture, ADamagedCachedPictureIsSetAsideAndFetchedAgainOncePerRun) {
    const std::string earth = earthJpeg();
    struct Case {
        const char* name;
        std::string cached;
        const char* reason;
        const char* mode;  // what the server serves then
        bool checked;      // the download checks the body (off: a broken body is kept)
        bool shown;
    };
    const Case cases[] = {
        {"cut in its scan data", earth.substr(0, earth.size() / 2), "Premature end of JPEG file",
         "ok", true, true},
        {"an empty file", "", "empty file", "ok", true, true},
        {"a login page", "<!DOCTYPE html><html>Log in</html>\n", "not a decodable image", "ok",
         true, true},
        // Its check fails the download: the globe stays off, the set-aside file is kept.
        {"cut, and served cut again", earth.substr(0, earth.size() / 2),
         "Premature end of JPEG file", "cut", true, false},
        // A second damaged file in the same run is reported and left: fetched once only.
        {"cut, and a damaged file cached again", earth.substr(0, earth.size() / 2),
         "Premature end of JPEG file", "cut", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server({"--mode", c.mode});
        makeLayer(server.url("/public/"));
        ASSERT_TRUE(wxFileName::Mkdir(cacheDirectory, 0777, wxPATH_MKDIR_FULL));
        writeFile(cachedPath(), c.cached);
        // With an older .bad already there, the move has to overwrite it. A rename that refuses an
        // existing target would leave the old text and fail the comparison after the first update.
        writeFile(cachedPath() + ".bad", "an older damaged file");
        // An empty check lets the broken body into the cache, so the layer itself meets a second
        // damaged file. The manager is shared, which is why pictureCheck is set again after the
        // ticks.
        if (!c.checked)
            TamsaFrame::downloadManager->setBodyCheck({});
        ScopedCapturingLog capture;

        world->update();
        // The move belongs to the first tick itself, so the damaged bytes are at their new place
        // before the download has ended.
        EXPECT_TRUE(readFile(cachedPath() + ".bad") == c.cached) << "the older .bad is replaced";
        ASSERT_TRUE(pumpUntil([&] { return !layer->fileInformation->downloading; }, 10000));
        // One tick is enough to take the result. The further ones would bring out a second fetch
        // or a repeated error line.
        for (int tick = 0; tick < 3; ++tick)
            world->update();
        TamsaFrame::downloadManager->setBodyCheck(&DownloadManager::pictureCheck);

        EXPECT_EQ(bool(layer->initialized), c.shown);
        EXPECT_EQ(server.requestCount(wxString("/public/") + fileName), 1);
        // The set-aside file is still the one the test wrote: a broken body that was fetched later
        // does not replace it.
        EXPECT_TRUE(readFile(cachedPath() + ".bad") == c.cached);
        const std::vector<wxString> errors = capture.log().texts(wxLOG_Error);
        ASSERT_GE(errors.size(), 1u);
        // The first line is compared as a whole, since it tells the user both where the damaged
        // file went and that a new one is being fetched.
        EXPECT_EQ(errors[0], "Cannot use the cached image " + cachedPath() + ": " + c.reason +
                                 "; it was moved to " + cachedPath() + ".bad and is fetched again");
        if (c.shown) {
            EXPECT_EQ(errors.size(), 1u);
            EXPECT_TRUE(readFile(cachedPath()) == earth);
        } else if (c.checked) {
            // The download's check refused the cut body, so the second line comes from the
            // download. Nothing was placed in the cache and the layer is off.
            ASSERT_EQ(errors.size(), 2u);
            EXPECT_TRUE(errors[1].StartsWith("Download of ")) << errors[1];
            EXPECT_FALSE(wxFileExists(cachedPath()));
            EXPECT_FALSE(layer->enabled);
        } else {
            // Without the check the cut body was cached, so the second line comes from the layer's
            // own decode. The file stays where it is, and the user is asked to deal with it.
            ASSERT_EQ(errors.size(), 2u);
            EXPECT_TRUE(errors[1].Contains("replace or delete the file")) << errors[1];
            EXPECT_TRUE(wxFileExists(cachedPath()));
        }
        // Runs the fixture's clean-up between cases. The pointers are cleared so that the call
        // after the test finds nothing left to delete, and the directory goes so that no cached or
        // .bad file reaches the next case.
        TearDown();
        world = nullptr;
        layer = nullptr;
        wxFileName::Rmdir(scratch.path + "Earth", wxPATH_RMDIR_RECURSIVE);
    }
}

TEST_F(ImageLayerFixture, TheFirstAttemptTakesTheStartUpPreloadOfItsOwnPictureOnly) {
    // The layer's own decodes are cancelled: only a preload taken over shows the picture.
    const std::atomic<bool> cancelled(true);
    const struct {
        const char* name;
        bool ownPath;
    } cases[] = {{"its own picture", true}, {"another picture", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeLayer("http://127.0.0.1:9/public/");
        // The layer holds a pointer to the flag and not a copy, so the flag is declared outside
        // the loop and outlives both layers.
        layer->cancelLoading = &cancelled;
        ASSERT_TRUE(wxFileName::Mkdir(cacheDirectory, 0777, wxPATH_MKDIR_FULL));
        ASSERT_TRUE(wxCopyFile(testPicture("512x256.jpg"), cachedPath()));
        // A second valid picture, so that in the other case the preload succeeds too and is passed
        // over for its path, not for a failure.
        ASSERT_TRUE(wxCopyFile(testPicture("2x2.jpg"), cacheDirectory + "other.jpg"));
        TamsaFrame::texturePreload =
            new TexturePreload(c.ownPath ? cachedPath() : cacheDirectory + "other.jpg");
        ScopedCapturingLog capture;
        world->update();
        // With its own decodes cancelled, the layer can become initialized only through the
        // preload. In the second case the usable file in the cache does not help it.
        EXPECT_EQ(bool(layer->initialized), c.ownPath);
        if (c.ownPath) {
            ASSERT_NE(layer->texture, nullptr);
            EXPECT_EQ(layer->texture->width, 512);
        }
        EXPECT_TRUE(capture.log().texts(wxLOG_Error).empty()) << "a cancel says nothing of a file";
        EXPECT_EQ(TamsaFrame::texturePreload->take(cachedPath()), nullptr) << "taken only once";
        // Deleted and cleared in each round, since the next one stores a new preload in the same
        // static pointer and TearDown deletes whatever is left there.
        delete TamsaFrame::texturePreload;
        TamsaFrame::texturePreload = nullptr;
        delete world;
        world = nullptr;
        layer = nullptr;
    }
}

TEST_F(ImageLayerFixture, APreloadOfAFileThatIsNotThereYetIsDroppedAndTheFileDownloaded) {
    TestServer server;
    makeLayer(server.url("/public/"));
    // Started while the file does not exist, so the preload can only end in a failure. The first
    // update has to drop that result and queue the download.
    TamsaFrame::texturePreload = new TexturePreload(cachedPath());
    world->update();
    EXPECT_TRUE(layer->fileInformation->downloading);
    ASSERT_TRUE(pumpUntil([&] { return !layer->fileInformation->downloading; }, 10000));
    ASSERT_FALSE(layer->fileInformation->failed);
    // Capturing starts after the download, so the error count below covers just the tick that
    // decodes the new file.
    ScopedCapturingLog capture;
    world->update();
    EXPECT_TRUE(layer->initialized) << "the preload's stale failure was used";
    EXPECT_TRUE(capture.log().texts(wxLOG_Error).empty());
}

// Another viewer's download placed the picture after the start-up decode found nothing.
TEST_F(ImageLayerFixture, APictureThatAppearsAfterThePreloadFoundNoFileIsDecodedAndShown) {
    TestServer server;
    makeLayer(server.url("/public/"));
    TamsaFrame::texturePreload = new TexturePreload(cachedPath());
    // Done with the header and the decode once nothing is left to reserve: no storage is
    // made (and no OpenGL called) for a file that is not there.
    ASSERT_TRUE(pumpUntil([] { return !TamsaFrame::texturePreload->reserveStorage(0); }, 5000));
    // The file is written only after the preload has finished without one, so the preload's answer
    // is certainly out of date when the layer asks for it.
    ASSERT_TRUE(wxFileName::Mkdir(cacheDirectory, 0777, wxPATH_MKDIR_FULL));
    writeFile(cachedPath(), earthJpeg());

    ScopedCapturingLog capture;
    world->update();
    EXPECT_TRUE(layer->initialized) << layer->fileInformation->failureText();
    EXPECT_TRUE(world->updated);
    EXPECT_TRUE(capture.log().texts(wxLOG_Error).empty());
    // The layer has to look at the disk again before it turns to the network: the picture is there
    // now, so no request is made.
    EXPECT_EQ(server.requestCount(wxString("/public/") + fileName), 0);
}

TEST_F(ImageLayerFixture, TheWholeEarthMeshRunsNorthToSouthAndWestToEastWithOutwardNormals) {
    makeLayer("http://127.0.0.1:9/public/");
    layer->createMesh();
    const VertexTable& table = *layer->vertexTable;
    ASSERT_EQ(table.vertexCount, 1024u);
    ASSERT_EQ(table.primitiveCount, 1922u);

    // A cell whose north-west vertex is v has v + 1 to the east and v + 32 to the south, and is
    // split into (v, v + 32, v + 1) and (v + 1, v + 32, v + 33). The last cell lies in row 30,
    // column 30: v = 30 x 32 + 30 = 990, and its first triangle is number 2 x (30 x 31 + 30) =
    // 1920.
    struct Triangle { const char* name; unsigned p; unsigned short a, b, c; };
    const Triangle triangles[] = {
        {"first", 0, 0, 32, 1}, {"second", 1, 1, 32, 33},
        {"second last", 1920, 990, 1022, 991}, {"last", 1921, 991, 1022, 1023},
    };
    for (const Triangle& t : triangles) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(table.indices[3 * t.p], t.a);
        EXPECT_EQ(table.indices[3 * t.p + 1], t.b);
        EXPECT_EQ(table.indices[3 * t.p + 2], t.c);
    }

    struct Corner { const char* name; unsigned v; float s, t; double z; };
    // Row 0 ends at vertex 31 and row 31 starts at 31 x 32 = 992. The texture coordinate t is 1 in
    // the north, so the picture's top edge lies at the north pole.
    const Corner corners[] = {
        {"north-west", 0, 0, 1, R}, {"north-east", 31, 1, 1, R},
        {"south-west", 992, 0, 0, -R}, {"south-east", 1023, 1, 0, -R},
    };
    for (const Corner& c : corners) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(table.textureCoordinates[2 * c.v], c.s, 1e-6);
        EXPECT_NEAR(table.textureCoordinates[2 * c.v + 1], c.t, 1e-6);
        EXPECT_NEAR(table.getPosition(c.v).z, c.z, 1);
    }
    // Row 15, column 15 and 16 straddle the Greenwich meridian near the equator.
    const Vector p = table.getPosition(15 * 32 + 16);
    // Row 15 lies at 90 - 180 x 15 / 31, about 2.9 degrees north, and column 16 at -180 + 360 x 16
    // / 31, about 5.8 degrees east. The product of the two cosines is about 0.994, so x is just
    // above the bound.
    EXPECT_GT(p.x, 0.99 * R);

    for (unsigned v = 0; v < table.vertexCount; ++v) {
        const Vector n = vertexNormal(table, v);
        const Vector position = table.getPosition(v).normalized();
        // The product of two vectors is their dot product, so for a normal of length 1 a value
        // above 0.9 keeps it within about 26 degrees of straight outward.
        EXPECT_GT(n * position, 0.9) << "vertex " << v;
        EXPECT_NEAR(n.norm(), 1, 0.05) << "vertex " << v;
    }
}

TEST_F(ImageLayerFixture, LongitudeBoundsAcrossTheAntimeridianAndEqualBoundsGiveARing) {
    struct Case { const char* name; double minDeg, maxDeg, spanDeg; };
    const Case cases[] = {
        {"170 to -170 crosses 180", 170, -170, 20},
        {"equal bounds give a full turn", 30, 30, 360},
        {"-10 to 10", -10, 10, 20},
    };
    makeLayer("http://127.0.0.1:9/public/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layer->minLongitude = Angle(c.minDeg, Angle::DEGREES);
        layer->maxLongitude = Angle(c.maxDeg, Angle::DEGREES);
        // With both latitudes zero the rows all fall on the equator, so vertices 0 and 31, the
        // ends of the first row, give the longitudes of the patch's edges directly.
        layer->minLatitude = Angle(0, Angle::RADIANS);
        layer->maxLatitude = Angle(0, Angle::RADIANS);
        layer->createMesh();
        // Along the equator row, the west and east columns span the patch.
        const Vector west = layer->vertexTable->getPosition(0).cartesianToSpherical();
        const Vector east = layer->vertexTable->getPosition(31).cartesianToSpherical();
        double span = (east.z - west.z) * 180 / pi;
        // Longitudes come back between -180 and 180, so 170 to -170 first gives -340 and becomes
        // 20. A full turn gives about 0, possibly a little above it through rounding, which is why
        // the limit is 1e-3 and not 0.
        if (span < 1e-3)
            span += 360;
        EXPECT_NEAR(west.z * 180 / pi, c.minDeg, 1e-4);
        EXPECT_NEAR(span, c.spanDeg, 1e-3);
    }
}

namespace {
// Face normals summed per vertex and averaged, vertex by vertex through the table's own
// accessors: the reference for calculateNormals.
void referenceNormals(VertexTable& table) {
    std::vector<Vector> sums(table.vertexCount);
    std::vector<int> counts(table.vertexCount);
    for (unsigned p = 0; p < table.primitiveCount; ++p) {
        const unsigned short* corners = table.indices + 3 * p;
        const Vector p0 = table.getPosition(corners[0]);
        // Dividing one vector by another gives their cross product, here of two edges that start
        // at the same corner. The result is brought to length 1 before it is added, so a large
        // triangle counts no more than a small one.
        Vector face = Vector(p0, table.getPosition(corners[1])) /
                      Vector(p0, table.getPosition(corners[2]));
        face.normalize();
        for (int k = 0; k < 3; ++k) {
            sums[corners[k]] += face;
            ++counts[corners[k]];
        }
    }
    // A vertex that belongs to no triangle would have a count of 0 and be divided by it, so the
    // table has to use every vertex at least once.
    for (unsigned v = 0; v < table.vertexCount; ++v)
        table.setNormal(v, sums[v] / double(counts[v]));
}

bool closeTo(double actual, double expected) {
    // The tolerance shrinks with the expected value: 2 may be off by 2e-9, while an expected 0 has
    // to be met exactly.
    return std::fabs(actual - expected) <= 1e-9 * std::fabs(expected);
}

// Counts, indices, and every position, texture coordinate and normal component within
// 1e-9 of the expected value, relative to it.
void expectSameMesh(const VertexTable& actual, const VertexTable& expected) {
    // The counts come first because the loops below run to the expected table's counts and would
    // read past the end of a smaller actual one.
    ASSERT_EQ(actual.vertexCount, expected.vertexCount);
    ASSERT_EQ(actual.primitiveCount, expected.primitiveCount);
    for (unsigned i = 0; i < 3 * expected.primitiveCount; ++i)
        ASSERT_EQ(actual.indices[i], expected.indices[i]) << "index " << i;
    for (unsigned v = 0; v < expected.vertexCount; ++v) {
        for (unsigned k = 0; k < 3; ++k) {
            ASSERT_PRED2(closeTo, actual.positions[3 * v + k], expected.positions[3 * v + k])
                << "position " << v << "[" << k << "]";
            ASSERT_PRED2(closeTo, actual.normals[3 * v + k], expected.normals[3 * v + k])
                << "normal " << v << "[" << k << "]";
        }
        // A table may have no texture coordinates, and then there is nothing to compare. Whether
        // they are looked at depends on the expected table alone.
        if (expected.textureCoordinates) {
            for (unsigned k = 0; k < 2; ++k)
                ASSERT_PRED2(closeTo, actual.textureCoordinates[2 * v + k],
                             expected.textureCoordinates[2 * v + k])
                    << "texture coordinate " << v << "[" << k << "]";
        }
    }
}
}  // namespace

namespace {
// The longitude of a position in degrees, from -180 to 180.
double longitudeDegrees(const Vector& p) {
    // At a pole x and y are both close to zero and the angle says nothing, so the mesh test skips
    // those vertices before it gets here.
    return std::atan2(p.y, p.x) * 180 / pi;
}

// b - a in degrees, brought into [-180, 180).
double eastwardDegrees(double a, double b) {
    // fmod keeps the sign of its first argument, and adding 540 keeps that from being negative for
    // differences down to -540. From 170 to -170 the sum is -340 + 540 = 200, and less 180 that is
    // 20 degrees eastward. Exactly half a turn comes out as -180.
    return std::fmod(b - a + 540.0, 360.0) - 180.0;
}
}  // namespace

TEST_F(ImageLayerFixture, EveryPatchMeshLiesOnTheSphereFacesOutwardAndSpansItsBounds) {
    struct Case {
        const char* name;
        double minLatDeg, maxLatDeg, minLonDeg, maxLonDeg;
        int resolution;
        double lonSpanDeg;  // west to east
    };
    const Case cases[] = {
        {"the whole world", -90, 90, -180, 180, 32, 360},
        {"170 to -170 across the antimeridian", -30, 60, 170, -170, 32, 20},
        {"equal longitude bounds: a full ring", -45, 45, 30, 30, 32, 360},
        // Rows still run southward from the maximum, by the bounds' distance.
        {"a 5 x 5 grid with the latitude bounds reversed", 40, -20, -75, 15, 5, 90},
    };
    makeLayer("http://127.0.0.1:9/public/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layer->minLatitude = Angle(c.minLatDeg, Angle::DEGREES);
        layer->maxLatitude = Angle(c.maxLatDeg, Angle::DEGREES);
        layer->minLongitude = Angle(c.minLonDeg, Angle::DEGREES);
        layer->maxLongitude = Angle(c.maxLonDeg, Angle::DEGREES);
        layer->resolution = c.resolution;
        layer->createMesh();
        const VertexTable& table = *layer->vertexTable;
        const unsigned n = unsigned(c.resolution);
        ASSERT_EQ(table.vertexCount, n * n);
        // The resolution is the number of vertices along a side, one more than the number of
        // cells. The 5 x 5 grid has 25 vertices and 2 x 4 x 4 = 32 triangles.
        ASSERT_EQ(table.primitiveCount, 2 * (n - 1) * (n - 1));
        // The absolute value serves the case with reversed bounds: from 40 to -20 the distance is
        // 60, so its five rows start at -20 and go down to -80 in steps of 15.
        const double latSpanDeg = std::fabs(c.maxLatDeg - c.minLatDeg);

        for (unsigned v = 0; v < table.vertexCount; ++v) {
            const Vector p = table.getPosition(v);
            // The tolerance is about 6.4 in the unit of R, which leaves room for positions stored
            // with less precision than a double.
            ASSERT_NEAR(p.norm(), R, 1e-6 * R) << "vertex " << v << " off the sphere";
            const Vector normal = vertexNormal(table, v);
            ASSERT_NEAR(normal.norm(), 1, 0.05) << "vertex " << v;
            ASSERT_GT(normal * p.normalized(), 0.9) << "vertex " << v << ": not outward";
        }

        // Rows are parallels from the maximum latitude southward, columns meridians from
        // the minimum longitude eastward, both evenly spaced: across 180 degrees too.
        for (unsigned i = 0; i < n; ++i) {
            for (unsigned j = 0; j < n; ++j) {
                const Vector p = table.getPosition(i * n + j);
                const double latitude = std::asin(p.z / p.norm()) * 180 / pi;
                ASSERT_NEAR(latitude, c.maxLatDeg - latSpanDeg * i / (n - 1), 1e-4)
                    << "row " << i << ", column " << j;
                if (std::fabs(latitude) > 89.99)
                    continue;  // at a pole every longitude is the same point
                // Taken round the circle, so that a whole turn's last column may be its
                // first again.
                const double east = eastwardDegrees(c.minLonDeg, longitudeDegrees(p));
                // Comparing the two angles round the circle avoids a false mismatch at the seam.
                // In the last column of a full turn the expected 360 meets a measured value near
                // 0, and their difference still comes out as about 0.
                ASSERT_NEAR(eastwardDegrees(c.lonSpanDeg * j / (n - 1), east), 0, 1e-4)
                    << "row " << i << ", column " << j;
            }
        }

        // A whole turn closes at its seam (the whole world's at 180 degrees): each row's
        // last vertex is its first, within the float step's error, at the picture's
        // other edge.
        if (c.lonSpanDeg == 360) {
            for (unsigned i = 0; i < n; ++i) {
                const unsigned first = i * n, last = first + n - 1;
                EXPECT_LT(Vector(table.getPosition(first), table.getPosition(last)).norm(), 2.0)
                    << "row " << i;
                // The two vertices share a point but not a texture coordinate: s is 0 at one and 1
                // at the other. That is why the seam needs both, since a single vertex could not
                // carry the two edges of the picture.
                EXPECT_EQ(table.textureCoordinates[2 * first], 0.0f) << "row " << i;
                EXPECT_NEAR(table.textureCoordinates[2 * last], 1.0f, 1e-6) << "row " << i;
            }
        }

        // Every triangle is counter-clockwise seen from outside: its front faces outward.
        for (unsigned t = 0; t < table.primitiveCount; ++t) {
            const unsigned short* corner = table.indices + 3 * t;
            const Vector a = table.getPosition(corner[0]), b = table.getPosition(corner[1]),
                         d = table.getPosition(corner[2]);
            const Vector face = Vector(a, b) / Vector(a, d);
            // The sum of the corners points from the sphere's centre through the middle of the
            // triangle, so a positive dot product with the face normal means outward. Swapping two
            // corners would turn the sign.
            ASSERT_GT(face * (a + b + d), 0) << "triangle " << t << " faces inward";
        }

        // The picture's corners on the patch's: its top row is the northern edge.
        struct Corner { const char* name; unsigned v; float s, t; };
        // The corner indices follow from the resolution: with n = 5 they are 0, 4, 20 and 24.
        const Corner corners[] = {
            {"north-west", 0, 0, 1}, {"north-east", n - 1, 1, 1},
            {"south-west", n * (n - 1), 0, 0}, {"south-east", n * n - 1, 1, 0},
        };
        for (const Corner& k : corners) {
            SCOPED_TRACE(k.name);
            EXPECT_NEAR(table.textureCoordinates[2 * k.v], k.s, 1e-6);
            EXPECT_NEAR(table.textureCoordinates[2 * k.v + 1], k.t, 1e-6);
        }
    }
}

TEST_F(ImageLayerFixture, NormalsOfAnyTableAverageTheFacesAroundEachVertex) {
    // Not a grid: four triangles over five vertices in no particular order, each vertex
    // shared by one to three of them.
    const float corners[][3] = {
        {0, 0, 1}, {2, 0, 0}, {0, 3, 0.5f}, {-1, -1, -2}, {5, 7, -1},
    };
    // Vertex 3 occurs in one triangle, so its normal is that face's own. Vertex 0 occurs in three
    // and gets the average of their normals.
    const unsigned short triangles[][3] = {{0, 1, 2}, {3, 0, 4}, {4, 2, 0}, {1, 4, 2}};
    // Two tables with the same contents: one goes through calculateNormals, the other through
    // referenceNormals, and the results have to agree. No layer is made, so TearDown finds null
    // pointers and has nothing to wait for.
    VertexTable table(5, true, false, false);
    VertexTable expected(5, true, false, false);
    for (unsigned v = 0; v < 5; ++v) {
        const Vector p(corners[v][0], corners[v][1], corners[v][2]);
        table.setPosition(v, p);
        expected.setPosition(v, p);
    }
    table.setPrimitiveCount(4);
    expected.setPrimitiveCount(4);
    for (unsigned p = 0; p < 4; ++p) {
        table.setPrimitive(p, triangles[p][0], triangles[p][1], triangles[p][2]);
        expected.setPrimitive(p, triangles[p][0], triangles[p][1], triangles[p][2]);
    }
    ImageLayer::calculateNormals(&table);
    referenceNormals(expected);
    expectSameMesh(table, expected);
}
