#include "app/logfile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>

#include "download/temporaryfile.h"

namespace {
wxString kindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISSOCK(mode))
        return "a socket";
    return "something else";
}

wxString notRegular(const wxString& path, mode_t mode) {
    return "The log file " + path + " is " + kindOf(mode) +
           ", not a regular file: the log goes to standard error";
}

wxString couldNotOpen(const wxString& path, int error) {
    return "Could not open the log file " + path + ": " + TemporaryFile::describe(error) +
           "; the log goes to standard error";
}
}  // namespace

LogFile::Opened LogFile::open(const wxString& name) {
    Opened result;
    wxFileName file(name);
    file.MakeAbsolute();
    const wxString path = file.GetFullPath();
    const wxCharBuffer native = path.fn_str();

    // Looked at first, so that a device is never opened at all (opening one can act).
    struct stat found;
    if (stat(native, &found) == 0 && !S_ISREG(found.st_mode)) {
        result.refusal = notRegular(path, found.st_mode);
        return result;
    }
    // Without waiting, in case a pipe took the file's place meanwhile: with no reader the
    // open fails at once instead of waiting for one.
    const int fd = ::open(native, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          0666);
    if (fd < 0) {
        result.refusal = couldNotOpen(path, errno);
        return result;
    }
    struct stat opened;
    const bool known = fstat(fd, &opened) == 0;
    if (!known || !S_ISREG(opened.st_mode)) {
        result.refusal = known ? notRegular(path, opened.st_mode) : couldNotOpen(path, errno);
        ::close(fd);
        return result;
    }
    // Writes to a regular file never wait anyway; the flag was for the open alone.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    result.stream = fdopen(fd, "a");
    if (!result.stream) {
        result.refusal = couldNotOpen(path, errno);
        ::close(fd);
        return result;
    }
    result.path = path;
    return result;
}
