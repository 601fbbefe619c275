// The status page's parts: text made safe for markup and JSON, the model a
// pass feeds (the strip, since when, the pool), what each path answers, the
// JSON against the schema in docs/ and the badges as SVG (a Python check),
// and the paths on a real listener beside /metrics.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/serve/Badge.h"
#include "app/serve/MetricsServer.h"
#include "app/serve/StatusApi.h"
#include "app/serve/StatusEscape.h"
#include "app/serve/StatusPage.h"
#include "app/serve/StatusRoutes.h"
#include "platform/MessageLoop.h"

using app::THostOutcome;
using app::TPassOutcome;
using app::TStatusModel;
using app::TStatusSnapshot;

namespace {

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

THostOutcome Host(std::string name, bool passed, int slot, double seconds = 0.123) {
    THostOutcome h;
    h.Host = std::move(name);
    h.Passed = passed;
    h.Reason = passed ? "" : "Service Unavailable";
    h.StatusCode = passed ? 200 : 503;
    h.Seconds = seconds;
    h.Slot = slot;
    return h;
}

TPassOutcome Pass(double time, std::vector<THostOutcome> hosts) {
    TPassOutcome p;
    p.Hosts = std::move(hosts);
    p.EndTime = time;
    return p;
}

history::TCheckRow Row(std::int64_t t, bool up) {
    history::TCheckRow r;
    r.Time = t;
    r.Up = up;
    r.TotalMs = 7;
    return r;
}

// Two hosts: slot 1 up over https with 30 certificate days and uptime
// figures, slot 3 down with a reason and a name that look like markup.
TStatusSnapshot Sample(bool history) {
    TStatusModel m;
    THostOutcome a = Host("https://user:***@a.invalid/", true, 1);
    a.CertExpiry = 1700000000 + 30 * 86400;
    THostOutcome b = Host("http://b.invalid/<b>x</b> & 'co'", false, 3);
    b.Reason = "<script>alert(1)</script>";
    m.Update(Pass(1700000000, {a, b}),
             {{"https://user:***@a.invalid/", 1, {0.99951, 0.5, -1}},
              {"http://b.invalid/<b>x</b> & 'co'", 3, {0, 0, 0}}},
             history);
    return m.Snapshot();
}

}  // namespace

