#include "app/commandline.h"

#include <gtest/gtest.h>

TEST(CommandLine, ImageryUrlProblemAcceptsOnlyHttpBaseUrlsEndingInPublic) {
    // reason: a word of the refusal, or null where the URL is accepted.
    struct Case { const char* name; const char* url; const char* reason; };
    const Case cases[] = {
        {"the loopback default", "http://127.0.0.1:8642/public/", nullptr},
        {"https, a host name, a longer path", "https://imagery.example.org/maps/public/", nullptr},
        {"scheme in capitals", "HTTP://localhost/public/", nullptr},
        {"bracketed IPv6 host with a port", "http://[::1]:8080/public/", nullptr},
        {"empty", "", "http"},
        {"ftp", "ftp://host/public/", "http"},
        {"file", "file:///srv/public/", "http"},
        {"no scheme", "host/public/", "http"},
        {"one slash after the scheme", "http:/host/public/", "http"},
        {"no server", "http:///public/", "server"},
        {"unclosed IPv6 bracket", "http://[::1/public/", "server"},
        {"empty IPv6 brackets", "http://[]/public/", "server"},
        {"port not a number", "http://host:web/public/", "port"},
        {"empty port", "http://host:/public/", "port"},
        {"port zero", "http://host:0/public/", "port"},
        {"port above 65535", "http://host:65536/public/", "port"},
        {"user and password, which would be logged", "http://me:secret@host/public/", "password"},
        {"query", "http://host/public/?key=1", "query"},
        {"fragment", "http://host/public/#top", "fragment"},
        {"no path", "http://host", "/public/"},
        {"no trailing slash", "http://host/public", "/public/"},
        {"another folder", "http://host/pub/", "/public/"},
        {"public not last", "http://host/public/2004/", "/public/"},
        {"a space", "http://host/my public/", "space"},
        {"a newline, which would split the log line", "http://host/\npublic/", "control"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString problem = CommandLine::imageryUrlProblem(c.url);
        if (!c.reason)
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.reason), wxString::npos) << problem;
    }
}
