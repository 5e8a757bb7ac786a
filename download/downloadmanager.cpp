#include "download/downloadmanager.h"

#include <curl/curl.h>
#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include "download/curldownloadthread.h"
#include "download/curlevents.h"
#include "download/fileinformation.h"
#include "download/logtext.h"
#include "download/temporaryfile.h"
#include "image/picturedecoder.h"

#include <wx/listimpl.cpp>
WX_DEFINE_LIST(DownloadQueue);

wxBEGIN_EVENT_TABLE(DownloadManager, wxEvtHandler)
    EVT_CURL_DOWNLOAD(DownloadManager::downloadId, DownloadManager::onDownloadProgress)
    EVT_CURL_END_PERFORM(DownloadManager::downloadId, DownloadManager::onDownloadComplete)
wxEND_EVENT_TABLE()

namespace {
wxString statusText(long responseCode) {
    return wxString::Format("HTTP status %ld", responseCode);
}
}  // namespace

DownloadManager::DownloadManager()
    : downloadThread(nullptr), queue(nullptr), currentFile(nullptr), currentTmp(nullptr),
      transferInFlight(false), stopped(false),
      connectTimeoutMs(wxCurlDownloadThread::defaultConnectTimeoutMs),
      lowSpeedTimeSeconds(wxCurlDownloadThread::defaultLowSpeedTimeSeconds),
      maxBodyBytes(wxCurlDownloadThread::defaultMaxBodyBytes),
      bodyCheck(&DownloadManager::pictureCheck) {
    // No worker before a transfer: a thread object that lives to the process's end is one
    // the toolkit reports as never terminated. Nor libcurl: the first worker loads it
    // (CurlLibrary), so that a start from the cache never does.
    queue = new DownloadQueue;
}

DownloadManager::~DownloadManager() {
    if (transferInFlight.load(std::memory_order_acquire)) {
        downloadThread->Abort();
        downloadThread->Wait();
        // A transfer that never completed: nothing of it stays in the cache.
        if (currentTmp)
            currentTmp->remove();
    }
    delete downloadThread;
    delete currentTmp;
    delete queue;
}

void DownloadManager::setTransferLimits(long connectTimeoutMs, long lowSpeedTimeSeconds) {
    this->connectTimeoutMs = connectTimeoutMs;
    this->lowSpeedTimeSeconds = lowSpeedTimeSeconds;
}

void DownloadManager::setMaxBodyBytes(long long bytes) {
    maxBodyBytes = bytes;
}

void DownloadManager::setBodyCheck(const BodyCheck& check) {
    bodyCheck = check;
}

wxString DownloadManager::pictureCheck(const wxString& path, const std::atomic<bool>& aborted) {
    return PictureDecoder::checkFile(path, &aborted);
}

void DownloadManager::add(FileInformation* file) {
    // Layers ask again on every tick while their file is missing: one record, one transfer.
    if (file->downloading.load(std::memory_order_acquire) || queue->Find(file))
        return;
    queue->Append(file);
    startNextDownload();
}

TemporaryFile* DownloadManager::claimTemporaryFile(FileInformation* file) {
    // Checked before the lock too, so that no empty ".tmp" is made for a file that is there.
    if (wxFileExists(file->localPath())) {
        file->waiting.store(false, std::memory_order_release);
        return nullptr;
    }
    const wxString folderFailure = file->makeLocalDirectory();
    TemporaryFile* tmp = new TemporaryFile(file->localTmpPath());
    const TemporaryFile::OpenResult opened =
        folderFailure.empty() ? tmp->open() : TemporaryFile::Failed;
    if (opened == TemporaryFile::Held) {
        delete tmp;
        // Another viewer fetches the same picture into the same cache. The layer shows it
        // once it is there; should the other viewer give up, a later tick takes over.
        if (!file->waiting.exchange(true, std::memory_order_acq_rel)) {
            wxLogMessage("%s", LogText::escaped("Another viewer is downloading " + file->url() +
                                                " to " + file->localDirectory + "; waiting for it"));
            // The window says so too; nothing else would wake the GUI thread now.
            wxWakeUpIdle();
        }
        return nullptr;
    }
    file->waiting.store(false, std::memory_order_release);
    // Placed by the lock's last holder between the look above and the lock.
    if (opened == TemporaryFile::Opened && wxFileExists(file->localPath())) {
        tmp->remove();
        delete tmp;
        return nullptr;
    }

    currentFile = file;
    file->clearFailure();
    file->downloadedBytes.store(0, std::memory_order_relaxed);
    file->totalBytes.store(0, std::memory_order_relaxed);
    wxLogMessage("%s", LogText::escaped("Downloading " + file->url() + " to " + file->localDirectory));
    file->downloading.store(true, std::memory_order_release);
    if (opened == TemporaryFile::Failed) {
        failCurrent(folderFailure.empty()
                        ? "could not open the temporary file " + tmp->path + ": " + tmp->failure
                        : folderFailure);
        delete tmp;
        return nullptr;
    }
    return tmp;
}

