// The program's entry point: the command line is read before the toolkit starts, since
// GTK's set-up needs a display and --help, --version and a refusal must not; then the
// toolkit creates the one TamsaApp and runs it. A failed check inside the toolkit is
// logged from the start, never shown as a dialog.
#include <csignal>

#include <wx/msgout.h>

#include "app/asserthandler.h"
#include "app/commandline.h"
#include "app/tamsaapp.h"

wxIMPLEMENT_APP_NO_MAIN(TamsaApp);

int main(int argc, char** argv) {
    AssertHandler::install();
    delete wxMessageOutput::Set(new wxMessageOutputStderr);
    const int status = CommandLine::parse(argc, argv);
    if (status != CommandLine::proceed) {
        delete wxMessageOutput::Set(nullptr);
        return status;
    }
    const int result = wxEntry(argc, argv);
    if (TamsaApp::endingSignal != 0) {
        // The window has closed and the log is complete; the caller learns from the exit
        // status which signal ended the program.
        std::signal(TamsaApp::endingSignal, SIG_DFL);
        std::raise(TamsaApp::endingSignal);
    }
    return result;
}
