#pragma once

#include <wx/event.h>
#include <wx/string.h>

// The events the HTTP worker (wxCurlDownloadThread) posts to its handler, all with the
// worker's identifier. They are created on the worker thread and handed over with
// wxQueueEvent(handler, event.Clone()); each copy owns deep copies of its strings, so
// the GUI thread never shares a string buffer with the worker.

// A transfer has started.
class wxCurlBeginPerformEvent : public wxEvent {
public:
    wxCurlBeginPerformEvent(int id = wxID_ANY, const wxString& url = wxString());
    wxCurlBeginPerformEvent(const wxCurlBeginPerformEvent& other);
    wxEvent* Clone() const override { return new wxCurlBeginPerformEvent(*this); }

    wxString GetURL() const { return url; }

private:
    wxString url;
};

// Progress of a running transfer; total is 0 while the size is unknown.
class wxCurlDownloadEvent : public wxEvent {
public:
    wxCurlDownloadEvent(int id = wxID_ANY, const wxString& url = wxString(),
                        long long downloaded = 0, long long total = 0);
    wxCurlDownloadEvent(const wxCurlDownloadEvent& other);
    wxEvent* Clone() const override { return new wxCurlDownloadEvent(*this); }

    wxString GetURL() const { return url; }
    long long GetDownloadedBytes() const { return downloaded; }
    long long GetTotalBytes() const { return total; }

private:
    wxString url;
    long long downloaded;
    long long total;
};

// A transfer has ended, whatever the outcome; posted once per started transfer, after
// its last byte went to the output stream. The response code is 0 when no response
// arrived. The libcurl result is CURLE_OK (0) only for a transfer that completed; the
// error text says why it did not, and is empty otherwise. The body-check failure says why
// the worker's body check refused a completed body; empty when it passed or did not run.
class wxCurlEndPerformEvent : public wxEvent {
public:
    wxCurlEndPerformEvent(int id = wxID_ANY, const wxString& url = wxString(),
                          long responseCode = 0, int curlResult = 0,
                          const wxString& errorText = wxString(),
                          const wxString& bodyCheckFailure = wxString());
    wxCurlEndPerformEvent(const wxCurlEndPerformEvent& other);
    wxEvent* Clone() const override { return new wxCurlEndPerformEvent(*this); }

    wxString GetURL() const { return url; }
    long GetResponseCode() const { return responseCode; }
    int GetCurlResult() const { return curlResult; }
    wxString GetErrorText() const { return errorText; }
    wxString GetBodyCheckFailure() const { return bodyCheckFailure; }

private:
    wxString url;
    long responseCode;
    int curlResult;
    wxString errorText;
    wxString bodyCheckFailure;
};

wxDECLARE_EVENT(wxCURL_BEGIN_PERFORM_EVENT, wxCurlBeginPerformEvent);
wxDECLARE_EVENT(wxCURL_DOWNLOAD_EVENT, wxCurlDownloadEvent);
wxDECLARE_EVENT(wxCURL_END_PERFORM_EVENT, wxCurlEndPerformEvent);

typedef void (wxEvtHandler::*wxCurlBeginPerformEventFunction)(wxCurlBeginPerformEvent&);
typedef void (wxEvtHandler::*wxCurlDownloadEventFunction)(wxCurlDownloadEvent&);
typedef void (wxEvtHandler::*wxCurlEndPerformEventFunction)(wxCurlEndPerformEvent&);

#define wxCurlBeginPerformEventHandler(func) \
    wxEVENT_HANDLER_CAST(wxCurlBeginPerformEventFunction, func)
#define wxCurlDownloadEventHandler(func) wxEVENT_HANDLER_CAST(wxCurlDownloadEventFunction, func)
#define wxCurlEndPerformEventHandler(func) \
    wxEVENT_HANDLER_CAST(wxCurlEndPerformEventFunction, func)

// Static event-table entries for a single identifier.
#define EVT_CURL_BEGIN_PERFORM(id, func) \
    wx__DECLARE_EVT1(wxCURL_BEGIN_PERFORM_EVENT, id, wxCurlBeginPerformEventHandler(func))
#define EVT_CURL_DOWNLOAD(id, func) \
    wx__DECLARE_EVT1(wxCURL_DOWNLOAD_EVENT, id, wxCurlDownloadEventHandler(func))
#define EVT_CURL_END_PERFORM(id, func) \
    wx__DECLARE_EVT1(wxCURL_END_PERFORM_EVENT, id, wxCurlEndPerformEventHandler(func))
