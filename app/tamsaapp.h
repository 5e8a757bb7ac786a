#pragma once

#include <cstdio>

#include <wx/app.h>

// The log file "tamsalog.txt" in the working directory; null when it could not be opened
// or is no regular file (the log then goes to standard error, which says why in one
// line). Opened by TamsaApp::OnInit, never closed.
extern FILE* logFile;

// The application object. OnInit names the application, opens the log, works out the
// per-user directories and creates the download manager, the keeper of the window's
// place and the main window.
// Its command-line hooks read CommandLine's option table. Runs on the GUI thread only.
class TamsaApp : public wxApp {
public:
    bool OnInit() override;
    // After the window has gone: the download manager, and with it its last worker, so
    // that no thread object is left when the toolkit ends.
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    // SIGTERM, SIGINT or SIGHUP, once it has closed the window; 0 while none has. main()
    // raises it again once the toolkit has ended, so that the exit status tells which
    // signal ended the program.
    static int endingSignal;

private:
    // Called by the toolkit's event loop, not in the signal's own context: closes the
    // window as its close box does (the update thread stops, a transfer is cancelled).
    static void onEndingSignal(int signal);
};
