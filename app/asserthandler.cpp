/*
 * Turns a failed toolkit check into one line, sent to the toolkit's log or to standard error.
 * install() registers the callback, which has lineFor() build the line and drops the failure when
 * that returns nothing; the flag set by logReady() picks the destination. The flag is atomic and
 * the set of places has its own lock, since checks may fail on several threads at once.
 */
#include "app/asserthandler.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include <wx/log.h>

#include "download/logtext.h"

namespace {
std::atomic<bool> toLog(false);
std::mutex placesLock;
std::set<std::string> placesLogged;  // "file:line", under placesLock

void onAssertFailure(const wxString& file, int line, const wxString& function,
                     const wxString& condition, const wxString& message) {
    // Built and logged outside the lock: a check that fails inside the logging itself
    // comes back here on the same thread.
    const wxString text = AssertHandler::lineFor(file, line, function, condition, message);
    if (text.empty())
        return;
    if (toLog.load(std::memory_order_acquire))
        wxLogError("%s", text);
    else
        std::fprintf(stderr, "tamsa: %s\n", static_cast<const char*>(text.utf8_str()));
}
}  // namespace

wxAssertHandler_t AssertHandler::install() {
    return wxSetAssertHandler(&onAssertFailure);
}

void AssertHandler::logReady() {
    toLog.store(true, std::memory_order_release);
}

wxString AssertHandler::lineFor(const wxString& file, int line, const wxString& function,
                                const wxString& condition, const wxString& message) {
    const wxString place = file + wxString::Format(":%d", line);
    {
        std::lock_guard<std::mutex> hold(placesLock);
        // insert() both looks the place up and records it, so two threads failing at the same
        // place yield one line between them.
        if (!placesLogged.insert(std::string(place.utf8_str())).second)
            return wxString();
    }
    wxString text = "Internal check failed in " + function + " (" + place + "): " + condition;
    if (!message.empty())
        text += ": " + message;
    return LogText::escaped(text + "; going on");
}
