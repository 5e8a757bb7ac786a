#pragma once

#include <atomic>
#include <functional>

#include <wx/event.h>
#include <wx/list.h>
#include <wx/string.h>

class FileInformation;
class TemporaryFile;
class wxCurlDownloadEvent;
class wxCurlDownloadThread;
class wxCurlEndPerformEvent;

// Records waiting for their transfer, oldest first. Does not own them: removing a node
// never deletes a record.
WX_DECLARE_LIST(FileInformation, DownloadQueue);

// Queues missing cache files and fetches them one at a time on a worker thread. A body
// takes its final name only once the picture check has passed it on the worker (header
// bounds and a full strict decode, PictureDecoder), and a body over the size limit fails.
// A transfer writes its ".tmp" only under the file's lock (TemporaryFile), held until the
// body is renamed or, when the transfer failed, removed: while another viewer holds it,
// the record waits (FileInformation::waiting) and is tried again on a later tick.
// The worker's progress goes to the record of the transfer under way. Holds its records
// without owning them. add() and startNextDownload() run on the update thread;
// onDownloadProgress(), onDownloadComplete() and shutdown() on the GUI thread. A record's
// status that changes on the update thread wakes the GUI thread. One transfer is
// in flight from its start until its completion has been handled, so each completion
// applies to the record of its own transfer.
class DownloadManager : public wxEvtHandler {
public:
    // Identifier of the worker's events.
    static const int downloadId = 6001;

    // Run on the worker for a finished 2xx body at `path`: empty when it may be kept, else
    // the reason. `aborted` is the worker's abort flag, which a long check must heed.
    typedef std::function<wxString(const wxString& path, const std::atomic<bool>& aborted)>
        BodyCheck;
    // What every body must pass unless setBodyCheck says otherwise: a usable picture.
    static wxString pictureCheck(const wxString& path, const std::atomic<bool>& aborted);

    DownloadManager();
    ~DownloadManager() override;

    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // Queues a missing file and starts it if the worker is free. A record already
    // queued or being transferred is left alone.
    void add(FileInformation* file);
    // Starts the transfer of the oldest queued record, unless one is still in flight.
    void startNextDownload();
    void onDownloadProgress(wxCurlDownloadEvent& event);
    void onDownloadComplete(wxCurlEndPerformEvent& event);

    // For closing the program once nothing calls add() or startNextDownload() any more:
    // aborts a running transfer, joins the worker and completes the transfer on the calling
    // thread: one plain log line says it was cancelled, and the record is left neither
    // downloading nor failed. No transfer starts afterwards.
    void shutdown();

    // Limits given to the worker of each later transfer: connection time-out, and how
    // long a transfer may stay below 1 byte/s. Call before the first add().
    void setTransferLimits(long connectTimeoutMs, long lowSpeedTimeSeconds);
    // The largest body a transfer may bring (wxCurlDownloadThread::defaultMaxBodyBytes,
    // 512 MiB, unless a test sets another). Call before the first add().
    void setMaxBodyBytes(long long bytes);
    // The check given to the worker of each later transfer (pictureCheck by default); an
    // empty function keeps every complete body. Call before the first add().
    void setBodyCheck(const BodyCheck& check);

    // Owned; a fresh one per transfer, kept until the next one or the manager's end; null
    // before the first transfer.
    wxCurlDownloadThread* downloadThread;
    DownloadQueue* queue;                  // owned
    FileInformation* currentFile;          // not owned; the record started last

private:
    // Makes the record's folder, then locks and empties its temporary file for a transfer.
    // Null when there is nothing to fetch now: the final file is there, or another viewer
    // holds the lock (the record then waits). A folder that cannot be made, or a file that
    // cannot be opened, fails the record.
    TemporaryFile* claimTemporaryFile(FileInformation* file);
    // Applies the outcome of the ended transfer to currentFile. The worker has stopped.
    // `cancelled`: shutdown() ended it, which is no failure.
    void completeTransfer(long responseCode, int curlResult, const wxString& errorText,
                          const wxString& bodyCheckFailure, bool cancelled);
    // Why the ended transfer failed; empty when its body may take the final name.
    wxString failureReason(long responseCode, int curlResult, const wxString& errorText,
                           const wxString& bodyCheckFailure) const;
    // Marks currentFile failed (failed before downloading, as the update thread reads
    // them), logs one error line naming its URL and the reason, and keeps both on the record.
    void failCurrent(const wxString& reason);

    TemporaryFile* currentTmp;             // owned; the locked file of the transfer in flight
    // Set by startNextDownload before a transfer starts, cleared by the GUI thread once
    // its completion has been handled (release), read by both (acquire).
    std::atomic<bool> transferInFlight;
    std::atomic<bool> stopped;
    long connectTimeoutMs;
    long lowSpeedTimeSeconds;
    long long maxBodyBytes;
    BodyCheck bodyCheck;

    wxDECLARE_EVENT_TABLE();
};
