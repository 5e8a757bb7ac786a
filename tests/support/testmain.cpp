// Main of the tests that need no display: a console toolkit application, so that
// strings, files, threads, logging and pending events work.
#include <gtest/gtest.h>
#include <wx/init.h>

#include "support/testlog.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk()) {
        fprintf(stderr, "could not initialise wxWidgets\n");
        return 1;
    }
    installHeadlessHandlers();
    return RUN_ALL_TESTS();
}
