#pragma once

#include <atomic>
#include <mutex>

#include <wx/string.h>

class FileIdentity;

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

    // Makes localDirectory and its missing parents. A folder that is there already, or that
    // another viewer makes at the same moment, is success. Empty on success, else why not.
    wxString makeLocalDirectory() const;

    // What moveAside() did.
    enum class MoveAside {
        moved,    // the final file is now localPath() + ".bad", replacing an older one
        changed,  // the final file is not `decoded` any more (replaced, rewritten or gone)
        busy,     // a download holds the file's lock: nothing was moved, try again later
        failed,   // the lock or the rename failed (the toolkit logs a failed rename)
    };
    // Moves a damaged final file aside to localPath() + ".bad", but only while it is still
    // the file that was decoded, and under the lock that downloads of this file take (on
    // its temporary file): no download can place a new file between the look and the
    // rename, so a slower viewer never moves aside the picture that a faster one has just
    // fetched. Update thread.
    MoveAside moveAside(const FileIdentity& decoded) const;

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
