/*
 * Checks how a cached file's paths and URL are built, and how its bytes move between the final
 * path, that path with .tmp and that path with .bad. The tests that touch the disk each use
 * scratch directories, put known bytes at those paths, call the operation and read back what is
 * there. Moving aside depends on an identity taken earlier and on the lock of a running download,
 * so that test changes the disk between taking the identity and making the call. The last test
 * races real threads for one folder.
 */
#include "download/fileinformation.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "download/temporaryfile.h"
#include "image/fileidentity.h"
#include "support/scratchdirectory.h"
#include "support/testfiles.h"
#include "support/testlog.h"

TEST(FileInformation, PathsAndUrlArePlainConcatenations) {
    struct Case {
        const char* name;
        const char* fileName;
        const char* baseUrl;
        const char* directory;
        const char* localPath;
        const char* url;
    };
    // No separator is added or checked: "/c/dir" and "a.jpg" give "/c/dira.jpg", so whoever
    // supplies a directory or base URL must end it with a slash.
    const Case cases[] = {
        {"with separators", "world.topo.bathy.200407.jpg", "http://h/public/", "/c/Earth/BmngBathy/",
         "/c/Earth/BmngBathy/world.topo.bathy.200407.jpg", "http://h/public/world.topo.bathy.200407.jpg"},
        {"directory without separator", "a.jpg", "http://h/p/", "/c/dir", "/c/dira.jpg", "http://h/p/a.jpg"},
        {"base url without slash", "a.jpg", "http://h/public", "/c/", "/c/a.jpg", "http://h/publica.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileInformation file(c.fileName, c.baseUrl, c.directory);
        EXPECT_EQ(file.fileName, c.fileName);
        EXPECT_EQ(file.baseUrl, c.baseUrl);
        EXPECT_EQ(file.localDirectory, c.directory);
        EXPECT_EQ(file.localPath(), c.localPath);
        EXPECT_EQ(file.localTmpPath(), wxString(c.localPath) + ".tmp");
        EXPECT_EQ(file.url(), c.url);
        EXPECT_FALSE(file.downloading.load());
        EXPECT_FALSE(file.failed.load());
    }
}

TEST(FileInformation, TmpFileExistsOnlyForARegularFileAtTheTemporaryPath) {
    ScratchDirectory dir;
    FileInformation file("a.jpg", "http://h/", dir.path);
    EXPECT_FALSE(file.localTmpFileExists());
    writeFile(file.localPath(), "final");
    EXPECT_FALSE(file.localTmpFileExists()) << "the final file is not the temporary one";
    // A directory at the temporary path tells a regular-file check from a mere existence check. It
    // must go again before the next step can create a file under that name.
    ASSERT_TRUE(wxMkdir(file.localTmpPath()));
    EXPECT_FALSE(file.localTmpFileExists()) << "a directory does not count";
    ASSERT_TRUE(wxRmdir(file.localTmpPath()));
    // Zero bytes are enough: a transfer that has only just created its file already counts.
    writeFile(file.localTmpPath(), "");
    EXPECT_TRUE(file.localTmpFileExists());
}

TEST(FileInformation, RenameReplacesTheFinalFileAndLeavesNoTemporaryFile) {
    ScratchDirectory dir;
    FileInformation file("a.jpg", "http://h/", dir.path);
    // The old content is longer than the new, so overwriting in place without truncating would
    // leave a visible tail after "new".
    writeFile(file.localPath(), "an older and longer final file");
    writeFile(file.localTmpPath(), "new");
    file.renameTmpFile();
    EXPECT_EQ(readFile(file.localPath()), "new");
    EXPECT_FALSE(wxFileExists(file.localTmpPath()));
}

TEST(FileInformation, RenameWithoutTemporaryFileChangesNothing) {
    ScratchDirectory dir;
    FileInformation file("a.jpg", "http://h/", dir.path);
    writeFile(file.localPath(), "kept");
    ScopedCapturingLog capture;
    file.renameTmpFile();
    EXPECT_EQ(readFile(file.localPath()), "kept");
    EXPECT_FALSE(file.localTmpFileExists());
}

// A slower viewer decoded the damaged file too: it may move aside only that very file.
TEST(FileInformation, MoveAsideMovesOnlyTheDecodedFileAndOnlyUnderTheDownloadLock) {
    enum class Then { nothing, replaced, appended, retimed, removed, downloadRuns, tmpLeftOver };
    struct Case {
        const char* name;
        Then then;  // what happens between the decode and the move
        FileInformation::MoveAside result;
        const char* final;  // what is at the final path afterwards; null: nothing
    };
    using M = FileInformation::MoveAside;
    const Case cases[] = {
        {"the decoded file", Then::nothing, M::moved, nullptr},
        {"a .tmp left by a transfer that died", Then::tmpLeftOver, M::moved, nullptr},
        {"replaced by another viewer's download", Then::replaced, M::changed, "a good picture"},
        {"rewritten where it lies", Then::appended, M::changed, "damaged, and more"},
        {"the same bytes with another time", Then::retimed, M::changed, "damaged"},
        {"gone", Then::removed, M::changed, nullptr},
        {"while a download holds the lock", Then::downloadRuns, M::busy, "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        FileInformation file("a.jpg", "http://h/", dir.path);
        writeFile(file.localPath(), "damaged");
        // An earlier .bad file is present in every case, so a move must replace it, and a refused
        // move must leave it as it was.
        writeFile(file.localPath() + ".bad", "an older damaged file");
        // The identity has to be taken before the switch, while the path still holds the bytes
        // that count as decoded; taken later, it would describe the replacement and match.
        const FileIdentity decoded = FileIdentity::ofPath(file.localPath());
        // Declared outside the switch so that in the downloadRuns case the opened file, and its
        // lock, last through moveAside and the checks below.
        TemporaryFile download(file.localTmpPath());
        switch (c.then) {
        case Then::nothing:
            break;
        case Then::tmpLeftOver:
            writeFile(file.localTmpPath(), "half a picture");
            break;
        case Then::replaced:
            // Renaming puts a different file at the same path, whereas the appended case truncates
            // and rewrites the existing one, growing it from 7 to 17 bytes.
            writeFile(dir.path + "other.tmp", "a good picture");
            ASSERT_TRUE(wxRenameFile(dir.path + "other.tmp", file.localPath()));
            break;
        case Then::appended:
            writeFile(file.localPath(), "damaged, and more");
            break;
        case Then::retimed: {
            // UTIME_OMIT keeps the access time and only the modification time changes, so size and
            // content alone could not reveal this case.
            const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, file.localPath().fn_str(), times, 0), 0);
            break;
        }
        case Then::removed:
            ASSERT_TRUE(wxRemoveFile(file.localPath()));
            break;
        case Then::downloadRuns:
            ASSERT_EQ(download.open(), TemporaryFile::Opened);
            break;
        }
        ScopedCapturingLog capture;
        EXPECT_EQ(int(file.moveAside(decoded)), int(c.result));
        if (c.final) {
            EXPECT_EQ(readFile(file.localPath()), c.final);
        } else {
            EXPECT_FALSE(wxFileExists(file.localPath()));
        }
        EXPECT_EQ(readFile(file.localPath() + ".bad"),
                  c.result == M::moved ? "damaged" : "an older damaged file");
        // The leftover .tmp has no lock holder and must be gone after the call, while the one made
        // by open() must survive the busy result.
        EXPECT_EQ(wxFileExists(file.localTmpPath()), c.then == Then::downloadRuns)
            << "only a running download's file stays";
    }
}

