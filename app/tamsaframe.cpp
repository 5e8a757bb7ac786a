#include "app/tamsaframe.h"

#include <vector>

#include <GL/gl.h>
#include <wx/datetime.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "app/commandline.h"
#include "app/configpersistence.h"
#include "app/updatethread.h"
#include "app/windowkeeper.h"
#include "app/windowplace.h"
#include "app/windowicons.h"
#include "download/downloadmanager.h"
#include "geometry/angle.h"
#include "scene/coastlinelayer.h"
#include "scene/drawingcontext.h"
#include "scene/graticulelayer.h"
#include "scene/imagelayer.h"
#include "scene/texturepreload.h"
#include "scene/tilelayer.h"
#include "scene/world.h"
#include "view/camera.h"
#include "view/tamsaglcanvas.h"

wxString TamsaFrame::directoryPath;
wxString TamsaFrame::configPath = "config";
wxString TamsaFrame::cachePath = "cache";
wxString TamsaFrame::logPath;
DownloadManager* TamsaFrame::downloadManager = nullptr;
ConfigPersistence* TamsaFrame::persistence = nullptr;
TexturePreload* TamsaFrame::texturePreload = nullptr;

wxBEGIN_EVENT_TABLE(TamsaFrame, wxFrame)
    EVT_CLOSE(TamsaFrame::onClose)
wxEND_EVENT_TABLE()

namespace {
// The toolkit's default frame style: caption, clip children, close, system menu,
// minimise, maximise and resize border.
const long frameStyle = 0x20401E40;
const wxWindowID frameId = 6000;
const double earthRadius = 6378137;  // WGS 84 equatorial radius, metres
const unsigned threadPriority = 25;  // below the GUI thread (50 is normal)
const double pi = 3.141592653589793;
// The longest the first render pass waits for the tick that takes an uploaded picture.
const int firstTickWaitMs = 250;
}

TamsaFrame::TamsaFrame(TamsaApp* application)
    : application(application), canvas(nullptr), updateThread(nullptr),
      threadStopped(false), world(nullptr), baseImageLayer(nullptr), tileLayer(nullptr),
      closing(false), keeper(nullptr) {
    Create(nullptr, frameId, "Tamsa World Explorer", wxDefaultPosition, wxDefaultSize,
           frameStyle, "frame");
    SetIcons(WindowIcons::load(WindowIcons::installPrefix()));
    place();
    Show();
    canvas = new TamsaGLCanvas(this);
    // Now, so that the start-up picture is uploaded while the window is still being built.
    canvas->offerUploadContext();
    canvas->toggles = settings.toggles;
    canvas->toggles.help = false;  // never kept: a start shows the globe
    keeper->watch(canvas);
    // Allocated once, so that building a mesh never allocates them.
    ImageLayer::coeffs = new unsigned char[ImageLayer::scratchSize];
    ImageLayer::normals = new Vector[ImageLayer::scratchSize];
    buildDefaultScene();
}

wxString TamsaFrame::baseImageLayerName(int month) {
    return wxString::Format("Base Image - %02d.2004", month);
}

wxString TamsaFrame::baseImageFileName(int month) {
    return wxString::Format("world.topo.bathy.2004%02d.jpg", month);
}

wxString TamsaFrame::baseImageDirectory() {
    return cachePath + "/Earth/BmngBathy/";
}

wxString TamsaFrame::baseImagePath(int month) {
    // Formed as the layer forms it, so that the layer recognises the preload's path.
    wxFileName file;
    file.Assign(baseImageDirectory(), baseImageFileName(month));
    return file.GetFullPath();
}

