#include "download/curldownloadthread.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include <wx/event.h>
#include <wx/log.h>
#include <wx/stream.h>

#include "download/curlevents.h"
#include "download/curllibrary.h"

namespace {
// What libcurl hands over per call of the write callback at most, and what goes to the
// stream per write at least (pieces this large bypass the buffer). Fixed sizes, so memory
// does not grow with the body.
const long receiveBufferBytes = 2 * 1024 * 1024;
const size_t writeBufferBytes = 1024 * 1024;
const size_t headerLimitBytes = 64 * 1024;
const long long progressIntervalMs = 250;

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// "512 MiB", or the bytes when the size is no whole number of MiB.
wxString sizeText(long long bytes) {
    const long long mebibyte = 1LL << 20;
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return wxString::Format("%lld MiB", bytes / mebibyte);
    return wxString::Format("%lld bytes", bytes);
}
}  // namespace

wxCurlDownloadThread::wxCurlDownloadThread(wxEvtHandler* handler, int id)
    : wxThread(wxTHREAD_JOINABLE), handler(handler), id(id), stream(nullptr),
      curl(nullptr), connectTimeoutMs(defaultConnectTimeoutMs),
      lowSpeedTimeSeconds(defaultLowSpeedTimeSeconds), maxBodyBytes(defaultMaxBodyBytes),
      abortRequested(false), buffered(0), received(0), bodyTooLarge(false), writeFailed(false), lastProgressMs(0), responseCode(0), curlResult(CURLE_OK), cancelled(false) {
    errorBuffer[0] = '\0';
}

wxCurlDownloadThread::~wxCurlDownloadThread() {
    // Only a worker that ran has a handle, and the library was loaded for it.
    if (curl)
        CurlLibrary::shared().easyCleanup(curl);
}

wxCurlDownloadThread::DownloadResult wxCurlDownloadThread::Download(const wxString& url,
                                                                  wxOutputStream* stream) {
    if (IsAlive())
        return DownloadBusy;
    const wxString lower = url.Lower();
    if (!lower.StartsWith("http:") && !lower.StartsWith("https:"))
        return DownloadBadScheme;
    if (!stream || !stream->IsOk())
        return DownloadBadStream;
    this->url = url.Clone();
    this->stream = stream;
    // Create refuses a thread that has run before: a worker serves a single transfer.
    if (Create() != wxTHREAD_NO_ERROR || Run() != wxTHREAD_NO_ERROR) {
        this->stream = nullptr;
        return DownloadCannotStart;
    }
    return DownloadStarted;
}

wxOutputStream* wxCurlDownloadThread::GetOutputStream() const {
    return IsRunning() ? nullptr : stream;
}

void wxCurlDownloadThread::Abort() {
    abortRequested.store(true, std::memory_order_release);
    // Ends any wait for the network at once; the progress callback then stops the rest.
    std::lock_guard<std::mutex> lock(socketsMutex);
    for (curl_socket_t s : sockets)
        shutdown(s, SHUT_RDWR);
}

void wxCurlDownloadThread::SetConnectTimeout(long milliseconds) {
    connectTimeoutMs = milliseconds;
}

void wxCurlDownloadThread::SetLowSpeedTime(long seconds) {
    lowSpeedTimeSeconds = seconds;
}

void wxCurlDownloadThread::SetMaxBodySize(long long bytes) {
    maxBodyBytes = bytes;
}

void wxCurlDownloadThread::SetBodyCheck(const BodyCheck& check) {
    bodyCheck = check;
}

wxThread::ExitCode wxCurlDownloadThread::Entry() {
    // Nothing is logged from here (a failed stream write would be): the outcome reaches
    // the handler's thread in the end event, which that thread logs.
    wxLogNull noLogging;
    wxQueueEvent(handler, wxCurlBeginPerformEvent(id, url).Clone());

    buffer.resize(writeBufferBytes);
    // The first transfer of the run loads libcurl, here on the worker, off the threads
    // that a start from the cache needs.
    const CurlLibrary& library = CurlLibrary::shared();
    if (library.loaded() && !curl)
        curl = library.easyInit();
    CURLcode result = CURLE_FAILED_INIT;
    long code = 0;
    if (curl) {
        result = perform(library);
        // The last bytes are still in the buffer; the end event must follow them.
        if (!flushBuffer() && result == CURLE_OK)
            result = CURLE_WRITE_ERROR;
        library.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    }

    // Only a body that may be kept is worth checking; the bytes are in the stream by now.
    wxString checkFailure;
    if (result == CURLE_OK && code >= 200 && code <= 299 && bodyCheck) {
        checkFailure = bodyCheck(abortRequested).Clone();
        if (abortRequested.load(std::memory_order_acquire)) {
            result = CURLE_ABORTED_BY_CALLBACK;
            checkFailure.clear();
        }
    }

    wxString text;
    if (result != CURLE_OK) {
        cancelled = abortRequested.load(std::memory_order_acquire);
        if (cancelled)
            text = "the transfer was cancelled";
        else if (!library.loaded())
            text = wxString::FromUTF8(library.failure());
        else if (!curl)
            text = "libcurl could not make a transfer handle";
        else if (bodyTooLarge)
            text = "the body is larger than the limit of " + sizeText(maxBodyBytes);
        else if (result == CURLE_FILESIZE_EXCEEDED)
            text = "the server announced a body larger than the limit of " + sizeText(maxBodyBytes);
        else if (writeFailed)
            text = "the body could not be written to the output stream";
        else if (errorBuffer[0])
            text = wxString::FromUTF8(errorBuffer);
        else
            text = wxString::FromUTF8(library.easyStrerror(result));
    }
    responseCode = code;
    curlResult = result;
    errorText = text;
    bodyCheckFailure = checkFailure;
    buffer.clear();
    buffer.shrink_to_fit();

    wxQueueEvent(handler,
                 wxCurlEndPerformEvent(id, url, code, result, text, checkFailure).Clone());
    return 0;
}

