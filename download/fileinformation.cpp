#include "download/fileinformation.h"

#include <wx/filefn.h>

FileInformation::FileInformation(const wxString& fileName, const wxString& baseUrl,
                                 const wxString& localDirectory)
    : fileName(fileName), baseUrl(baseUrl), localDirectory(localDirectory),
      downloading(false), failed(false), waiting(false) {}

bool FileInformation::localTmpFileExists() const {
    return wxFileExists(localTmpPath());
}

void FileInformation::renameTmpFile() {
    wxRenameFile(localTmpPath(), localPath(), true);
}

wxString FileInformation::failureText() const {
    std::lock_guard<std::mutex> lock(failureMutex);
    // A copy of its own for the caller's thread: strings are not shared across threads.
    return failure.Clone();
}

void FileInformation::setFailureText(const wxString& text) {
    std::lock_guard<std::mutex> lock(failureMutex);
    failure = text.Clone();
}
