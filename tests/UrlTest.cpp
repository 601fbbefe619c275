// Cutting URLs into their six parts, as typed into the pool list; proxy URLs
// and the client settings each form gives.
#include <gtest/gtest.h>

#include "net/HttpProt.h"
#include "net/Idn.h"
#include "net/ProxyUrl.h"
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
    {"http://[::1]/", "http", "", "", "[::1]", "", "/", "IPv6 address without a port"},
    {"u:p@[2001:db8::5]", "", "u", "p", "[2001:db8::5]", "", "", "IPv6 address with credentials"},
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
    {"http://пример.рф:81/", "http", "", "", "пример.рф", "81", "/", "a name in another script as typed"},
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
        {"http://user:se/cret@host/", "http://user:***@host/"},
        {"http://user:p@ss@host/x", "http://user:***@host/x"},
        {"http://u:p@host/a@b", "http://u:***@host/a@b"},
        {"socks5://ann:pw%40@h", "socks5://ann:***@h"},
        {"http://u:@host/", "http://u:@host/"},
        {"user@host:81/x", "user@host:81/x"},
    };
    for (auto& c : cases) EXPECT_EQ(net::HidePassword(c.url), c.shown) << c.url;
}

TEST(WithoutFragment, TheFragmentNeverReachesTheWire) {
    const struct {
        const char* url;
        const char* sent;
    } rows[] = {
        {"http://host/page#part", "http://host/page"},
        {"host/page?q=1#x", "host/page?q=1"},
        {"srv#part", "srv"},
        {"srv#a/b", "srv"},
        {"http://u:p#w@host/x#f", "http://u:p#w@host/x"},  // a "#" in a password is no fragment
        {"http://host/", "http://host/"},
    };
    for (const auto& r : rows) EXPECT_EQ(net::WithoutFragment(r.url), r.sent) << r.url;
}

TEST(IsValidHost, ColonsOnlyInsideBrackets) {
    for (const char* host : {"srv", "127.0.0.1", "[::1]", "[2001:db8::5]", "a.invalid"})
        EXPECT_TRUE(net::IsValidHost(host)) << host;
    for (const char* host : {"", "other:81", ":", "[::1", "[::1]x", "[]", "a b", "a\tb", "[::1]:80"})
        EXPECT_FALSE(net::IsValidHost(host)) << host;
}

