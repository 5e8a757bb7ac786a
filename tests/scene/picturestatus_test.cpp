/*
 * Checks how PictureStatus::of reads a FileInformation into a kind, byte counts, a reason, a host
 * and a file name. Both tests walk a table: each row builds its own FileInformation, puts it in a
 * state, takes one status from it and compares the fields. The first test covers which state wins
 * when several are set, the second how the host is cut out of the base URL.
 */
#include "scene/picturestatus.h"

#include <gtest/gtest.h>

#include "download/fileinformation.h"

TEST(PictureStatus, TellsAFailureFirstThenTheWaitThenTheDownload) {
    typedef FileInformation::FailureKind Failure;
    struct Case {
        const char* name;
        bool downloading, waiting;
        Failure failure;
        // A total of 0 stands for a size not known: 1000 of 0 must come through unchanged, still
        // as a download.
        long long downloaded, total;
        PictureStatus expected;
    };
    const Case cases[] = {
        {"nothing under way", false, false, Failure::none, 0, 0, PictureStatus()},
        {"a download before its first byte", true, false, Failure::none, 0, 0,
         PictureStatus(PictureStatus::downloading)},
        {"a download with its size", true, false, Failure::none, 1000, 4000,
         PictureStatus(PictureStatus::downloading, 1000, 4000)},
        {"a download without a size", true, false, Failure::none, 1000, 0,
         PictureStatus(PictureStatus::downloading, 1000, 0)},
        {"another viewer downloads", false, true, Failure::none, 0, 0,
         PictureStatus(PictureStatus::waiting)},
        {"the download failed", false, false, Failure::download, 1000, 4000,
         PictureStatus(PictureStatus::downloadFailed, 0, 0, "why")},
        {"the cached picture cannot be used", false, false, Failure::cachedPicture, 0, 0,
         PictureStatus(PictureStatus::unusable, 0, 0, "why")},
        // The failure is kept before `downloading` falls: a reader in between sees the end.
        {"failed, downloading not yet cleared", true, false, Failure::download, 5, 9,
         PictureStatus(PictureStatus::downloadFailed, 0, 0, "why")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileInformation file("a.jpg", "http://h/public/", "/c/");
        file.downloading = c.downloading;
        file.waiting = c.waiting;
        file.downloadedBytes = c.downloaded;
        file.totalBytes = c.total;
        // The two texts go different ways: the short one becomes the status's reason, the long one
        // comes back from failureText().
        if (c.failure != Failure::none)
            file.setFailure(c.failure, "why", "the log line: why");
        const PictureStatus status = PictureStatus::of(file);
        EXPECT_EQ(status.kind, c.expected.kind);
        // A failure drops the progress: the row with 5 of 9 bytes must give 0 and 0.
        EXPECT_EQ(status.downloaded, c.expected.downloaded);
        EXPECT_EQ(status.total, c.expected.total);
        EXPECT_EQ(status.reason, c.expected.reason);
        if (c.failure != Failure::none) {
            EXPECT_EQ(file.failureText(), "the log line: why");
            // Clearing the failure uncovers the flags beneath it: the row with `downloading` still
            // set goes back to downloading, the other failed rows to none.
            file.clearFailure();
            EXPECT_EQ(PictureStatus::of(file).kind,
                      c.downloading ? PictureStatus::downloading : PictureStatus::none);
        }
    }
}

TEST(PictureStatus, NamesTheFileAndTheHostItComesFrom) {
    struct Case {
        const char* name;
        const char* baseUrl;
        // Port and IPv6 brackets stay, a user name goes; without a scheme the host is empty, even
        // where the text starts with a host name.
        const char* host;
    };
    const Case cases[] = {
        {"a port", "http://127.0.0.1:8642/public/", "127.0.0.1:8642"},
        {"a name", "https://imagery.example.org/public/", "imagery.example.org"},
        {"IPv6", "http://[::1]:8642/public/", "[::1]:8642"},
        {"a user name is left out", "http://someone@imagery.test/public/", "imagery.test"},
        {"no path", "http://imagery.test", "imagery.test"},
        {"no scheme", "imagery.test/public/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileInformation file("world.topo.bathy.200412.jpg", c.baseUrl, "/c/");
        file.setFailure(FileInformation::FailureKind::download, "why", "the log line: why");
        const PictureStatus status = PictureStatus::of(file);
        EXPECT_EQ(status.host, c.host);
        EXPECT_EQ(status.file, "world.topo.bathy.200412.jpg");
    }
}
