#pragma once

#include <wx/string.h>

class wxFileOutputStream;

// The ".tmp" file of one transfer, written only while this process holds an exclusive
// advisory lock on it (flock), from open() to close(). Two viewers on one cache thus never
// write the same file, and only the lock's holder empties, renames or removes it, so the
// final file only ever comes from a body that its own transfer wrote and checked.
// Owned by the download manager, one per transfer. Opened on the update thread, closed
// on the GUI thread; in between only the download worker writes through stream().
class TemporaryFile {
public:
    enum OpenResult {
        Opened,  // locked, emptied, and its stream ready
        Held,    // another process holds the lock, or has just renamed or removed the file
        Failed,  // cannot be opened, locked or emptied: see failure
    };

    explicit TemporaryFile(const wxString& path);
    ~TemporaryFile();  // closes

    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Opens the file without truncating it, takes the lock without waiting and only then
    // empties it: a file that another viewer is writing is left untouched.
    OpenResult open();
    // The stream over the locked file; owned; null unless open.
    wxFileOutputStream* stream() const { return fileStream; }
    // The errno of the last write through the stream that failed; 0 when none did.
    int writeError() const;
    // Removes the file from the directory while the lock is still held.
    void remove();
    // Closes the file, which releases the lock.
    void close();

    // ENOSPC as "the disk is full", and so on; the system's text for the rest.
    static wxString describe(int error);

    const wxString path;
    wxString failure;  // why open() failed

private:
    OpenResult fail(const wxString& reason);

    wxFileOutputStream* fileStream;
};