// The form a name goes on the wire with: ASCII names as they stand, names in
// another script as their ASCII form, and no form for what no host can be.
TEST(ToAsciiHost, NamesInAnyScriptAndWhatHasNoAsciiForm) {
    const struct {
        const char* typed;
        const char* ascii;  // nullptr: no ASCII form
    } rows[] = {
        {"bücher.example", "xn--bcher-kva.example"},
        {"пример.рф", "xn--e1afmkfd.xn--p1ai"},
        {"BÜCHER.Example", "xn--bcher-kva.example"},  // mapped to lower case first
        {"faß.de", "xn--fa-hia.de"},                  // not the transitional "fass.de"
        {"u\xcc\x88"
         "ber.example",
         "xn--ber-goa.example"},             // combining diaeresis composed
        {"Srv_1.EXAMPLE", "Srv_1.EXAMPLE"},  // ASCII is left exactly as typed
        {"[::1]", "[::1]"},
        {"", ""},
        {"-bücher.example", nullptr},  // hyphen at the start of a label
        {"ab--cü.example", nullptr},   // hyphens in the third and fourth place
        {"a\xe2\x98\x83"
         "b.example",
         nullptr},  // a snowman is no letter of any name
        {"b\xfc"
         "cher.example",
         nullptr},  // Latin-1, not UTF-8
        {"\xcc\x81"
         "a.example",
         nullptr},                   // a label that starts with a combining mark
        {"xn--zz.bücher", nullptr},  // an ASCII label that is no valid A-label
    };
    for (const auto& r : rows) {
        std::string out = "untouched";
        EXPECT_EQ(net::ToAsciiHost(r.typed, out), r.ascii != nullptr) << r.typed;
        EXPECT_EQ(out, r.ascii ? r.ascii : "untouched") << r.typed;
    }
    std::string out = "untouched";
    EXPECT_FALSE(net::ToAsciiHost(std::string("b\xc3\xbc\0.evil", 9), out)) << "a NUL cuts no name short";
    EXPECT_EQ(out, "untouched");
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

// What each proxy URL form sets on the client: the HTTP proxy, or the SOCKS
// server, port, level, who looks names up, and the credentials.
TEST(ProxyUrl, EachFormSetsTheClientAsCurlReadsIt) {
    struct Row {
        const char* text;
        const char* proxy;  // HTTP proxy host and port
        const char* socks;  // SOCKS server:port/level
        bool remote;        // the proxy looks names up
        const char* user;
        bool auth;  // SOCKS 5 user/password offered
    } rows[] = {
        {"", "", "", false, "", false},
        {"proxy.sentrel.test:3128", "proxy.sentrel.test:3128", "", false, "", false},
        {"http://u:p@127.0.0.1", "127.0.0.1:80", "", false, "u", false},
        {"socks4://127.0.0.1:9050", "", "127.0.0.1:9050/4", false, "", false},
        {"socks4a://bob@127.0.0.1", "", "127.0.0.1:1080/4A", false, "bob", false},
        {"socks5://127.0.0.1:1081/", "", "127.0.0.1:1081/5", false, "", false},
        {"socks5://127.0.0.1:000000000001081", "", "127.0.0.1:1081/5", false, "", false},
        {"SOCKS5H://ann:p%40ss@[::1]:1082", "", "::1:1082/5", true, "ann", true},
        {"socks5://ann:pw@h.invalid", "", "h.invalid:1080/5", false, "ann", true},
        {"socks4://ann:pw@h.invalid", "", "h.invalid:1080/4", false, "ann", false},
        {" http://127.0.0.1:3128\r\n", "127.0.0.1:3128", "", false, "", false},
        {"http://прокси.invalid:3128", "xn--h1adldfi.invalid:3128", "", false, "", false},
        {"socks5h://bücher.invalid", "", "xn--bcher-kva.invalid:1080/5", true, "", false},
    };
    for (const Row& r : rows) {
        net::TProxyUrl p;
        std::string error;
        ASSERT_TRUE(net::ParseProxyUrl(r.text, p, error)) << r.text << ": " << error;
        net::THttpCli http;
        http.Proxy = "stale";
        http.SocksServer = "stale";
        net::ApplyProxyUrl(p, http);
        EXPECT_EQ(http.Proxy.empty() ? "" : http.Proxy + ":" + http.ProxyPort, r.proxy) << r.text;
        EXPECT_EQ(
            http.SocksServer.empty() ? "" : http.SocksServer + ":" + http.SocksPort + "/" + http.SocksLevel,
            r.socks)
            << r.text;
        EXPECT_EQ(http.SocksRemoteLookup, r.remote) << r.text;
        EXPECT_EQ(http.SocksServer.empty() ? http.ProxyUsername : http.SocksUsercode, r.user) << r.text;
        EXPECT_EQ(http.SocksAuthentication == net::socksAuthenticateUsercode, r.auth) << r.text;
    }
    net::TProxyUrl p;
    std::string error;
    ASSERT_TRUE(net::ParseProxyUrl("socks5://ann:p%40ss@h", p, error));
    EXPECT_EQ(p.Password, "p@ss") << "escapes are decoded";
    ASSERT_TRUE(net::ParseProxyUrl("socks5://ann:pw%40@h", p, error));
    EXPECT_EQ(p.Password, "pw@") << "an escape at the very end too";
    ASSERT_TRUE(net::ParseProxyUrl("socks5://ann%3a:%4@h", p, error));
    EXPECT_EQ(p.User + "|" + p.Password, "ann:|%4") << "a percent without two hex digits stays";
}

TEST(ProxyUrl, WhatIsNoProxyUrlIsRefusedWithItsReason) {
    const char* const kNoHost = "the proxy URL's host is no host name (an IPv6 address goes in brackets)";
    struct Row {
        const char* text;
        const char* error;
    } rows[] = {
        {"https://127.0.0.1:3128",
         "unsupported proxy scheme \"https\" (http, socks4, socks4a, socks5 or socks5h)"},
        {"socks5://", "the proxy URL names no host"},
        {"socks5://127.0.0.1:99999", "the proxy's port is no port number (1 to 65535)"},
        {"socks5://127.0.0.1:65536", "the proxy's port is no port number (1 to 65535)"},
        {"socks5://127.0.0.1:0", "the proxy's port is no port number (1 to 65535)"},
        {"socks5://127.0.0.1:10x", "the proxy's port is no port number (1 to 65535)"},
        {"socks5://user:secret", "the proxy's port is no port number (1 to 65535)"},
        {"http://127.0.0.1/path", "a proxy URL has no path"},
        {"::", kNoHost},
        {"a:b:80", kNoHost},
        {"127.0.0.1:8080:", kNoHost},
        {"socks5://[::1", kNoHost},
        {"pro xy:3128", kNoHost},
        {"proxy\x01:3128", "the proxy URL holds a control character"},
        {"socks5://-bücher.invalid", "invalid international host name"},
        {"http://b\xfc"
         "cher.invalid:3128",
         "invalid international host name"},
        {"user:secret://h", "unsupported proxy scheme (http, socks4, socks4a, socks5 or socks5h)"},
    };
    for (const Row& r : rows) {
        net::TProxyUrl p;
        std::string error;
        EXPECT_FALSE(net::ParseProxyUrl(r.text, p, error)) << r.text;
        EXPECT_EQ(error, r.error) << r.text;
        EXPECT_EQ(error.find("secret"), std::string::npos) << "no reason shows a password";
    }
    net::TProxyUrl p;
    std::string error;
    EXPECT_FALSE(net::ParseProxyUrl(std::string("127.0.0.1:3128\0", 15), p, error)) << "a NUL at the end";
}

}  // namespace
