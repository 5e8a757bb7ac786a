#include "app/windowicons.h"

#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/icon.h>

#include "support/scratchdirectory.h"

// TAMSA_ICON_BUILD_DIR: the PNGs the build made, in icons/NxN/ under it.
namespace {
const char* const appId = "io.github.tamsa.WorldExplorer";

std::set<int> sizesOf(const wxIconBundle& icons) {
    std::set<int> sizes;
    for (size_t i = 0; i < icons.GetIconCount(); ++i) {
        const wxIcon icon = icons.GetIconByIndex(i);
        EXPECT_EQ(icon.GetWidth(), icon.GetHeight());
        sizes.insert(icon.GetWidth());
    }
    return sizes;
}

// An install prefix of its own, removed at the end of the test.
class Prefix {
public:
    Prefix() : scratch("tamsa-icons-test-"), path(scratch.path.BeforeLast('/')) {}

    // Puts the build's PNG of this size where an installation puts it.
    void install(int size) const {
        const wxString target = WindowIcons::installedPath(path, size);
        ASSERT_TRUE(wxFileName::Mkdir(wxFileName(target).GetPath(), 0755, wxPATH_MKDIR_FULL));
        const wxString source = wxString::Format("%s/icons/%dx%d/%s.png", TAMSA_ICON_BUILD_DIR,
                                                 size, size, appId);
        ASSERT_TRUE(wxCopyFile(source, target)) << source;
    }
    // Puts a file there that is not a PNG.
    void installBroken(int size) const {
        const wxString target = WindowIcons::installedPath(path, size);
        ASSERT_TRUE(wxFileName::Mkdir(wxFileName(target).GetPath(), 0755, wxPATH_MKDIR_FULL));
        wxFFile file(target, "w");
        ASSERT_TRUE(file.Write("<svg>not a PNG</svg>"));
    }

    ScratchDirectory scratch;
    wxString path;  // the scratch directory, without the trailing "/"
};
}  // namespace

TEST(WindowIcons, InstalledSizesWinAndTheBuiltInOnesStandIn) {
    const std::set<int> builtIn = {48, 128};
    struct Case {
        const char* name;
        std::vector<int> installed, broken;
        std::set<int> expected;
    };
    const Case cases[] = {
        {"all three installed", {48, 128, 256}, {}, {48, 128, 256}},
        {"only the largest installed", {256}, {}, {256}},
        {"one broken file is passed over", {48, 256}, {128}, {48, 256}},
        {"nothing installed", {}, {}, builtIn},
        {"every installed file broken", {}, {48, 128, 256}, builtIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prefix prefix;
        for (int size : c.installed)
            prefix.install(size);
        for (int size : c.broken)
            prefix.installBroken(size);
        EXPECT_EQ(sizesOf(WindowIcons::load(prefix.path)), c.expected);
    }
    EXPECT_EQ(sizesOf(WindowIcons::load(wxString())), builtIn);
}

TEST(WindowIcons, TheInstallPrefixIsTheFolderAboveBin) {
    // Test programs lie in the build tree, not in a bin folder.
    EXPECT_EQ(WindowIcons::installPrefix(), wxString());
    EXPECT_EQ(WindowIcons::installedPath("/usr", 48),
              wxString("/usr/share/icons/hicolor/48x48/apps/") + appId + ".png");
}
