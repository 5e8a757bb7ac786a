#pragma once

#include <atomic>

#include <wx/frame.h>
#include <wx/string.h>

#include "app/configpersistence.h"

class DownloadManager;
class ImageLayer;
class TamsaApp;
class TexturePreload;
class TileLayer;
class TamsaGLCanvas;
class UpdateThread;
class WindowKeeper;
class World;

// The one top-level window. Owns the OpenGL canvas and the scene's root World, starts
// the update thread from the first render pass that has a world and stops it when the
// window closes, keeping its size and place for the next run. Everything here runs on
// the GUI thread; the update thread reads `world` and sets `threadStopped`.
class TamsaFrame : public wxFrame {
public:
    explicit TamsaFrame(TamsaApp* application);
    ~TamsaFrame() override;

    TamsaFrame(const TamsaFrame&) = delete;
    TamsaFrame& operator=(const TamsaFrame&) = delete;

    // One render pass into the canvas's current context; the canvas flushes and swaps.
    void render();

    void onClose(wxCloseEvent& event);

    TamsaApp* application;
    TamsaGLCanvas* canvas;        // owned
    UpdateThread* updateThread;   // owned; joined and deleted when the window closes
    std::atomic<bool> threadStopped;
    World* world;                 // owned
    // The default scene's layer of the Earth's picture, whose status the window shows
    // while it draws nothing; not owned (the world owns it).
    ImageLayer* baseImageLayer;
    // The default scene's detail tiles, drawn over that picture; null with --no-tiles. Not
    // owned (the world owns it); the close stops its threads and frees its textures.
    TileLayer* tileLayer;
    // Raised by the close (release) before the update thread is stopped: the image
    // layer's decode under way (acquire) ends, so that the close does not wait for it.
    std::atomic<bool> closing;
    // Opens the window at its place and follows its normal size and place; owned.
    WindowKeeper* keeper;
    // The settings file's entry as the start found it: written back at the close with this
    // run's toggles, and with its place where this run's is not kept (--geometry).
    ConfigPersistence::Window settings;
    bool settingsHadWindow = false;

    // The default scene's names for a month, 1 for January to 12 for December:
    // "Base Image - MM.2004" and "world.topo.bathy.2004MM.jpg".
    static wxString baseImageLayerName(int month);
    static wxString baseImageFileName(int month);
    // Where the default scene's layer finds that month's picture in the cache.
    static wxString baseImageDirectory();
    static wxString baseImagePath(int month);

    // Per-user directories, set once by TamsaApp::OnInit.
    static wxString directoryPath;
    static wxString configPath;
    static wxString cachePath;
    // The log file's absolute path, for the window's texts; empty while the log goes to
    // standard error.
    static wxString logPath;
    static DownloadManager* downloadManager;  // deleted by TamsaApp::OnExit, after the window
    // Keeps the window's size and place across runs; lives until the process ends.
    // Null: the window opens at its first place each time (the tests' frames).
    static ConfigPersistence* persistence;
    // The cached picture's decode, started by TamsaApp::OnInit before the frame exists and
    // taken by the image layer's first attempt; the close cancels it and the destructor
    // deletes it. Null when start-up started none.
    static TexturePreload* texturePreload;

private:
    // Before the window is shown: --geometry (moved onto the nearest display when it lies
    // off every one), else the place kept from the last run where it fits the displays
    // attached now, else the first start's place.
    void place();
    void buildDefaultScene();
    void startUpdateThread();
    // When the start-up picture is a texture already, waits up to firstTickWaitMs for the
    // update thread's first tick to take it, so that the first render pass draws the globe.
    void awaitPreloadedPicture();
    // Clears the thread's run flag, waits until it has stopped and deletes it.
    void stopUpdateThread();
    // Ends the decodes under way (the layer's and the preload's), so that the update
    // thread's tick ends soon.
    void cancelLoading();
    // Stops the tile layer's threads and frees its textures; the canvas must still be there.
    void stopTiles();

    wxDECLARE_EVENT_TABLE();
};
