/*
 * Lets mkdtemp pick and create a unique directory, then deletes the whole tree.
 */
#include "support/scratchdirectory.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <wx/filename.h>

ScratchDirectory::ScratchDirectory(const char* prefix) {
    std::string name = std::string("/tmp/") + prefix + "XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable buffer and `name` then holds the
    // real path.
    if (mkdtemp(&name[0]))
        path = wxString(name) + "/";
    EXPECT_FALSE(path.empty()) << "could not create a scratch directory " << name;
}

ScratchDirectory::~ScratchDirectory() {
    if (!path.empty())
        wxFileName::Rmdir(path, wxPATH_RMDIR_RECURSIVE);
}