void DownloadManager::startNextDownload() {
    if (stopped.load(std::memory_order_acquire) || queue->IsEmpty())
        return;
    // The worker may be gone before the GUI thread has handled its end event; the next
    // transfer waits for that, so that the completion finds its own record.
    if (transferInFlight.load(std::memory_order_acquire) ||
        (downloadThread && downloadThread->IsAlive()))
        return;

    DownloadQueue::compatibility_iterator head = queue->GetFirst();
    FileInformation* file = head->GetData();
    queue->DeleteNode(head);
    // A record is queued again while it waits; one that arrived meanwhile (a transfer
    // that ended between the layer's look at the file and its look at the flags) is
    // not fetched twice.
    TemporaryFile* tmp = claimTemporaryFile(file);
    if (!tmp)
        return;

    // The previous worker has been joined by its completion (or never ran).
    delete downloadThread;
    downloadThread = new wxCurlDownloadThread(this, downloadId);
    downloadThread->SetConnectTimeout(connectTimeoutMs);
    downloadThread->SetLowSpeedTime(lowSpeedTimeSeconds);
    downloadThread->SetMaxBodySize(maxBodyBytes);
    if (bodyCheck) {
        // A body that ends early without anything that told its length (closed, or a last
        // chunk too soon) looks complete to libcurl: only decoding it shows the cut.
        const BodyCheck check = bodyCheck;
        const wxString tmpPath = file->localTmpPath().Clone();
        downloadThread->SetBodyCheck(
            [check, tmpPath](const std::atomic<bool>& aborted) { return check(tmpPath, aborted); });
    }

    currentTmp = tmp;
    transferInFlight.store(true, std::memory_order_release);
    const wxCurlDownloadThread::DownloadResult result =
        downloadThread->Download(file->url(), currentTmp->stream());
    if (result == wxCurlDownloadThread::DownloadStarted)
        return;

    // No end event follows a refused transfer, so it is completed here.
    transferInFlight.store(false, std::memory_order_release);
    currentTmp->remove();
    delete currentTmp;
    currentTmp = nullptr;
    switch (result) {
    case wxCurlDownloadThread::DownloadBadStream:
        failCurrent("could not open the temporary file " + file->localTmpPath());
        break;
    case wxCurlDownloadThread::DownloadBadScheme:
        failCurrent("the URL is neither http: nor https:");
        break;
    default:
        failCurrent("the download thread could not be started");
        break;
    }
}

void DownloadManager::onDownloadProgress(wxCurlDownloadEvent& event) {
    // A transfer completed by shutdown() still has its events queued. The update thread
    // changes currentFile only while no transfer is in flight.
    if (!transferInFlight.load(std::memory_order_acquire) || event.GetURL() != currentFile->url())
        return;
    currentFile->downloadedBytes.store(event.GetDownloadedBytes(), std::memory_order_relaxed);
    currentFile->totalBytes.store(event.GetTotalBytes(), std::memory_order_relaxed);
}