CURLcode wxCurlDownloadThread::perform(const CurlLibrary& library) {
    library.easyReset(curl);
    errorBuffer[0] = '\0';
    library.easySetopt(curl, CURLOPT_URL, static_cast<const char*>(url.utf8_str()));
    library.easySetopt(curl, CURLOPT_HTTPGET, 1L);
    library.easySetopt(curl, CURLOPT_WRITEFUNCTION, &wxCurlDownloadThread::onWrite);
    library.easySetopt(curl, CURLOPT_WRITEDATA, this);
    library.easySetopt(curl, CURLOPT_HEADERFUNCTION, &wxCurlDownloadThread::onHeader);
    library.easySetopt(curl, CURLOPT_HEADERDATA, this);
    library.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    library.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, &wxCurlDownloadThread::onProgress);
    library.easySetopt(curl, CURLOPT_XFERINFODATA, this);
    library.easySetopt(curl, CURLOPT_OPENSOCKETFUNCTION, &wxCurlDownloadThread::onOpenSocket);
    library.easySetopt(curl, CURLOPT_OPENSOCKETDATA, this);
    library.easySetopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &wxCurlDownloadThread::onCloseSocket);
    library.easySetopt(curl, CURLOPT_CLOSESOCKETDATA, this);
    library.easySetopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Signals would reach the whole process; time-outs then work without them.
    library.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    library.easySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    library.easySetopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    library.easySetopt(curl, CURLOPT_LOW_SPEED_TIME, lowSpeedTimeSeconds);
    library.easySetopt(curl, CURLOPT_BUFFERSIZE, receiveBufferBytes);
    // Sees only a declared length; the write callback counts the rest.
    library.easySetopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBodyBytes));

    return library.easyPerform(curl);
}

bool wxCurlDownloadThread::writeAll(const char* data, size_t size) {
    while (size > 0) {
        stream->Write(data, size);
        const size_t written = stream->LastWrite();
        if (written == 0 || !stream->IsOk()) {
            writeFailed = true;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool wxCurlDownloadThread::flushBuffer() {
    if (writeFailed)
        return false;
    const size_t size = buffered;
    buffered = 0;
    return writeAll(buffer.data(), size);
}

size_t wxCurlDownloadThread::onWrite(char* data, size_t size, size_t count, void* self) {
    wxCurlDownloadThread* thread = static_cast<wxCurlDownloadThread*>(self);
    const size_t bytes = size * count;
    if (thread->abortRequested.load(std::memory_order_acquire))
        return 0;
    // Bodies without a declared length (close-delimited, chunked) are bounded here.
    thread->received += (long long)bytes;
    if (thread->received > thread->maxBodyBytes) {
        thread->bodyTooLarge = true;
        return 0;
    }
    if (thread->buffered + bytes > thread->buffer.size() && !thread->flushBuffer())
        return 0;
    // A large piece goes straight to the stream: copying it first would only cost time.
    if (thread->buffered == 0 && bytes >= thread->buffer.size() / 4)
        return thread->writeAll(data, bytes) ? bytes : 0;
    memcpy(thread->buffer.data() + thread->buffered, data, bytes);
    thread->buffered += bytes;
    return bytes;
}

size_t wxCurlDownloadThread::onHeader(char* data, size_t size, size_t count, void* self) {
    wxCurlDownloadThread* thread = static_cast<wxCurlDownloadThread*>(self);
    const size_t bytes = size * count;
    const size_t room = headerLimitBytes - std::min(headerLimitBytes, thread->headers.size());
    thread->headers.append(data, std::min(bytes, room));
    return bytes;
}

int wxCurlDownloadThread::onProgress(void* self, curl_off_t total, curl_off_t now, curl_off_t,
                                     curl_off_t) {
    wxCurlDownloadThread* thread = static_cast<wxCurlDownloadThread*>(self);
    if (thread->abortRequested.load(std::memory_order_acquire))
        return 1;
    const long long time = nowMs();
    if (time - thread->lastProgressMs >= progressIntervalMs) {
        thread->lastProgressMs = time;
        wxQueueEvent(thread->handler,
                     wxCurlDownloadEvent(thread->id, thread->url, now, total).Clone());
    }
    return 0;
}

curl_socket_t wxCurlDownloadThread::onOpenSocket(void* self, curlsocktype,
                                                 curl_sockaddr* address) {
    wxCurlDownloadThread* thread = static_cast<wxCurlDownloadThread*>(self);
    std::lock_guard<std::mutex> lock(thread->socketsMutex);
    if (thread->abortRequested.load(std::memory_order_acquire))
        return CURL_SOCKET_BAD;
    const curl_socket_t s = socket(address->family, address->socktype, address->protocol);
    if (s != CURL_SOCKET_BAD)
        thread->sockets.push_back(s);
    return s;
}

int wxCurlDownloadThread::onCloseSocket(void* self, curl_socket_t s) {
    wxCurlDownloadThread* thread = static_cast<wxCurlDownloadThread*>(self);
    std::lock_guard<std::mutex> lock(thread->socketsMutex);
    // Forgotten before it is closed, so that Abort never touches a reused descriptor.
    thread->sockets.erase(std::remove(thread->sockets.begin(), thread->sockets.end(), s),
                          thread->sockets.end());
    return close(s);
}
