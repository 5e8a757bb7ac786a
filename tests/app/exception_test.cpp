#include "app/exception.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "support/testlog.h"

namespace {
// Logs through a real wxLogStderr into a file, the way the application does.
std::string logThroughFile(Exception e) {
    const wxString path = wxFileName::CreateTempFileName("tamsa-exception");
    FILE* file = fopen(path.utf8_str(), "a");
    wxLog* previous = wxLog::SetActiveTarget(new wxLogStderr(file));
    e.log();
    wxLog::FlushActive();
    delete wxLog::SetActiveTarget(previous);
    fclose(file);
    wxString text;
    wxFFile(path).ReadAll(&text);
    wxRemoveFile(path);
    return text.ToStdString();
}
}  // namespace

TEST(Exception, LogWritesOneErrorLineWithTheMessageLiterally) {
    struct Case { const char* name; const char* message; const char* logged; };
    const Case cases[] = {
        {"plain", "image missing", "image missing"},
        {"format directives", "100%d of %s done %n %%", "100%d of %s done %n %%"},
        {"empty", "", ""},
        {"a newline and an escape", "no file /home/a\nb\x1b[2J", "no file /home/a\\nb\\x1b[2J"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = logThroughFile(Exception(c.message));
        const std::string suffix = std::string(": Error: ") + c.logged + "\n";
        ASSERT_GE(text.size(), suffix.size());
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
        // A time stamp stands before ": Error: ".
        EXPECT_GT(text.size(), suffix.size());
    }
}

TEST(Exception, CopiesCarryTheMessage) {
    Exception original("first");
    Exception copy = original;
    original.message = "changed";
    EXPECT_EQ(copy.message, "first");
    ScopedCapturingLog capture;
    copy.log();
    ASSERT_EQ(capture.log().texts(wxLOG_Error).size(), 1u);
    EXPECT_EQ(capture.log().texts(wxLOG_Error)[0], "first");
}
