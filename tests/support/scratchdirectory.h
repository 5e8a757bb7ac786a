#pragma once

#include <wx/string.h>

// A fresh directory under /tmp for the life of the object, removed with its contents at
// the end. `path` ends with "/"; it is empty (and the current test has failed) when the
// directory could not be made.
class ScratchDirectory {
public:
    // `prefix`: the start of the directory's name, e.g. "tamsa-download-".
    explicit ScratchDirectory(const char* prefix = "tamsa-test-");
    ~ScratchDirectory();

    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    wxString path;
};
