#pragma once

#include <atomic>
#include <mutex>

#include <wx/string.h>

// One remote file of the per-user cache: where it comes from, where it is stored and how
// its download stands. Created by its image layer and never released; the download
// manager only points to it. The strings never change after construction. The update
// thread sets `downloading` and `waiting`; the GUI thread clears `downloading` and sets
// `failed`. Flags are written with release and read with acquire ordering, so that a
// reader that sees `downloading` false also sees the final file or `failed` that was
// written before it. Any thread may read the flags and the failure text (a status shown
// on the black window, for instance).
class FileInformation {
public:
    FileInformation(const wxString& fileName, const wxString& baseUrl,
                    const wxString& localDirectory);

    FileInformation(const FileInformation&) = delete;
    FileInformation& operator=(const FileInformation&) = delete;

    // Paths and URL are plain concatenations: the directory and the base URL carry
    // their own trailing separator, and nothing here adds or corrects one.
    wxString localPath() const { return localDirectory + fileName; }
    wxString localTmpPath() const { return localDirectory + fileName + ".tmp"; }
    wxString url() const { return baseUrl + fileName; }

    // Whether the temporary path exists as a regular file (a directory does not count).
    bool localTmpFileExists() const;
    // Moves the temporary file onto the final path, replacing a file already there. The
    // caller checks the file system for the outcome; the toolkit logs its own error.
    void renameTmpFile();

    // The log line of the latest failure about this file (its download failed, or the
    // cached picture cannot be used), the same text as in the log; empty while there is
    // none. Set by whichever thread logs the line.
    wxString failureText() const;
    void setFailureText(const wxString& text);

    const wxString fileName;
    const wxString baseUrl;
    const wxString localDirectory;
    std::atomic<bool> downloading;
    std::atomic<bool> failed;
    // Another viewer holds this file's download into the same cache: this one neither
    // downloads nor has failed, and shows the picture once the other has placed it.
    std::atomic<bool> waiting;

private:
    mutable std::mutex failureMutex;
    wxString failure;  // guarded by failureMutex
};
