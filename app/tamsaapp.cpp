#include "app/tamsaapp.h"

#include <csignal>

#include <wx/cmdline.h>
#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "app/asserthandler.h"
#include "app/commandline.h"
#include "app/configpersistence.h"
#include "app/exception.h"
#include "app/logfile.h"
#include "app/tamsaframe.h"
#include "download/downloadmanager.h"
#include "download/logtext.h"
#include "scene/texturepreload.h"

FILE* logFile = nullptr;
int TamsaApp::endingSignal = 0;

namespace {
const int endingSignals[] = {SIGTERM, SIGINT, SIGHUP};

const char* signalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        return "SIGHUP";
    }
}
}  // namespace

bool TamsaApp::OnInit() {
    SetVendorName("Tamsa Project");
    SetAppName("Tamsa");

    const LogFile::Opened log = LogFile::open("tamsalog.txt");
    logFile = log.stream;
    TamsaFrame::logPath = log.path;
    // A null stream makes wxLogStderr write to standard error; the toolkit owns the target.
    delete wxLog::SetActiveTarget(new wxLogStderr(logFile));
    AssertHandler::logReady();
    if (!log.refusal.empty())
        wxLogMessage("%s", LogText::escaped(log.refusal));

    if (!wxApp::OnInit())
        return false;

    // A logout, a Ctrl+C or a service manager's stop ends the program the orderly way.
    for (int signal : endingSignals)
        SetSignalHandler(signal, &TamsaApp::onEndingSignal);

    try {
        wxImage::AddHandler(new wxJPEGHandler);

        TamsaFrame::directoryPath = wxStandardPaths::Get().GetUserDataDir();
        const wxString separator(wxFileName::GetPathSeparators()[0]);
        TamsaFrame::configPath = TamsaFrame::directoryPath + separator + TamsaFrame::configPath;
        TamsaFrame::cachePath = TamsaFrame::directoryPath + separator + TamsaFrame::cachePath;

        // The cached picture is read and decoded while the toolkit builds the window; the
        // image layer takes it on its first attempt (a missing file ends the thread at once).
        const int month = int(wxDateTime::GetCurrentMonth()) + 1;
        // The canvas offers it a context to upload through as soon as it is on screen.
        TamsaFrame::texturePreload = new TexturePreload(TamsaFrame::baseImagePath(month), true);

        TamsaFrame::downloadManager = new DownloadManager;
        TamsaFrame::persistence = new ConfigPersistence(TamsaFrame::configPath);

        new TamsaFrame(this);
    } catch (Exception& e) {
        e.log();
    }
    return true;
}

int TamsaApp::OnExit() {
    delete TamsaFrame::downloadManager;
    TamsaFrame::downloadManager = nullptr;
    return wxApp::OnExit();
}

void TamsaApp::onEndingSignal(int signal) {
    if (endingSignal != 0)
        return;  // the close is under way
    endingSignal = signal;
    wxLogMessage("%s", wxString("Closing on ") + signalName(signal));
    if (wxWindow* window = wxTheApp->GetTopWindow())
        window->Close();
    else
        wxTheApp->ExitMainLoop();
    // A close box's click comes with events that run the idle processing, which deletes
    // the closed window and ends the loop; a signal brings none.
    wxWakeUpIdle();
}

// Not the base class's table: the viewer's own replaces it, and main() has read the same.
void TamsaApp::OnInitCmdLine(wxCmdLineParser& parser) {
    CommandLine::describe(parser);
}

bool TamsaApp::OnCmdLineParsed(wxCmdLineParser& parser) {
    return CommandLine::apply(parser) == CommandLine::proceed;
}
