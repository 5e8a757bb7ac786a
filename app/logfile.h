#pragma once

#include <cstdio>

#include <wx/string.h>

// Opens the log file for appending, but only a regular file (or a symbolic link to one),
// and never waits: a named pipe without a reader, or a device, in its place would hold the
// start in open(), or take the log somewhere that keeps nothing. Run once by
// TamsaApp::OnInit, on the GUI thread, before any other thread exists.
class LogFile {
public:
    struct Opened {
        FILE* stream = nullptr;  // owned by nobody, never closed; null: the log goes to stderr
        wxString path;           // the file's absolute path; empty when stream is null
        wxString refusal;        // when stream is null: why, as one sentence
    };

    // `name` relative to the working directory, or absolute.
    static Opened open(const wxString& name);
};
