#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include <wx/log.h>
#include <wx/string.h>

// Headless runs must never block: the toolkit's default GUI log target and its
// debug-build assertion dialog both open modal windows. Both mains call this first.
void installHeadlessHandlers();

// A log target that keeps every record (level and text). Thread-safe, so that it can
// also be installed as a worker thread's target with wxLog::SetThreadActiveTarget.
class CapturingLog : public wxLog {
public:
    struct Entry {
        wxLogLevel level;
        wxString text;
    };

    std::vector<Entry> entries() const;
    // Texts of the records at `level`, in order.
    std::vector<wxString> texts(wxLogLevel level) const;
    bool contains(const wxString& fragment) const;
    void clear();

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    mutable std::mutex mutex;
    std::vector<Entry> records;
};

// Makes a CapturingLog the active target for the life of the object, and restores the
// previous one afterwards.
class ScopedCapturingLog {
public:
    ScopedCapturingLog();
    ~ScopedCapturingLog();
    CapturingLog& log() { return *capture; }

private:
    CapturingLog* capture;
    wxLog* previous;
};