void TamsaFrame::place() {
    keeper = new WindowKeeper(this);
    // Read whatever the start's place: the toggles count for a --geometry run too.
    const bool restored = persistence && persistence->restore(settings);
    settingsHadWindow = restored;
    const std::vector<WindowPlace::Display> displays = WindowPlace::displays();
    const wxRect workArea =
        displays.empty() ? wxDisplay().GetClientArea() : displays.front().workArea;
    if (CommandLine::geometrySize != wxDefaultSize) {
        const wxSize& size = CommandLine::geometrySize;
        wxPoint at = CommandLine::geometryPosition;
        if (at == wxDefaultPosition) {
            keeper->openInsideCentred(size, workArea);
            return;
        }
        // The outer size, as far as the toolkit knows the window manager's frame yet.
        SetClientSize(size);
        const wxPoint onto = WindowPlace::ontoDisplays(wxRect(at, GetSize()), displays).GetPosition();
        if (onto != at)
            wxLogMessage("%s", wxString::Format("--geometry %dx%d+%d+%d puts the window off every "
                                                "display; it opens at +%d+%d instead",
                                                size.x, size.y, at.x, at.y, onto.x, onto.y));
        at = onto;
        keeper->openInside(size, at);
        return;
    }
    if (restored) {
        const ConfigPersistence::Window& kept = settings;
        if (WindowPlace::fits(kept.normal, displays)) {
            keeper->open(kept.normal, kept.maximized);
            return;
        }
        const wxRect& r = kept.normal;
        wxLogMessage("%s", wxString::Format("The window's kept size and place, %d x %d at (%d, %d), "
                                            "do not fit the displays attached now; it opens as "
                                            "at a first start",
                                            r.width, r.height, r.x, r.y));
    }
    keeper->open(WindowPlace::first(workArea), false);
}

void TamsaFrame::buildDefaultScene() {
    world = new World("Earth", earthRadius);
    // The camera takes its viewport from the canvas, which must exist by now.
    canvas->camera = new Camera(world->radius, canvas);

    // Read once: a run that goes on past the end of a month keeps its first picture.
    const int month = int(wxDateTime::GetCurrentMonth()) + 1;
    const wxString localDirectory = baseImageDirectory();
    const wxString baseUrl = CommandLine::imageryUrl;
    ImageLayer* layer = new ImageLayer(
        baseImageLayerName(month), world, baseImageFileName(month), baseUrl, localDirectory,
        Angle(-pi / 2, Angle::RADIANS), Angle(pi / 2, Angle::RADIANS),
        Angle(-pi, Angle::RADIANS), Angle(pi, Angle::RADIANS), world->radius);
    layer->enabled = true;
    layer->cancelLoading = &closing;
    // The layer does not append itself.
    world->children.push_back(layer);
    baseImageLayer = layer;

    if (CommandLine::tilesEnabled) {
        TileLayer::Settings tiles;
        tiles.urlTemplate = std::string(CommandLine::tilesUrl.utf8_str());
        tiles.matrixSet = CommandLine::tileMatrixSet;
        tiles.cacheDirectory = std::string((localDirectory + "tiles/").utf8_str());
        tiles.cacheBytes = (long long)CommandLine::tileCacheSize;
        tiles.month = month;
        tiles.radius = world->radius;
        tileLayer = new TileLayer("Detail tiles", world, tiles, layer);
        // Drawn after the picture, over it.
        world->children.push_back(tileLayer);
    }
    // Drawn over the picture while the user has them switched on, the coasts over the grid.
    world->children.push_back(new GraticuleLayer("Graticule", world, world->radius));
    world->children.push_back(new CoastlineLayer("Coastlines and borders", world, world->radius,
                                                 CoastlineLayer::dataDirectory()));
}

void TamsaFrame::stopTiles() {
    if (!tileLayer)
        return;
    tileLayer->stop();
    // Its textures go while the context that holds them is still there.
    if (canvas && canvas->makeCurrent())
        tileLayer->releaseTextures();
}

TamsaFrame::~TamsaFrame() {
    delete keeper;
    keeper = nullptr;
    cancelLoading();
    stopUpdateThread();
    // Nobody can be waiting in its take() any more.
    delete texturePreload;
    texturePreload = nullptr;
    stopTiles();
    if (world) {
        baseImageLayer = nullptr;
        tileLayer = nullptr;
        delete world;
        world = nullptr;
    }
    if (canvas) {
        delete canvas;
        canvas = nullptr;
    }
    delete[] ImageLayer::coeffs;
    ImageLayer::coeffs = nullptr;
    delete[] ImageLayer::normals;
    ImageLayer::normals = nullptr;
}

