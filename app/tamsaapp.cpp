#include "app/tamsaapp.h"

#include <wx/cmdline.h>
#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "app/commandline.h"
#include "app/exception.h"
#include "app/tamsaframe.h"
#include "download/downloadmanager.h"
#include "scene/texturepreload.h"

FILE* logFile = nullptr;

bool TamsaApp::OnInit() {
    SetVendorName("Tamsa Project");
    SetAppName("Tamsa");

    logFile = fopen("tamsalog.txt", "a");
    // A null stream makes wxLogStderr write to standard error; the toolkit owns the target.
    delete wxLog::SetActiveTarget(new wxLogStderr(logFile));

    if (!wxApp::OnInit())
        return false;

    try {
        wxImage::AddHandler(new wxJPEGHandler);

        TamsaFrame::directoryPath = wxStandardPaths::Get().GetUserDataDir();
        const wxString separator(wxFileName::GetPathSeparators()[0]);
        TamsaFrame::configPath = TamsaFrame::directoryPath + separator + TamsaFrame::configPath;
        TamsaFrame::cachePath = TamsaFrame::directoryPath + separator + TamsaFrame::cachePath;

        // The cached picture is read and decoded while the toolkit builds the window; the
        // image layer takes it on its first attempt (a missing file ends the thread at once).
        const int month = int(wxDateTime::GetCurrentMonth()) + 1;
        TamsaFrame::texturePreload = new TexturePreload(TamsaFrame::baseImagePath(month));

        TamsaFrame::downloadManager = new DownloadManager;

        new TamsaFrame(this);
    } catch (Exception& e) {
        e.log();
    }
    return true;
}

// Not the base class's table: the viewer's own replaces it, and main() has read the same.
void TamsaApp::OnInitCmdLine(wxCmdLineParser& parser) {
    CommandLine::describe(parser);
}

bool TamsaApp::OnCmdLineParsed(wxCmdLineParser& parser) {
    return CommandLine::apply(parser) == CommandLine::proceed;
}
