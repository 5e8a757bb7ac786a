#pragma once

#include <wx/string.h>

class FileInformation;

// What can be said about an image layer's picture while the layer draws none: its download
// runs (with the bytes so far, and the size when the server sent one), another viewer's
// download of it is awaited, or why it failed, with the file, its server and the log that
// has the details. A plain value, made from the picture's record by of() on any thread;
// the log's place is the program's, which the caller adds.
class PictureStatus {
public:
    enum Kind {
        none,            // nothing to say: the picture is being read, or it is drawn
        downloading,
        waiting,         // another viewer on the same cache is fetching it
        downloadFailed,
        unusable,        // the cached picture cannot be used
    };

    explicit PictureStatus(Kind kind = none, long long downloaded = 0, long long total = 0,
                           const wxString& reason = wxString());

    // The record's state: a failure first (it is final for the run, or until the file
    // changes), then the wait for another viewer, then a download under way.
    static PictureStatus of(const FileInformation& file);

    // The host (with its port, when the URL gives one) of a base URL such as
    // "http://127.0.0.1:8642/public/"; empty when it has none.
    static wxString hostOf(const wxString& baseUrl);

    Kind kind;
    long long downloaded;  // bytes; downloading only
    long long total;       // bytes; 0 while the size is unknown
    wxString reason;       // downloadFailed and unusable: the log line's reason
    wxString file;         // the picture's file name, as the server and the cache have it
    wxString host;         // where it is downloaded from
    wxString logPath;      // where the details are: the log file, or empty for stderr

private:
    // The kind, with its progress or reason.
    static PictureStatus statusOf(const FileInformation& file);
};
