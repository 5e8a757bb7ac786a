/*
 * Compares escaped text with the expected result, covering both what must be rewritten and what
 * must pass through unchanged.
 */
#include "download/logtext.h"

#include <gtest/gtest.h>

TEST(LogText, EscapesControlCharactersAndNothingElse) {
    struct Case { const char* name; wxString text; wxString escaped; };
    // Newline, carriage return and tab get their short forms; the other control characters become
    // \x and two hex digits, so 0x1b turns into four visible characters and the "[31m" after it
    // stays.
    const Case cases[] = {
        {"a plain path", "/home/ann/.Tamsa/cache/", "/home/ann/.Tamsa/cache/"},
        {"a HOME with a newline", "/home/a\nb/.Tamsa", "/home/a\\nb/.Tamsa"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"a terminal's colour sequence", "x\x1b[31mred", "x\\x1b[31mred"},
        {"NUL's neighbour, DEL and a C1 control", wxString("\x01") + "\x7f" + wxUniChar(0x9b),
         "\\x01\\x7f\\x9b"},
        {"backslashes and per cent signs stay", "C:\\Users\\100%d", "C:\\Users\\100%d"},
        {"letters beyond ASCII stay", wxString::FromUTF8("/home/Jos\xc3\xa9/\xe6\x97\xa5"),
         wxString::FromUTF8("/home/Jos\xc3\xa9/\xe6\x97\xa5")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogText::escaped(c.text), c.escaped);
    }
}
