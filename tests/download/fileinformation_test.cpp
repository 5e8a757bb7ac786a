#include "download/fileinformation.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>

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
    ASSERT_TRUE(wxMkdir(file.localTmpPath()));
    EXPECT_FALSE(file.localTmpFileExists()) << "a directory does not count";
    ASSERT_TRUE(wxRmdir(file.localTmpPath()));
    writeFile(file.localTmpPath(), "");
    EXPECT_TRUE(file.localTmpFileExists());
}

TEST(FileInformation, RenameReplacesTheFinalFileAndLeavesNoTemporaryFile) {
    ScratchDirectory dir;
    FileInformation file("a.jpg", "http://h/", dir.path);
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