TEST(StatusEscape, TextForMarkupAndJson) {
    struct Row {
        std::string in, markup, json;
    };
    const Row rows[] = {
        {"<img src=x onerror=window.pwned=1>", "&lt;img src=x onerror=window.pwned=1&gt;",
         "\"\\u003cimg src=x onerror=window.pwned=1\\u003e\""},
        {"a&b\"c'd\\", "a&amp;b&quot;c&#39;d\\", "\"a\\u0026b\\\"c'd\\\\\""},
        {"caf\xe9", "caf" + kBad, "\"caf" + kBad + "\""},                        // Latin-1, not UTF-8
        {"\xe2\x82", kBad + kBad, "\"" + kBad + kBad + "\""},                    // cut short
        {"\xed\xa0\x80", kBad + kBad + kBad, "\"" + kBad + kBad + kBad + "\""},  // a surrogate
        {"\xc0\xaf", kBad + kBad, "\"" + kBad + kBad + "\""},                    // overlong
        {"\xf4\x90\x80\x80", kBad + kBad + kBad + kBad, "\"" + kBad + kBad + kBad + kBad + "\""},
        {"x\x01y\x7f", "x" + kBad + "y" + kBad, "\"x" + kBad + "y" + kBad + "\""},
        {"\xc2\x85|\xc2\xa0", kBad + "|\xc2\xa0", "\"" + kBad + "|\xc2\xa0\""},  // C1 control, then NBSP
        {"\t\n\r", "\t\n\r", "\"\\t\\n\\r\""},
        {"\xe2\x80\xa8\xe2\x80\xa9", "\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"", "", "\"\""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(app::EscapeMarkup(r.in), r.markup) << r.in;
        EXPECT_EQ(app::JsonString(r.in), r.json) << r.in;
    }
}

TEST(StatusModel, StripSinceAndPoolAcrossPasses) {
    TStatusModel m;
    history::TRecentChecks a{
        "http://a.invalid/", 1, {Row(100, true), Row(110, false), Row(120, false), Row(130, false)}};
    history::TRecentChecks gone{"http://gone.invalid/", 9, {Row(50, true)}};
    m.Seed({a, gone});
    // The first pass: a's own row at 130 is left out of the seed; b is new.
    m.Update(Pass(130.7, {Host("http://a.invalid/", false, 1), Host("http://b.invalid/", true, 0)}), {},
             false);
    const TStatusSnapshot* s = &m.Snapshot();
    ASSERT_EQ(s->Hosts.size(), 2u) << "only the pass's hosts";
    EXPECT_EQ(s->Hosts[0].Recent.size(), 4u);
    EXPECT_EQ(s->Hosts[0].Since, 110) << "the run of failures in the history";
    EXPECT_EQ(s->Hosts[1].Slot, 2) << "no pool row: its place in the pass";
    EXPECT_EQ(s->Hosts[1].Since, 130);
    EXPECT_EQ(s->PoolSince, 110) << "down since the oldest outage";
    EXPECT_EQ(s->Hosts[0].Reason, "Service Unavailable");
    EXPECT_FALSE(s->History);
    EXPECT_EQ(s->Hosts[1].Uptime[0], -1);
    EXPECT_EQ(app::StatusPoolWords(*s), "1 of 2 hosts down");

    m.Update(Pass(140, {Host("http://a.invalid/", true, 1), Host("http://b.invalid/", true, 0)}), {}, false);
    s = &m.Snapshot();
    EXPECT_EQ(s->Hosts[0].Since, 140) << "up again";
    EXPECT_TRUE(s->Hosts[0].Reason.empty());
    EXPECT_EQ(s->PoolSince, 140) << "all up since the last host came up";
    for (int t = 150; t < 150 + 60; ++t)
        m.Update(Pass(t, {Host("http://a.invalid/", true, 1), Host("http://b.invalid/", true, 0)}), {},
                 false);
    s = &m.Snapshot();
    EXPECT_EQ(s->Hosts[0].Recent.size(), TStatusModel::kRecent);
    EXPECT_EQ(s->Hosts[0].Recent.front().Time, 150 + 60 - 50) << "the oldest go first";
    EXPECT_EQ(s->Hosts[0].Since, 140) << "kept after its check left the strip";
    EXPECT_EQ(s->PoolSince, 140);
    // A host renamed in its row starts over.
    m.Update(Pass(300, {Host("http://a2.invalid/", true, 1)}), {}, false);
    EXPECT_EQ(m.Snapshot().Hosts[0].Recent.size(), 1u);
    EXPECT_EQ(m.Snapshot().Hosts[0].Since, 300);
}

TEST(StatusModel, UptimeOnlyFromAHistoryThatIsOn) {
    const TStatusSnapshot on = Sample(true), off = Sample(false);
    EXPECT_NEAR(on.Hosts[0].Uptime[0], 99.951, 1e-9);
    EXPECT_EQ(on.Hosts[0].Uptime[2], -1) << "no checks in the window";
    EXPECT_EQ(off.Hosts[0].Uptime[0], -1);
    EXPECT_TRUE(on.Hosts[0].Https);
    EXPECT_FALSE(on.Hosts[1].Https);
    EXPECT_EQ(on.Hosts[0].CertDays, 30);
    EXPECT_EQ(on.Hosts[1].CertDays, -1);
}

TEST(StatusPage, Words) {
    struct Row {
        std::vector<bool> up;
        double time;
        std::string words;
    };
    const Row rows[] = {
        {{}, 0, "Waiting for the first pass"},
        {{}, 5, "No hosts to check"},
        {{true}, 5, "The host is up"},
        {{false}, 5, "1 of 1 host down"},
        {{true, true, true}, 5, "All 3 hosts up"},
        {{false, true, false}, 5, "2 of 3 hosts down"},
    };
    for (const Row& r : rows) {
        TStatusModel m;
        std::vector<THostOutcome> hosts;
        for (bool up : r.up) hosts.push_back(Host("h", up, static_cast<int>(hosts.size()) + 1));
        if (r.time > 0) m.Update(Pass(r.time, hosts), {}, false);
        EXPECT_EQ(app::StatusPoolWords(m.Snapshot()), r.words);
    }
    struct Percent {
        double v;
        const char* text;
    };
    for (const Percent& p : {Percent{100, "100"}, Percent{99.999, "99.99"}, Percent{99.5, "99.5"},
                             Percent{0, "0"}, Percent{100.5, "100"}, Percent{12.345, "12.34"}})
        EXPECT_EQ(app::UptimePercentText(p.v), p.text) << p.v;
    EXPECT_EQ(app::StatusTimeText(1700000000), "2023-11-14 22:13:20 UTC");
    EXPECT_EQ(app::StatusTimeText(0), "-");
    EXPECT_NE(
        app::StatusPageHtml(TStatusSnapshot{}).find("class=\"pool wait\">Waiting for the first pass</p>"),
        std::string::npos);
}

TEST(StatusRoutes, WhatEachPathAnswers) {
    struct Row {
        const char* target;
        int status;
        const char* type;   // content type; "" for a plain-text error
        const char* holds;  // in the body
        bool history = true;
    };
    const Row rows[] = {
        {"/", 200, "text/html; charset=utf-8", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"/", 200, "text/html; charset=utf-8", "http://b.invalid/&lt;b&gt;x&lt;/b&gt; &amp; &#39;co&#39;"},
        {"/", 200, "text/html; charset=utf-8", "<dt>Certificate</dt><dd>30 days</dd>"},
        {"/", 200, "text/html; charset=utf-8", "<dt>Uptime 24 h</dt><dd>99.95%</dd>"},
        {"/", 200, "text/html; charset=utf-8", "Uptime needs the history", false},
        {"/", 200, "text/html; charset=utf-8", "@media (prefers-color-scheme:dark)"},
        {"/", 200, "text/html; charset=utf-8", "<p id=\"pool\" class=\"pool down\">1 of 2 hosts down since"},
        {"/?refresh=1", 200, "text/html; charset=utf-8", "<script src=\"/status.js\" defer></script>"},
        {"/api/v1/status", 200, "application/json",
         "\"reason\":\"\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\""},
        {"/api/v1/status", 200, "application/json",
         "\"uptime\":{\"24h\":99.95,\"7d\":50,\"30d\":null},\"cert_days\":30"},
        {"/api/v1/status", 200, "application/json", "\"uptime\":{\"24h\":null,\"7d\":null,\"30d\":null}",
         false},
        {"/status.js", 200, "text/javascript; charset=utf-8", "textContent"},
        {"/badge/1/status.svg", 200, "image/svg+xml", ">up</text>"},
        {"/badge/3/status.svg", 200, "image/svg+xml", ">down</text>"},
        {"/badge/1/uptime.svg", 200, "image/svg+xml", "uptime 24h: 99.95%"},
        {"/badge/1/uptime.svg?window=7d", 200, "image/svg+xml", "uptime 7d: 50%"},
        {"/badge/1/uptime.svg?window=30d", 200, "image/svg+xml", "uptime 30d: no checks"},
        // The value's colour follows the uptime: green from 99.9 %, red far below, grey without checks.
        {"/badge/1/uptime.svg", 200, "image/svg+xml", "height=\"20\" fill=\"#2e7d32\""},
        {"/badge/1/uptime.svg?window=7d", 200, "image/svg+xml", "height=\"20\" fill=\"#c62828\""},
        {"/badge/1/uptime.svg?window=30d", 200, "image/svg+xml", "height=\"20\" fill=\"#6b6b6b\""},
        {"/badge/1/uptime.svg?window=30d", 200, "image/svg+xml", "uptime 30d: no history", false},
        {"/badge/1/uptime.svg?window=1y", 400, "", "24h, 7d or 30d"},
        {"/badge/1/uptime.svg?window=", 400, "", "24h, 7d or 30d"},
        {"/badge/1/response.svg", 200, "image/svg+xml", ">123 ms</text>"},
        {"/badge/3/response.svg", 200, "image/svg+xml", ">down</text>"},
        {"/badge/3/status.svg", 200, "image/svg+xml", "<title>http://b.invalid/&lt;b&gt;x&lt;/b&gt; &amp;"},
        {"/badge/2/status.svg", 404, "", "Not Found"},
        {"/badge/01/status.svg", 404, "", "Not Found"},
        {"/badge/1000/status.svg", 404, "", "Not Found"},
        {"/badge//status.svg", 404, "", "Not Found"},
        {"/badge/1/status.svgz", 404, "", "Not Found"},
        {"/badge/1", 404, "", "Not Found"},
        {"/badge/x/status.svg", 404, "", "Not Found"},
        {"/api/v1/status/", 404, "", "Not Found"},
        {"/status.jsx", 404, "", "Not Found"},
    };
    const TStatusSnapshot on = Sample(true), off = Sample(false);
    for (const Row& r : rows) {
        const auto reply = app::StatusAnswer(r.history ? on : off, r.target);
        EXPECT_EQ(reply.Status, r.status) << r.target;
        EXPECT_EQ(reply.ContentType, r.type) << r.target;
        EXPECT_NE(reply.Body.find(r.holds), std::string::npos) << r.target << "\n" << reply.Body;
        EXPECT_NE(
            reply.Headers.find("Content-Security-Policy: default-src 'none'; script-src 'self'; style-src "
                               "'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'\r\n"),
            std::string::npos);
        EXPECT_NE(reply.Headers.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
        EXPECT_NE(reply.Headers.find("Referrer-Policy: no-referrer\r\n"), std::string::npos);
        const bool noStore = r.status == 200 && std::string(r.target).find("/badge/") != 0 &&
                             std::string(r.target) != "/status.js";
        EXPECT_EQ(reply.Headers.find("Cache-Control: no-store\r\n") != std::string::npos, noStore)
            << r.target;
    }
}

// The JSON before the first pass and after one, and every badge, through
// the Python check; then a JSON and an SVG each with one fault, which it
// must refuse.
TEST(StatusRoutes, JsonMatchesTheSchemaAndBadgesAreSvg) {
    const char* source = std::getenv("SENTREL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("sentrel-status-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return " '" + (dir / name).string() + "'";
    };
    const auto check = [&](const std::string& files) {
        const std::string cmd = std::string("/usr/bin/python3 '") + source +
                                "/tests/support/status_check.py' '" + source +
                                "/docs/status-api.schema.json'" + files;
        return std::system(cmd.c_str());
    };
    const TStatusSnapshot s = Sample(true);
    std::string files =
        write("before.json", app::StatusJson(TStatusSnapshot{})) + write("after.json", app::StatusJson(s));
    int n = 0;
    for (const char* kind : {"status.svg", "uptime.svg?window=7d", "response.svg"})
        for (int slot : {1, 3})
            files += write("badge" + std::to_string(++n) + ".svg",
                           app::StatusAnswer(s, "/badge/" + std::to_string(slot) + "/" + kind).Body);
    EXPECT_EQ(check(files), 0);

    std::string json = app::StatusJson(s);
    json.replace(json.find("\"ms\":123"), 8, "\"ms\":\"123\"");
    EXPECT_NE(check(write("bad.json", json)), 0) << "a number as a string";
    EXPECT_NE(check(write("bad.svg", app::BadgeSvg("a", "b", "#000", "x") + "<")), 0) << "not well-formed";
    std::filesystem::remove_all(dir);
}

namespace {

bool PumpUntil(const std::function<bool()>& pred) {
    for (int i = 0; i < 4000 && !pred(); ++i)
        if (!platform::ProcessMessages()) platform::WaitMessage(5);
    return pred();
}

// The whole answer to request on a new connection to port.
std::string Fetch(const std::string& port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string got;
    bool closed = false;
    PumpUntil([&] {
        char buf[8192];
        pollfd p{fd, POLLIN, 0};
        while (!closed && poll(&p, 1, 0) > 0) {
            const ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r <= 0)
                closed = true;
            else
                got.append(buf, static_cast<std::size_t>(r));
        }
        return closed;
    });
    close(fd);
    return got;
}

}  // namespace

// The page's paths on a real listener, beside /metrics and its limits.
TEST(StatusRoutes, OnTheListenerBesideMetrics) {
    app::TMetricsServer server;
    server.HeadTimeoutMs = 60000;
    server.Listen("127.0.0.1:0");
    server.SetText("sentrel_pass_success 1\n");
    app::TStatusRoutes routes(server);
    routes.Update(Pass(1700000000, {Host("http://a.invalid/", true, 1)}), nullptr);
    struct Row {
        std::string request;
        const char* starts;  // the status line
        const char* holds;
    };
    const Row rows[] = {
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Type: text/html",
         "Cache-Control: no-store\r\n"},
        {"HEAD / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", "Content-Security-Policy: default-src 'none';"},
        {"GET /badge/1/status.svg HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Type: image/svg+xml",
         "<svg"},
        {"GET /api/v1/status HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", "\"pool\":{\"up\":1,\"down\":0"},
        {"GET /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", "sentrel_pass_success 1"},
        {"GET /badge/2/status.svg HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n",
         "X-Content-Type-Options: nosniff"},
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n", "Not Found"},
        {"POST / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n", "Allow: GET, HEAD"},
        {"GET / HTTP/1.1\r\nX: " + std::string(app::TMetricsServer::kMaxHeader, 'x') + "\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n", "Bad Request"},
    };
    for (const Row& r : rows) {
        const std::string got = Fetch(server.Port(), r.request);
        EXPECT_EQ(got.rfind(r.starts, 0), 0u) << r.request.substr(0, 40) << "\n" << got.substr(0, 300);
        EXPECT_NE(got.find(r.holds), std::string::npos) << r.request.substr(0, 40);
        if (r.request.rfind("HEAD", 0) == 0) {
            EXPECT_EQ(got.find("<html"), std::string::npos) << "HEAD has no body";
        }
    }
    // The page and the JSON are kept between requests, until the next pass.
    routes.Update(Pass(1700000060, {Host("http://a.invalid/", false, 1)}), nullptr);
    EXPECT_NE(Fetch(server.Port(), "GET /api/v1/status HTTP/1.1\r\n\r\n").find("\"down\":1"),
              std::string::npos);
    EXPECT_NE(Fetch(server.Port(), "GET /?again HTTP/1.1\r\n\r\n").find("1 of 1 host down"),
              std::string::npos);
}
