// Cutting URLs into their six parts, as typed into the pool list.
#include <gtest/gtest.h>

#include "net/Url.h"

using net::LastPos;
using net::SplitUrl;
using net::TUrlParts;

namespace {

struct UrlCase {
    const char* input;
    const char* protocol;
    const char* user;
    const char* password;
    const char* host;
    const char* port;
    const char* path;
    const char* why;
};

const UrlCase kCases[] = {
    {"srv", "", "", "", "srv", "", "", "bare host name, the monitor's usual entry"},
    {"srv/", "", "", "", "srv", "", "/", "host and root"},
    {"srv:8080", "", "", "", "srv", "8080", "", "host and port"},
    {"SRV/a/b.html?x=1", "", "", "", "SRV", "", "/a/b.html?x=1", "case kept, query stays in the path"},
    {"http://srv", "http", "", "", "srv", "", "", "full URL without a path"},
    {"http://srv:81/dir/page.htm", "http", "", "", "srv", "81", "/dir/page.htm", "full URL"},
    {"HTTP://u:p@srv:81/x", "HTTP", "u", "p", "srv", "81", "/x", "protocol as typed, credentials"},
    {"ftp://u@srv/x", "ftp", "u", "", "srv", "", "/x", "user without password"},
    {"http://u:p:q@srv/", "http", "u", "p:q", "srv", "", "/", "further colons stay in the password"},
    {"http://a@b@srv/", "http", "a@b", "", "srv", "", "/", "only the last @ ends the user"},
    {"http://srv/a:b@c", "http", "", "", "srv", "", "/a:b@c", "colon and @ in the path are path"},
    {"http://[::1]:80/", "http", "", "", "[::1]", "80", "/", "only the last colon starts a port"},
    {"/dir/page.htm", "http", "", "", "", "", "/dir/page.htm", "absolute path alone"},
    {"//srv/x", "http", "", "", "", "", "/srv/x", "two slashes: still a path"},
    {"/", "http", "", "", "", "", "", "lone slash"},
    {"http:/dir/x", "http", "", "", "", "", "/dir/x", "http: with a path"},
    {"http:x/y", "http", "", "", "", "", "/y", "http: with a host-looking text"},
    {"http:", "http", "", "", "", "", "", "http: alone"},
    {"mailto:name@srv", "mailto", "name", "", "srv", "", "", "mail address"},
    {"MAILTO:name", "mailto", "", "", "name", "", "", "mailto folded to lower case"},
    {"user@srv", "", "user", "", "srv", "", "", "user on a bare host"},
    {":80", "", "", "", "", "80", "", "port alone"},
    {"@", "", "", "", "", "", "", "at alone"},
    {"", "", "", "", "", "", "", "empty text"},
    {"srv/r?u=http://x", "srv/r?u=http", "", "", "x", "", "", ":// is searched in the whole text"},
    {"srv?q=1", "", "", "", "srv?q=1", "", "", "query without a slash stays in the host"},
    {"srv/a b", "", "", "", "srv", "", "/a b", "spaces are kept"},
    {"Http://srv/x", "Http", "", "", "srv", "", "/x", "protocol case is kept with ://"},
};

TEST(SplitUrl, TableOfInputs) {
    for (const UrlCase& c : kCases) {
        SCOPED_TRACE(std::string(c.input) + " (" + c.why + ")");
        TUrlParts u = SplitUrl(c.input);
        EXPECT_EQ(u.Protocol, c.protocol);
        EXPECT_EQ(u.User, c.user);
        EXPECT_EQ(u.Password, c.password);
        EXPECT_EQ(u.Host, c.host);
        EXPECT_EQ(u.Port, c.port);
        EXPECT_EQ(u.Path, c.path);
    }
}

TEST(HidePassword, OnlyThePasswordIsHidden) {
    struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"http://user:secret@host/", "http://user:***@host/"},
        {"u:p:q@srv:81/x", "u:***@srv:81/x"},
        {"http://a@b:pw@srv/", "http://a@b:***@srv/"},
        {"http://user@host/", "http://user@host/"},
        {"http://host/a:b@c", "http://host/a:b@c"},
        {"srv", "srv"},
    };
    for (auto& c : cases) EXPECT_EQ(net::HidePassword(c.url), c.shown) << c.url;
}

TEST(SplitUrl, OverwritesEveryOutput) {
    std::string a = "x", b = "x", c = "x", d = "x", e = "x", f = "x";
    SplitUrl("", a, b, c, d, e, f);
    EXPECT_EQ(a + b + c + d + e + f, "");
    a = b = c = d = e = f = "x";
    SplitUrl("srv", a, b, c, d, e, f);
    EXPECT_EQ(a + b + c + e + f, "");
    EXPECT_EQ(d, "srv");
}

TEST(LastPos, FindsTheLastOccurrence) {
    struct {
        const char* sub;
        const char* s;
        int pos;
        const char* why;
    } cases[] = {
        {":", "a:b:c", 4, "two colons"},
        {"/", "/a/b", 3, "slashes"},
        {"ab", "abab", 3, "longer text"},
        {"x", "abc", 0, "absent"},
        {"x", "", 0, "empty string"},
        {"", "abc", 0, "empty search text"},
        {"abc", "ab", 0, "longer than the string"},
        {"aa", "aaa", 2, "overlapping"},
    };
    for (auto& c : cases) EXPECT_EQ(LastPos(c.sub, c.s), c.pos) << c.why;
}

}  // namespace