// Two viewers starting on a cold cache make the same folders at the same moment.
TEST(FileInformation, AFolderThatAnotherViewerMakesAtTheSameMomentIsNoFailure) {
    ScratchDirectory dir;
    const int viewers = 8;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // The round number starts a new path, so all five levels, from "0" down to "BmngBathy" in
        // the first round, are absent and every one can be raced for.
        const std::string folder =
            std::string(dir.path.utf8_str()) + std::to_string(round) + "/.Tamsa/cache/Earth/BmngBathy/";
        std::atomic<int> ready(0);
        // One slot per thread: each writes only its own element, so no lock is needed, and the
        // slots are read after the joins.
        std::vector<std::string> failures(viewers);
        std::vector<std::thread> threads;
        for (int v = 0; v < viewers; ++v) {
            threads.emplace_back([&, v] {
                // Each thread builds its own wxString from the shared std::string, which is only
                // read.
                const FileInformation file("a.jpg", "http://h/", wxString::FromUTF8(folder));
                ++ready;
                // Spins until the eighth thread has counted itself, so that the calls start as
                // close together as possible; without it, early threads could finish before later
                // ones start.
                while (ready.load() < viewers) {
                }
                // An empty result means success, and any other text is the failure reported for
                // this viewer.
                failures[v] = std::string(file.makeLocalDirectory().utf8_str());
            });
        }
        for (std::thread& t : threads)
            t.join();
        for (const std::string& failure : failures)
            EXPECT_EQ(failure, "");
        EXPECT_TRUE(wxDirExists(wxString::FromUTF8(folder)));
    }
}
