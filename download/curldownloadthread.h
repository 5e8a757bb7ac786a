#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <wx/string.h>
#include <wx/thread.h>

class CurlLibrary;
class wxEvtHandler;
class wxOutputStream;

// One HTTP GET of a URL into an output stream, on a joinable thread of its own, over
// libcurl's easy interface. The stream stays the caller's: the worker writes the body
// into it as it arrives and neither closes nor deletes it. It posts to its handler a
// wxCurlBeginPerformEvent, wxCurlDownloadEvent progress and, once per started transfer
// and after the last byte was written, one wxCurlEndPerformEvent (curlevents.h).
// A body check, when set, runs on the worker after the last byte of a complete 2xx transfer
// was written and before the end event is posted; its verdict travels in that event.
// A thread runs only once, so a worker serves one transfer; whoever owns it stops it
// (Abort, then Wait) before deleting it. Download and the setters are called before the
// transfer, Abort from any thread, the result getters after Wait.
// libcurl is loaded (CurlLibrary) by the first worker's transfer, on the worker; when it
// cannot be, the transfer ends at once with CurlLibrary's reason as its error text.
class wxCurlDownloadThread : public wxThread {
public:
    enum DownloadResult {
        DownloadStarted,
        DownloadBusy,            // a transfer is already running
        DownloadBadScheme,       // the URL begins neither "http:" nor "https:"
        DownloadBadStream,       // no stream, or one that is not open
        DownloadCannotStart,     // the thread could not be created (or has run already)
    };

    // Empty when the written body is acceptable, else the reason. Given the worker's abort
    // flag, so that Abort also ends a long check.
    typedef std::function<wxString(const std::atomic<bool>& aborted)> BodyCheck;

    static const long defaultConnectTimeoutMs = 30000;
    static const long defaultLowSpeedTimeSeconds = 60;
    // No picture the viewer takes comes near this; an endless body or a lying length
    // must not fill the disk.
    static const long long defaultMaxBodyBytes = 512LL << 20;  // 512 MiB

    wxCurlDownloadThread(wxEvtHandler* handler, int id);
    ~wxCurlDownloadThread() override;

    wxCurlDownloadThread(const wxCurlDownloadThread&) = delete;
    wxCurlDownloadThread& operator=(const wxCurlDownloadThread&) = delete;

    DownloadResult Download(const wxString& url, wxOutputStream* stream);

    // The stream given to Download, handed back only once the thread no longer runs.
    wxOutputStream* GetOutputStream() const;

    // Makes a running transfer end soon with an error; the end event still follows.
    void Abort();

    // A connection not made within this time fails (default 30 s).
    void SetConnectTimeout(long milliseconds);
    // A transfer slower than 1 byte/s for this long fails (default 60 s).
    void SetLowSpeedTime(long seconds);
    // A body larger than this fails (default 512 MiB): at once when the server declares
    // its length, else when the bytes that arrived pass it.
    void SetMaxBodySize(long long bytes);
    // The check of the finished body; none by default.
    void SetBodyCheck(const BodyCheck& check);

    // Outcome of the transfer, valid once the thread has ended.
    long GetResponseCode() const { return responseCode; }
    int GetCurlResult() const { return curlResult; }
    wxString GetErrorText() const { return errorText; }
    // Why the body check refused the body; empty when it passed or did not run.
    wxString GetBodyCheckFailure() const { return bodyCheckFailure; }
    // Abort ended the transfer before it completed.
    bool WasCancelled() const { return cancelled; }

protected:
    ExitCode Entry() override;

private:
    static size_t onWrite(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t);
    static curl_socket_t onOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int onCloseSocket(void* self, curl_socket_t socket);

    // Sets the transfer's options on the easy handle and runs it.
    CURLcode perform(const CurlLibrary& library);
    bool writeAll(const char* data, size_t size);
    bool flushBuffer();

    wxEvtHandler* handler;     // not owned
    const int id;
    wxString url;
    wxOutputStream* stream;    // not owned
    CURL* curl;                // the easy handle, owned; made by the transfer
    long connectTimeoutMs;
    long lowSpeedTimeSeconds;
    long long maxBodyBytes;
    BodyCheck bodyCheck;
    std::atomic<bool> abortRequested;
    // The transfer's sockets, so that Abort can wake a transfer that waits for data:
    // libcurl consults the progress callback only about once a second then.
    std::mutex socketsMutex;
    std::vector<curl_socket_t> sockets;

    // Bodies go to the stream in large pieces: one write per few kilobytes, as libcurl
    // delivers them, makes the disk the bottleneck of a fast connection.
    std::vector<char> buffer;
    size_t buffered;
    long long received;        // body bytes handed over by libcurl so far
    bool bodyTooLarge;
    bool writeFailed;
    std::string headers;       // kept, within a bound, but not interpreted
    long long lastProgressMs;
    char errorBuffer[CURL_ERROR_SIZE];

    long responseCode;
    int curlResult;
    wxString errorText;
    wxString bodyCheckFailure;
    bool cancelled;
};
