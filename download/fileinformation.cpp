#include "download/fileinformation.h"

#include <wx/filefn.h>

FileInformation::FileInformation(const wxString& fileName, const wxString& baseUrl,
                                 const wxString& localDirectory)
    : fileName(fileName), baseUrl(baseUrl), localDirectory(localDirectory),
      downloading(false), failed(false) {}

bool FileInformation::localTmpFileExists() const {
    return wxFileExists(localTmpPath());
}

void FileInformation::renameTmpFile() {
    wxRenameFile(localTmpPath(), localPath(), true);
}
