/*
 * Routes the toolkit's log messages and assertions to stderr, test failures or memory. A
 * CapturingLog receives records through DoLogRecord, and its queries take the same mutex, so
 * threads may log while a test reads. ScopedCapturingLog swaps one in and out around a test.
 */
#include "support/testlog.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace {
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    fprintf(stderr, "wx assertion failed at %s:%d in %s: %s %s\n", (const char*)file.utf8_str(),
            line, (const char*)func.utf8_str(), (const char*)cond.utf8_str(),
            (const char*)msg.utf8_str());
    ADD_FAILURE() << "wx assertion: " << cond << " " << msg << " at " << file << ":" << line;
}
}  // namespace

void installHeadlessHandlers() {
    // The replaced target is deleted here, so calling this again, as the GUI main does after
    // start-up, leaks nothing.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler(failOnAssert);
}

std::vector<CapturingLog::Entry> CapturingLog::entries() const {
    std::lock_guard<std::mutex> lock(mutex);
    // The copy is made under the lock, so the caller can walk it while other threads go on
    // logging.
    return records;
}

std::vector<wxString> CapturingLog::texts(wxLogLevel level) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<wxString> result;
    for (const Entry& e : records)
        if (e.level == level)
            result.push_back(e.text);
    return result;
}

bool CapturingLog::contains(const wxString& fragment) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Entry& e : records)
        if (e.text.Contains(fragment))
            return true;
    return false;
}

void CapturingLog::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    records.clear();
}

// Overriding at record level keeps the level separate and the text free of a time stamp or prefix.
void CapturingLog::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) {
    std::lock_guard<std::mutex> lock(mutex);
    records.push_back({level, msg});
}

ScopedCapturingLog::ScopedCapturingLog() : capture(new CapturingLog) {
    previous = wxLog::SetActiveTarget(capture);
}

ScopedCapturingLog::~ScopedCapturingLog() {
    // Buffered messages must reach the capture while it is still active. The previous target goes
    // back before the delete, so the active target never dangles.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous);
    delete capture;
}
