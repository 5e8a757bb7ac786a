/*
 * Copies the text character by character, swapping each control character for a visible escape.
 */
#include "download/logtext.h"

wxString LogText::escaped(const wxString& text) {
    wxString out;
    out.reserve(text.length());
    for (wxUniChar c : text) {
        const wxUint32 code = c.GetValue();
        // Codes from 0xa0 up pass, so accented letters stay readable, while 0x9b falls to the
        // escapes.
        if (code >= 0x20 && code != 0x7f && !(code >= 0x80 && code <= 0x9f)) {
            out += c;
            continue;
        }
        switch (code) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += wxString::Format("\\x%02x", unsigned(code));
            break;
        }
    }
    return out;
}
