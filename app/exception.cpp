#include "app/exception.h"

#include <wx/log.h>

Exception::Exception(const wxString& message) : message(message) {}

void Exception::log() {
    wxLogError("%s", message);
}
