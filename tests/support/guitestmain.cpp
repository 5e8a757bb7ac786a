// Main of the tests that use real windows and OpenGL: starts the toolkit's GUI on the
// display in DISPLAY (the Xvfb of scripts/test) and runs the tests on the GUI thread.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>

#include "support/guitest.h"
#include "support/testlog.h"

// Outside an anonymous namespace: wxIMPLEMENT_APP_NO_MAIN defines wxGetApp() for it, which
// would otherwise be an unused function of internal linkage.
class GuiTestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    installHeadlessHandlers();
    if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "could not start the toolkit's GUI (is DISPLAY set?)\n");
        return 1;
    }
    // Starting the GUI installs the toolkit's dialog log target: replace it again.
    installHeadlessHandlers();
    int result;
    {
        // An active loop lets the tests pump GUI events without entering MainLoop.
        wxGUIEventLoop loop;
        wxEventLoopActivator activate(&loop);
        result = RUN_ALL_TESTS();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    // Only now: frames left to the toolkit to delete end their update threads in the
    // cleanup, and a thread still ticking would make the cache folders again.
    removeScratchCache();
    return result;
}
