#pragma once

#include <atomic>
#include <mutex>

#include <wx/string.h>

// One remote file of the per-user cache: where it comes from, where it is stored and how
// its download stands. Created by its image layer and never released; the download
// manager only points to it. The strings never change after construction. The update
// thread sets `downloading` and `waiting`, and clears `failed` when the user asks for the
// download again; the GUI thread clears `downloading` and sets `failed`. Flags are written with release and read with acquire ordering, so that a
// reader that sees `downloading` false also sees the final file or `failed` that was
// written before it. Any thread may read the flags, the progress and the failure (the
// status shown on the black window does, on the GUI thread).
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

    // Which of the two things that can fail about a file has failed.
    enum class FailureKind { none, download, cachedPicture };
    struct Failure {
        FailureKind kind = FailureKind::none;
        wxString reason;  // the part of the line that says why, as the line has it
        wxString text;    // the whole log line
    };
    // The latest failure: its download failed, or the cached picture cannot be used; kind
    // none while there is none. A copy of its own for the calling thread. Set by whichever
    // thread logs the line.
    Failure failure() const;
    wxString failureText() const { return failure().text; }
    void setFailure(FailureKind kind, const wxString& reason, const wxString& text);
    void clearFailure();

    const wxString fileName;
    const wxString baseUrl;
    const wxString localDirectory;
    std::atomic<bool> downloading;
    std::atomic<bool> failed;
    // Another viewer holds this file's download into the same cache: this one neither
    // downloads nor has failed, and shows the picture once the other has placed it.
    std::atomic<bool> waiting;
    // Bytes of the transfer under way so far, and its size when the server sent one (0
    // while unknown): zeroed by the update thread before `downloading` is set, then
    // written by the GUI thread from the worker's progress events.
    std::atomic<long long> downloadedBytes;
    std::atomic<long long> totalBytes;

private:
    mutable std::mutex failureMutex;
    Failure latestFailure;  // guarded by failureMutex
};
