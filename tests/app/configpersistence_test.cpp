#include "app/configpersistence.h"

#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>

#include "support/scratchdirectory.h"
#include "support/testfiles.h"
#include "support/testlog.h"

namespace {
const std::string earlierVersion =
    "[Persistent_Options/Window/frame]\nx=61\ny=47\nw=500\nh=330\nMaximized=0\nIconized=0\n"
    "decor_l=1\ndecor_r=1\ndecor_t=20\ndecor_b=5\n";
}  // namespace

TEST(ConfigPersistence, ParseReadsTheWindowEntryAndRefusesWhatIsNoSettingsFile) {
    // problem: a fragment of the reason, or null for a settings file.
    struct Case {
        const char* name;
        std::string text;
        const char* problem;
        bool found;
        wxRect normal;
        bool maximized;
        const char* toggles = "001";  // graticule, coastlines, readout
    };
    const Case cases[] = {
        {"what an earlier version wrote", earlierVersion, nullptr, true, {61, 47, 500, 330}, false},
        {"maximised, CR LF line ends, comments, blanks and spaces",
         "# kept by Tamsa\r\n\r\n[ Persistent_Options/Window/frame ]\r\n; the place\r\n"
         "x = -40\r\ny=0\r\n  w=1024\r\nh=768\r\nMaximized=1\r\n",
         nullptr, true, {-40, 0, 1024, 768}, true},
        {"sizes that fit no display are still read",
         "[Persistent_Options/Window/frame]\nx=0\ny=0\nw=-500\nh=999999\n", nullptr, true,
         {0, 0, -500, 999999}, false},
        {"the same keys in another group", "[Other]\nx=1\ny=2\nw=300\nh=200\n", nullptr, false, {}, false},
        {"an entry without its height", "[Persistent_Options/Window/frame]\nx=1\ny=2\nw=300\n",
         nullptr, false, {}, false},
        {"empty", "", nullptr, false, {}, false},
        {"a single line =1", "=1\n", "line 1 ", false, {}, false},
        {"a line without =", "[Persistent_Options/Window/frame]\nx=1\nhello\n", "line 3 ", false, {}, false},
        {"an unclosed group", "[Persistent_Options/Window/frame\nx=1\n", "line 1 ", false, {}, false},
        {"an empty group", "[ ]\n", "line 1 ", false, {}, false},
        {"binary bytes", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "not text", false, {}, false},
        {"invalid UTF-8", "# caf\xc3\x28\nx=1\n", "not text", false, {}, false},
        {"a side that is not a whole number", "[Persistent_Options/Window/frame]\nw=12.5\n",
         "line 2 gives w", false, {}, false},
        {"a side of ten digits", "[Persistent_Options/Window/frame]\nh=1234567890\n",
         "line 2 gives h", false, {}, false},
        {"Maximized neither 0 nor 1", "[Persistent_Options/Window/frame]\nMaximized=yes\n",
         "Maximized", false, {}, false},
        {"the toggles with the window",
         "[Persistent_Options/Window/frame]\nx=1\ny=2\nw=300\nh=200\nGraticule=1\nCoastlines=0\n"
         "Readout=0\n",
         nullptr, true, {1, 2, 300, 200}, false, "100"},
        {"the toggles alone, as a --geometry run leaves them",
         "[Persistent_Options/Window/frame]\nCoastlines=1\n", nullptr, false, {}, false, "011"},
        {"the toggles in another group count for nothing", "[Other]\nGraticule=1\n", nullptr, false,
         {}, false, "001"},
        {"a toggle neither 0 nor 1", "[Persistent_Options/Window/frame]\nReadout=on\n",
         "line 2 gives Readout", false, {}, false, "001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigPersistence::Window window;
        bool found = true;
        const wxString problem = ConfigPersistence::parse(c.text, window, found);
        if (c.problem)
            EXPECT_TRUE(problem.Contains(c.problem)) << problem;
        else
            EXPECT_TRUE(problem.empty()) << problem;
        EXPECT_EQ(found, c.found);
        if (c.found) {
            EXPECT_EQ(window.normal, c.normal);
            EXPECT_EQ(window.maximized, c.maximized);
        }
        const std::string toggles = {window.toggles.graticule ? '1' : '0',
                                     window.toggles.coastlines ? '1' : '0',
                                     window.toggles.readout ? '1' : '0'};
        EXPECT_EQ(toggles, c.toggles);
    }
}

TEST(ConfigPersistence, SaveWritesWhatRestoreReadsBackMakingTheFolder) {
    ScratchDirectory scratch("tamsa-config-");
    const wxString folder = scratch.path + "home/.Tamsa/config";
    ConfigPersistence persistence(folder);
    const ConfigPersistence::Window windows[] = {
        {{61, 47, 500, 330}, false, {}},
        {{-1200, -30, 800, 600}, true, {true, true, false, false}},
        // No place kept: the toggles alone.
        {{}, false, {true, false, false, false}},
    };
    for (const ConfigPersistence::Window& w : windows) {
        ScopedCapturingLog capture;
        persistence.save(w);
        ConfigPersistence::Window read;
        EXPECT_EQ(persistence.restore(read), !w.normal.IsEmpty());
        EXPECT_EQ(read.normal, w.normal);
        EXPECT_EQ(read.maximized, w.maximized);
        EXPECT_EQ(read.toggles.graticule, w.toggles.graticule);
        EXPECT_EQ(read.toggles.coastlines, w.toggles.coastlines);
        EXPECT_EQ(read.toggles.readout, w.toggles.readout);
        EXPECT_TRUE(capture.log().entries().empty());
    }
    // Nothing beside it: the file is written under another name and renamed.
    wxArrayString files;
    wxDir::GetAllFiles(folder, &files);
    EXPECT_EQ(files.size(), 1u);
}

TEST(ConfigPersistence, RestoreSetsAsideAFileThatCannotBeUsedWithOneLogLine) {
    // problem: a fragment of the one error line, or null where the file is used (or
    // missing) and nothing is logged.
    struct Case {
        const char* name;
        void (*make)(const wxString& path);
        bool restored;
        const char* problem;
    };
    const Case cases[] = {
        {"no file", [](const wxString&) {}, false, nullptr},
        {"a good file", [](const wxString& path) { writeFile(path, earlierVersion); }, true, nullptr},
        {"binary bytes",
         [](const wxString& path) { writeFile(path, std::string("\0\x01\xfe\xff", 4)); }, false,
         "not text"},
        {"a single line =1", [](const wxString& path) { writeFile(path, "=1\n"); }, false, "line 1"},
        {"10 MB", [](const wxString& path) { writeFile(path, std::string(10 << 20, 'x')); },
         false, "larger than 64 KiB"},
        {"a FIFO, which a blocking open would wait on",
         [](const wxString& path) { mkfifo(path.fn_str(), 0600); }, false, "not a regular file"},
        {"a folder", [](const wxString& path) { wxFileName::Mkdir(path); }, false,
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch("tamsa-config-");
        ConfigPersistence persistence(scratch.path + "config");
        wxFileName::Mkdir(scratch.path + "config");
        const wxString path = persistence.fileName();
        c.make(path);
        const std::string before = wxFileName::FileExists(path) ? readFile(path) : std::string();
        ScopedCapturingLog capture;
        ConfigPersistence::Window window;
        EXPECT_EQ(persistence.restore(window), c.restored);
        wxLog::FlushActive();
        const auto errors = capture.log().texts(wxLOG_Error);
        if (!c.problem) {
            EXPECT_TRUE(capture.log().entries().empty());
            EXPECT_FALSE(wxFileName::Exists(path + ".bad"));
            continue;
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].Contains(c.problem)) << errors[0];
        EXPECT_TRUE(errors[0].Contains(path + ".bad")) << errors[0];
        EXPECT_FALSE(wxFileName::Exists(path));
        EXPECT_TRUE(wxFileName::Exists(path + ".bad"));
        if (wxFileName::FileExists(path + ".bad") && !before.empty()) {
            EXPECT_TRUE(readFile(path + ".bad") == before);
        }
        // The next start finds no file and says nothing.
        EXPECT_FALSE(persistence.restore(window));
        wxLog::FlushActive();
        EXPECT_EQ(capture.log().entries().size(), 1u);
    }
}
