#include "download/temporaryfile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>
#include <wx/wfstream.h>

TemporaryFile::TemporaryFile(const wxString& path) : path(path.Clone()), fileStream(nullptr) {}

TemporaryFile::~TemporaryFile() {
    close();
}

TemporaryFile::OpenResult TemporaryFile::fail(const wxString& reason) {
    failure = reason;
    return Failed;
}

TemporaryFile::OpenResult TemporaryFile::open() {
    close();
    const wxCharBuffer name = path.fn_str();
    // No O_TRUNC: the file may be another viewer's, which only the lock's holder empties.
    // A link at the path is refused rather than followed, and a FIFO does not block.
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0)
        return fail(describe(errno));
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return fail("it is not a regular file");
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Held : fail(describe(error));
    }
    // The lock's last holder may have renamed or removed the file after it was opened
    // here: the lock is then on a file that no longer has this name, and not ours.
    struct stat named;
    if (lstat(name, &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        ::close(fd);
        return Held;
    }
    // Only a file left by an earlier transfer is emptied: ext4 writes a file truncated to
    // nothing back at its close, which a fresh one need not wait for.
    if ((opened.st_size > 0 && ftruncate(fd, 0) != 0) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(describe(error));
    }
    // The stream owns the descriptor from here: closing it releases the lock.
    fileStream = new wxFileOutputStream(fd);
    return Opened;
}

int TemporaryFile::writeError() const {
    return fileStream ? fileStream->GetFile()->GetLastError() : 0;
}

void TemporaryFile::remove() {
    if (fileStream)
        ::unlink(path.fn_str());
}

void TemporaryFile::close() {
    // Closed before it is deleted: the stream's destructor would fsync an open file, which
    // costs a third of a fast download's time and buys nothing that a cache needs.
    if (fileStream)
        fileStream->Close();
    delete fileStream;
    fileStream = nullptr;
}

wxString TemporaryFile::describe(int error) {
    switch (error) {
    case ENOSPC:
        return "the disk is full";
    case EDQUOT:
        return "the disk quota is used up";
    default:
        return wxSysErrorMsgStr(error);
    }
}
