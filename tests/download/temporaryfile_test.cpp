/*
 * Puts real files, links, directories and FIFOs in a scratch directory and checks from outside,
 * with plain POSIX calls, what TemporaryFile makes of them. One table prepares a different state
 * at the path for each row and then runs the same checks on it; the other tests cover removal
 * before closing and the wording of errors. The lock probe opens the path anew, because flock
 * locks belong to an open file description, so two descriptions conflict even within one process.
 */
#include "download/temporaryfile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/wfstream.h>

#include "support/scratchdirectory.h"
#include "support/testfiles.h"


namespace {
// Whether another open file description could take the lock on `path` now.
bool lockIsFree(const wxString& path) {
    const int fd = open(path.fn_str(), O_RDONLY);
    // A path that cannot be opened counts as not free, so a missing file cannot pass for a
    // released lock.
    if (fd < 0)
        return false;
    // Without LOCK_NB a held lock would block the test instead of giving false.
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing the only descriptor also drops the lock just taken, so the probe does not disturb
    // later checks.
    close(fd);
    return free;
}
}  // namespace

TEST(TemporaryFile, OpensOnlyARegularFileThatNobodyHoldsAndEmptiesItOnlyThen) {
    enum Setup { Nothing, StaleFile, LockedFile, Link, Directory, Fifo };
    struct Case {
        const char* name;
        Setup setup;
        TemporaryFile::OpenResult result;
        const char* left;  // what the path holds afterwards; null: no regular file
    };
    const Case cases[] = {
        {"nothing there yet", Nothing, TemporaryFile::Opened, ""},
        {"a file left by an earlier run", StaleFile, TemporaryFile::Opened, ""},
        {"a file that another viewer holds", LockedFile, TemporaryFile::Held, "another viewer's bytes"},
        // Not followed: the file it points to is not emptied.
        {"a symbolic link", Link, TemporaryFile::Failed, nullptr},
        {"a directory", Directory, TemporaryFile::Failed, nullptr},
        // Refused without waiting for a reader.
        {"a FIFO", Fifo, TemporaryFile::Failed, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        const wxString path = dir.path + "a.jpg.tmp";
        const wxString target = dir.path + "precious";
        // Written for each row, not just for the link, so the check of its bytes further down
        // holds everywhere.
        writeFile(target, "precious bytes");
        int holder = -1;
        switch (c.setup) {
        case Nothing:
            break;
        case StaleFile:
            writeFile(path, "half a picture");
            break;
        case LockedFile:
            writeFile(path, "another viewer's bytes");
            // Stays open until the end of the row, since closing it would release the lock before
            // open() meets it.
            holder = open(path.fn_str(), O_RDONLY);
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
            break;
        case Link:
            ASSERT_EQ(symlink(target.fn_str(), path.fn_str()), 0);
            break;
        case Directory:
            ASSERT_TRUE(wxMkdir(path));
            break;
        case Fifo:
            ASSERT_EQ(mkfifo(path.fn_str(), 0600), 0);
            break;
        }

        TemporaryFile tmp(path);
        EXPECT_EQ(tmp.open(), c.result) << tmp.failure;
        EXPECT_EQ(tmp.stream() != nullptr, c.result == TemporaryFile::Opened);
        // Only Failed comes with a text; Held is an ordinary outcome and leaves it empty.
        EXPECT_EQ(tmp.failure.empty(), c.result != TemporaryFile::Failed) << tmp.failure;
        // lstat looks at the link itself; stat would follow it and report the regular file behind
        // it.
        struct stat left;
        ASSERT_EQ(lstat(path.fn_str(), &left), 0);
        EXPECT_EQ(S_ISREG(left.st_mode), c.left != nullptr) << "what was there is left as it was";
        if (c.left) {
            EXPECT_EQ(readFile(path), c.left);
        }
        EXPECT_EQ(readFile(target), "precious bytes");
        if (c.result == TemporaryFile::Opened) {
            EXPECT_FALSE(lockIsFree(path)) << "the file is written under its lock";
            tmp.close();
            EXPECT_TRUE(lockIsFree(path)) << "closing releases the lock";
        }
        if (holder >= 0)
            close(holder);
    }
}

TEST(TemporaryFile, RemoveTakesTheFileAwayWhileItIsStillLocked) {
    ScratchDirectory dir;
    TemporaryFile tmp(dir.path + "a.jpg.tmp");
    ASSERT_EQ(tmp.open(), TemporaryFile::Opened);
    tmp.stream()->Write("abc", 3);
    tmp.remove();
    EXPECT_FALSE(wxFileExists(tmp.path));
    // The name is gone, but the stream and its descriptor stay usable.
    EXPECT_NE(tmp.stream(), nullptr) << "the lock is kept until close";
    EXPECT_EQ(tmp.writeError(), 0);
}

TEST(TemporaryFile, ErrorsAreSaidInPlainWords) {
    EXPECT_EQ(TemporaryFile::describe(ENOSPC), "the disk is full");
    EXPECT_EQ(TemporaryFile::describe(EDQUOT), "the disk quota is used up");
    // Only some text is required for other codes, so their wording may vary.
    EXPECT_FALSE(TemporaryFile::describe(EACCES).empty());
}
