#pragma once

#include <cstdio>

#include <wx/app.h>

// The log file "tamsalog.txt" in the working directory; null when it could not be opened
// (the log then goes to standard error). Opened by TamsaApp::OnInit, never closed.
extern FILE* logFile;

// The application object. OnInit names the application, opens the log, works out the
// per-user directories and creates the download manager, the keeper of the window's
// place and the main window.
// Its command-line hooks read CommandLine's option table. Runs on the GUI thread only.
class TamsaApp : public wxApp {
public:
    bool OnInit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
};