void DownloadManager::onDownloadComplete(wxCurlEndPerformEvent& event) {
    // shutdown() completes a transfer itself; its end event arrives afterwards.
    if (!transferInFlight.load(std::memory_order_acquire))
        return;
    wxASSERT_MSG(event.GetURL() == currentFile->url(),
                 "an end event must belong to the transfer in flight");
    // Posting this event was the worker's last act: the join is immediate, and after it
    // the stream is no longer written.
    downloadThread->Wait();
    completeTransfer(event.GetResponseCode(), event.GetCurlResult(), event.GetErrorText(),
                     event.GetBodyCheckFailure(), false);
}

void DownloadManager::shutdown() {
    stopped.store(true, std::memory_order_release);
    if (!transferInFlight.load(std::memory_order_acquire))
        return;
    downloadThread->Abort();
    downloadThread->Wait();
    completeTransfer(downloadThread->GetResponseCode(), downloadThread->GetCurlResult(),
                     downloadThread->GetErrorText(), downloadThread->GetBodyCheckFailure(),
                     downloadThread->WasCancelled());
}

wxString DownloadManager::failureReason(long responseCode, int curlResult,
                                        const wxString& errorText,
                                        const wxString& bodyCheckFailure) const {
    const wxString tmpPath = currentFile->localTmpPath();
    if (responseCode < 200 || responseCode > 299) {
        if (responseCode != 0)
            return statusText(responseCode);
        return errorText.empty() ? wxString("no response") : errorText;
    }
    if (curlResult != CURLE_OK) {
        // A 2xx status line followed by a lost connection, a short body, a body over the
        // limit or a failed write; the file tells why a write failed (a full disk).
        const int writeError = currentTmp->writeError();
        const wxString why = writeError ? "could not write " + tmpPath + ": " +
                                              TemporaryFile::describe(writeError)
                                        : errorText;
        return why + " (" + statusText(responseCode) + ")";
    }
    if (!currentFile->localTmpFileExists())
        return "the temporary file " + tmpPath + " is missing";
    if (wxFileName::GetSize(tmpPath) == 0)
        return "the body is empty (" + statusText(responseCode) + ")";
    if (!bodyCheckFailure.empty()) {
        // A captive portal's login page, or a picture cut short: cached, it would be
        // rejected on every start and never fetched again.
        return "the body is not a usable picture: " + bodyCheckFailure + " (" +
               statusText(responseCode) + ")";
    }
    return wxString();
}

void DownloadManager::completeTransfer(long responseCode, int curlResult,
                                       const wxString& errorText,
                                       const wxString& bodyCheckFailure, bool cancelled) {
    FileInformation* file = currentFile;
    wxASSERT_MSG(downloadThread->GetOutputStream() == currentTmp->stream(),
                 "the worker must have stopped before its stream is taken back");
    // The file stays open, and so locked, until it has been renamed or removed: another
    // viewer must not take it over in between.
    wxString reason = failureReason(responseCode, curlResult, errorText, bodyCheckFailure);
    if (reason.empty()) {
        file->renameTmpFile();
        if (!wxFileExists(file->localPath()) || file->localTmpFileExists())
            reason = "could not rename " + file->localTmpPath() + " to " + file->localPath();
    }
    // Nothing of a failed download stays in the cache, and its disk space comes back.
    if (!reason.empty())
        currentTmp->remove();
    delete currentTmp;
    currentTmp = nullptr;

    if (reason.empty()) {
        file->downloading.store(false, std::memory_order_release);
    } else if (cancelled) {
        // The program is closing: nothing went wrong, and nothing waits for the picture.
        wxLogMessage("%s", LogText::escaped("Download of " + file->url() +
                                            " cancelled: the viewer is closing"));
        file->downloading.store(false, std::memory_order_release);
    } else {
        failCurrent(reason);
    }
    transferInFlight.store(false, std::memory_order_release);
}

void DownloadManager::failCurrent(const wxString& reason) {
    const wxString line = LogText::escaped("Download of " + currentFile->url() + " failed: " + reason);
    wxLogError("%s", line);
    currentFile->setFailure(FileInformation::FailureKind::download, LogText::escaped(reason), line);
    currentFile->failed.store(true, std::memory_order_release);
    currentFile->downloading.store(false, std::memory_order_release);
    // A transfer refused on the update thread has no end event to wake the GUI thread.
    wxWakeUpIdle();
}
