#include "app/exception.h"

#include <exception>
#include <mutex>
#include <set>

#include <wx/log.h>

#include "download/logtext.h"

Exception::Exception(const wxString& message) : message(message) {}

void Exception::log() {
    wxLogError("%s", LogText::escaped(message));
}

wxString Exception::describeCurrent() {
    try {
        throw;
    } catch (const Exception& e) {
        return e.message;
    } catch (const std::exception& e) {
        const wxString text = wxString::FromUTF8(e.what());
        // what() need not be UTF-8; bytes that are not come through one by one.
        return text.empty() ? wxString(e.what(), wxConvISO8859_1) : text;
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

void Exception::logFirst(const wxString& message) {
    static std::mutex mutex;
    static std::set<wxString> logged;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Copied, so that the set shares no string buffer with the caller's thread.
        if (!logged.insert(message.Clone()).second)
            return;
    }
    wxLogError("%s", LogText::escaped(message));
}
