#include "app/asserthandler.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include "support/testlog.h"

TEST(AssertHandler, AFailedCheckIsLoggedOnceForEachPlaceAndTheProgramGoesOn) {
    ScopedCapturingLog capture;
    AssertHandler::logReady();
    const wxAssertHandler_t previous = AssertHandler::install();
    for (int i = 0; i < 3; ++i)
        wxFAIL_MSG("a check in a loop");
    wxFAIL_MSG("another place");
    wxSetAssertHandler(previous);
    wxLog::FlushActive();
    const auto errors = capture.log().texts(wxLOG_Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].StartsWith("Internal check failed")) << errors[0];
    EXPECT_TRUE(errors[0].Contains("asserthandler_test.cpp:")) << errors[0];
    EXPECT_TRUE(errors[0].Contains("a check in a loop")) << errors[0];
    EXPECT_TRUE(errors[1].Contains("another place")) << errors[1];
}
