/*
 * Defines the three event types a transfer reports through, and the constructors that fill the
 * events and copy them when Clone() is called.
 */
#include "download/curlevents.h"

// Each tag gets its number at run time, so it cannot serve as a case label.
wxDEFINE_EVENT(wxCURL_BEGIN_PERFORM_EVENT, wxCurlBeginPerformEvent);
wxDEFINE_EVENT(wxCURL_DOWNLOAD_EVENT, wxCurlDownloadEvent);
wxDEFINE_EVENT(wxCURL_END_PERFORM_EVENT, wxCurlEndPerformEvent);

// The copy constructors take deep copies (wxString::Clone) because Clone() runs on the
// worker thread and the copy is read on the GUI thread.

wxCurlBeginPerformEvent::wxCurlBeginPerformEvent(int id, const wxString& url)
    : wxEvent(id, wxCURL_BEGIN_PERFORM_EVENT), url(url.Clone()) {}

// Naming the base copy carries over the identifier and event type; a default-built base would lose
// both, and no table entry would match.
wxCurlBeginPerformEvent::wxCurlBeginPerformEvent(const wxCurlBeginPerformEvent& other)
    : wxEvent(other), url(other.url.Clone()) {}

wxCurlDownloadEvent::wxCurlDownloadEvent(int id, const wxString& url, long long downloaded,
                                         long long total)
    : wxEvent(id, wxCURL_DOWNLOAD_EVENT), url(url.Clone()), downloaded(downloaded),
      total(total) {}

wxCurlDownloadEvent::wxCurlDownloadEvent(const wxCurlDownloadEvent& other)
    : wxEvent(other), url(other.url.Clone()), downloaded(other.downloaded),
      total(other.total) {}

// The outcomes are stored unreconciled: a refused picture can have status 200, result 0, empty
// error text and a filled body-check failure.
wxCurlEndPerformEvent::wxCurlEndPerformEvent(int id, const wxString& url, long responseCode,
                                             int curlResult, const wxString& errorText,
                                             const wxString& bodyCheckFailure)
    : wxEvent(id, wxCURL_END_PERFORM_EVENT), url(url.Clone()), responseCode(responseCode),
      curlResult(curlResult), errorText(errorText.Clone()),
      bodyCheckFailure(bodyCheckFailure.Clone()) {}

// A field added to the class must be copied here too.
wxCurlEndPerformEvent::wxCurlEndPerformEvent(const wxCurlEndPerformEvent& other)
    : wxEvent(other), url(other.url.Clone()), responseCode(other.responseCode),
      curlResult(other.curlResult), errorText(other.errorText.Clone()),
      bodyCheckFailure(other.bodyCheckFailure.Clone()) {}