void TamsaFrame::render() {
    if (!canvas)
        return;
    DrawingContext::check("TamsaFrame::render");
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Set after the clear: it applies to the next pass, and equals OpenGL's initial value.
    glClearColor(0, 0, 0, 0);
    if (!world) {
        canvas->SwapBuffers();
        wxMilliSleep(25);
        return;
    }
    if (!updateThread && !threadStopped.load(std::memory_order_acquire)) {
        startUpdateThread();
        awaitPreloadedPicture();
    }
    canvas->camera->update();
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT, canvas->wireframe ? GL_LINE : GL_FILL);
    // Cleared before drawing, so that a change flagged meanwhile leads to one more pass.
    world->updated.store(false, std::memory_order_release);
    world->render(canvas);
    // Layers switch depth testing on while they draw; it stays off between passes.
    glDisable(GL_DEPTH_TEST);
    // The status while the globe is not drawn, and what is switched on over it: with
    // nothing to show it draws nothing, so that the globe's pixels stay exactly as they are.
    canvas->drawStatus();
}

void TamsaFrame::awaitPreloadedPicture() {
    if (!updateThread || !baseImageLayer || !texturePreload || !texturePreload->uploaded())
        return;
    // The tick only takes the texture and meshes the sphere: a few milliseconds.
    const wxLongLong deadline = wxGetUTCTimeMillis() + firstTickWaitMs;
    while (!baseImageLayer->initialized.load(std::memory_order_acquire) &&
           !threadStopped.load(std::memory_order_acquire) && wxGetUTCTimeMillis() < deadline)
        wxMilliSleep(1);
}

void TamsaFrame::startUpdateThread() {
    updateThread = new UpdateThread(this);
    if (updateThread->Create() != wxTHREAD_NO_ERROR) {
        // Never started, so the object is still ours. Marked stopped, so that no later
        // pass tries again and the close handler does not wait for it.
        delete updateThread;
        updateThread = nullptr;
        threadStopped.store(true, std::memory_order_release);
        wxLogError("%s", "Could not create the update thread; the globe will not be loaded");
        return;
    }
    updateThread->SetPriority(threadPriority);
    if (updateThread->Run() != wxTHREAD_NO_ERROR) {
        delete updateThread;
        updateThread = nullptr;
        threadStopped.store(true, std::memory_order_release);
        wxLogError("%s", "Could not start the update thread; the globe will not be loaded");
    }
}

void TamsaFrame::stopUpdateThread() {
    if (!updateThread)
        return;
    updateThread->running.store(false, std::memory_order_release);
    // Joined rather than left to free itself: a thread object still there when the
    // process ends is reported on standard error.
    updateThread->Wait();
    delete updateThread;
    updateThread = nullptr;
}

void TamsaFrame::cancelLoading() {
    closing.store(true, std::memory_order_release);
    if (texturePreload)
        texturePreload->cancel();
}

void TamsaFrame::onClose(wxCloseEvent& event) {
    // Written now, while the window still stands where the user left it.
    ConfigPersistence::Window kept = settings;
    if (!keeper || !keeper->kept(kept)) {
        // This run's place is not kept: the file's entry stays as it was.
        if (!settingsHadWindow)
            kept.normal = wxRect();
    }
    if (canvas)
        kept.toggles = canvas->toggles;
    if (persistence)
        persistence->save(kept);
    // A decode of a big picture takes seconds; the update thread may be inside one, or
    // waiting for the preload's.
    cancelLoading();
    stopTiles();
    stopUpdateThread();
    // Now that no transfer can start any more: end a running one, so that the program
    // exits promptly with no half-written final file.
    if (downloadManager)
        downloadManager->shutdown();
    event.Skip();
}
