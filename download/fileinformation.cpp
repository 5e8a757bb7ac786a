#include "download/fileinformation.h"

#include <cerrno>
#include <string>

#include <sys/stat.h>

#include <wx/filefn.h>

#include "download/temporaryfile.h"
#include "image/fileidentity.h"

FileInformation::FileInformation(const wxString& fileName, const wxString& baseUrl,
                                 const wxString& localDirectory)
    : fileName(fileName), baseUrl(baseUrl), localDirectory(localDirectory),
      downloading(false), failed(false), waiting(false), downloadedBytes(0), totalBytes(0) {}

bool FileInformation::localTmpFileExists() const {
    return wxFileExists(localTmpPath());
}

void FileInformation::renameTmpFile() {
    wxRenameFile(localTmpPath(), localPath(), true);
}

wxString FileInformation::makeLocalDirectory() const {
    const std::string path(localDirectory.fn_str());
    // Each parent from the root down, then the folder itself. mkdir() alone answers
    // whether a folder is there: a look before it would race with another viewer's mkdir().
    size_t end = 0;
    while (end != std::string::npos) {
        end = path.find('/', end + 1);
        const std::string folder = path.substr(0, end);
        if (mkdir(folder.c_str(), 0777) == 0)
            continue;
        const int error = errno;
        struct stat status;
        if (error == EEXIST && stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            continue;
        return "could not create the folder " + wxString(folder.c_str(), wxConvFile) + ": " +
               (error == EEXIST ? wxString("a file of that name is in the way")
                                : TemporaryFile::describe(error));
    }
    return wxString();
}

FileInformation::MoveAside FileInformation::moveAside(const FileIdentity& decoded) const {
    TemporaryFile lock(localTmpPath());
    const TemporaryFile::OpenResult opened = lock.open();
    if (opened == TemporaryFile::Held)
        return MoveAside::busy;
    if (opened == TemporaryFile::Failed)
        return MoveAside::failed;
    MoveAside result = MoveAside::changed;
    if (FileIdentity::ofPath(localPath()) == decoded)
        result = wxRenameFile(localPath(), localPath() + ".bad", true) ? MoveAside::moved
                                                                      : MoveAside::failed;
    // Made for the lock alone, or left by a transfer that never ended: nothing to keep.
    lock.remove();
    return result;
}

FileInformation::Failure FileInformation::failure() const {
    std::lock_guard<std::mutex> lock(failureMutex);
    // Copies of its own for the caller's thread: strings are not shared across threads.
    Failure copy;
    copy.kind = latestFailure.kind;
    copy.reason = latestFailure.reason.Clone();
    copy.text = latestFailure.text.Clone();
    return copy;
}

void FileInformation::setFailure(FailureKind kind, const wxString& reason, const wxString& text) {
    std::lock_guard<std::mutex> lock(failureMutex);
    latestFailure.kind = kind;
    latestFailure.reason = reason.Clone();
    latestFailure.text = text.Clone();
}

void FileInformation::clearFailure() {
    setFailure(FailureKind::none, wxString(), wxString());
}
