#include "download/downloadmanager.h"

#include <curl/curl.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include "download/curldownloadthread.h"
#include "download/curlevents.h"
#include "download/fileinformation.h"
#include "image/picturedecoder.h"

#include <wx/listimpl.cpp>
WX_DEFINE_LIST(DownloadQueue);

wxBEGIN_EVENT_TABLE(DownloadManager, wxEvtHandler)
    EVT_CURL_END_PERFORM(DownloadManager::downloadId, DownloadManager::onDownloadComplete)
wxEND_EVENT_TABLE()

namespace {
// libcurl's global set-up is not thread-safe: it runs once, on the GUI thread, before
// any worker exists.
void initializeCurlOnce() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)result;
}

wxString statusText(long responseCode) {
    return wxString::Format("HTTP status %ld", responseCode);
}
}  // namespace

DownloadManager::DownloadManager()
    : downloadThread(nullptr), queue(nullptr), currentFile(nullptr), currentStream(nullptr),
      transferInFlight(false), stopped(false),
      connectTimeoutMs(wxCurlDownloadThread::defaultConnectTimeoutMs),
      lowSpeedTimeSeconds(wxCurlDownloadThread::defaultLowSpeedTimeSeconds),
      bodyCheck(&DownloadManager::pictureCheck) {
    initializeCurlOnce();
    downloadThread = new wxCurlDownloadThread(this, downloadId);
    queue = new DownloadQueue;
}

DownloadManager::~DownloadManager() {
    if (transferInFlight.load(std::memory_order_acquire)) {
        downloadThread->Abort();
        downloadThread->Wait();
    }
    delete downloadThread;
    delete currentStream;
    delete queue;
}

void DownloadManager::setTransferLimits(long connectTimeoutMs, long lowSpeedTimeSeconds) {
    this->connectTimeoutMs = connectTimeoutMs;
    this->lowSpeedTimeSeconds = lowSpeedTimeSeconds;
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

void DownloadManager::startNextDownload() {
    if (stopped.load(std::memory_order_acquire) || queue->IsEmpty())
        return;
    // The worker may be gone before the GUI thread has handled its end event; the next
    // transfer waits for that, so that the completion finds its own record.
    if (transferInFlight.load(std::memory_order_acquire) || downloadThread->IsAlive())
        return;

    DownloadQueue::compatibility_iterator head = queue->GetFirst();
    FileInformation* file = head->GetData();
    currentFile = file;
    const wxString url = file->url();
    wxLogMessage("%s", "Downloading " + url + " to " + file->localDirectory);
    wxFileName::Mkdir(file->localDirectory, 0777, wxPATH_MKDIR_FULL);
    queue->DeleteNode(head);
    file->downloading.store(true, std::memory_order_release);

    // The previous worker has been joined by its completion (or never ran).
    delete downloadThread;
    downloadThread = new wxCurlDownloadThread(this, downloadId);
    downloadThread->SetConnectTimeout(connectTimeoutMs);
    downloadThread->SetLowSpeedTime(lowSpeedTimeSeconds);
    if (bodyCheck) {
        // A body that ends early without anything that told its length (closed, or a last
        // chunk too soon) looks complete to libcurl: only decoding it shows the cut.
        const BodyCheck check = bodyCheck;
        const wxString tmpPath = file->localTmpPath().Clone();
        downloadThread->SetBodyCheck(
            [check, tmpPath](const std::atomic<bool>& aborted) { return check(tmpPath, aborted); });
    }

    currentStream = new wxFileOutputStream(file->localTmpPath());
    transferInFlight.store(true, std::memory_order_release);
    const wxCurlDownloadThread::DownloadResult result = downloadThread->Download(url, currentStream);
    if (result == wxCurlDownloadThread::DownloadStarted)
        return;

    // No end event follows a refused transfer, so it is completed here.
    transferInFlight.store(false, std::memory_order_release);
    delete currentStream;
    currentStream = nullptr;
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
                     event.GetBodyCheckFailure());
}

void DownloadManager::shutdown() {
    stopped.store(true, std::memory_order_release);
    if (!transferInFlight.load(std::memory_order_acquire))
        return;
    downloadThread->Abort();
    downloadThread->Wait();
    completeTransfer(downloadThread->GetResponseCode(), downloadThread->GetCurlResult(),
                     downloadThread->GetErrorText(), downloadThread->GetBodyCheckFailure());
}

void DownloadManager::completeTransfer(long responseCode, int curlResult,
                                       const wxString& errorText,
                                       const wxString& bodyCheckFailure) {
    FileInformation* file = currentFile;
    wxASSERT_MSG(downloadThread->GetOutputStream() == currentStream,
                 "the worker must have stopped before its stream is taken back");
    // Closed whatever the outcome: the last bytes reach the disk and the file is released
    // before it is examined and renamed.
    currentStream->Close();
    delete currentStream;
    currentStream = nullptr;

    const wxString tmpPath = file->localTmpPath();
    wxString reason;
    if (responseCode < 200 || responseCode > 299) {
        if (responseCode != 0)
            reason = statusText(responseCode);
        else
            reason = errorText.empty() ? wxString("no response") : errorText;
    } else if (curlResult != CURLE_OK) {
        // A 2xx status line followed by a lost connection, a short body or a failed write.
        reason = errorText + " (" + statusText(responseCode) + ")";
    } else if (!file->localTmpFileExists()) {
        reason = "the temporary file " + tmpPath + " is missing";
    } else if (wxFileName::GetSize(tmpPath) == 0) {
        reason = "the body is empty (" + statusText(responseCode) + ")";
    } else if (!bodyCheckFailure.empty()) {
        // A captive portal's login page, or a picture cut short: cached, it would be
        // rejected on every start and never fetched again.
        reason = "the body is not a usable picture: " + bodyCheckFailure + " (" +
                 statusText(responseCode) + ")";
    }

    if (reason.empty()) {
        file->renameTmpFile();
        if (!wxFileExists(file->localPath()) || file->localTmpFileExists())
            reason = "could not rename " + tmpPath + " to " + file->localPath();
    }

    if (reason.empty())
        file->downloading.store(false, std::memory_order_release);
    else
        failCurrent(reason);
    transferInFlight.store(false, std::memory_order_release);
}

void DownloadManager::failCurrent(const wxString& reason) {
    wxLogError("%s", "Download of " + currentFile->url() + " failed: " + reason);
    currentFile->failed.store(true, std::memory_order_release);
    currentFile->downloading.store(false, std::memory_order_release);
}
