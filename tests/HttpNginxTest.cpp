// The HTTP client and sentrel-get against real servers started by the test:
// nginx on a loopback port (127.0.0.1 and [::1]) serving pages, a large file
// and redirections, tinyproxy carrying proxied requests, and microsocks,
// dante and a scripted SOCKS 4/4A proxy carrying every hop of a request.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>

#include "SocketPeer.h"
#include "base/Stream.h"
#include "net/HttpProt.h"
#include "net/ProxyUrl.h"
#include "support/RealServers.h"
#include "support/ScriptedPeer.h"
#include "support/Watchdog.h"

using namespace net;
using namespace testsupport;

namespace {

struct Outcome {
    bool raised = false;
    std::string message;
    int code = 0;
};

Outcome Fetch(THttpCli& c, THttpRequest kind = rqGet) {
    TWatchdog dog(20000, [&c] { c.Abort(); });
    try {
        c.PerformRequest(kind);
    } catch (const EHttpException& e) {
        return {true, e.what(), e.FailureCode};
    }
    return {};
}

class NginxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!TNginx::Available()) return;
        nginx_ = new TNginx;
        nginx_->ListenIPv6 = sockettest::HasIPv6Loopback();
        if (!nginx_->Start()) return;
        std::mt19937 rng(7);
        big_.resize(6 * 1024 * 1024 + 123);
        for (char& ch : big_) ch = static_cast<char>(rng());
        nginx_->WriteFile("big.bin", big_);
    }
    static void TearDownTestSuite() {
        delete nginx_;
        nginx_ = nullptr;
    }
    void SetUp() override {
        if (!TNginx::Available()) GTEST_SKIP() << "nginx is not installed (" << TNginx::Binary << ")";
        ASSERT_TRUE(nginx_ && nginx_->Port() > 0 && nginx_->Error().empty()) << nginx_->Error();
        cli.ReceiveStream = &body;
    }
    std::string Url(const std::string& path) const { return "http://" + nginx_->HostPort() + path; }

    static TNginx* nginx_;
    static std::string big_;
    THttpCli cli;
    base::TMemoryStream body;
};
TNginx* NginxTest::nginx_ = nullptr;
std::string NginxTest::big_;

TEST_F(NginxTest, FetchesAPage) {
    cli.URL = nginx_->HostPort();  // as a pool entry: no protocol, no path
    Outcome o = Fetch(cli);
    EXPECT_FALSE(o.raised) << o.message;
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(cli.ReasonPhrase(), "OK");
    EXPECT_EQ(body.DataString(), "<html><body>Sentrel test page</body></html>\n");
    EXPECT_EQ(cli.ContentType(), "text/html");
    EXPECT_EQ(cli.ContentLength(), static_cast<int>(body.Size()));
}

TEST_F(NginxTest, LargeFileArrivesWhole) {
    cli.URL = Url("/big.bin");
    Outcome o = Fetch(cli);
    EXPECT_FALSE(o.raised) << o.message;
    EXPECT_EQ(cli.ReceivedCount(), static_cast<int>(big_.size()));
    EXPECT_TRUE(body.DataString() == big_) << "body differs from the file";
}

TEST_F(NginxTest, HeadHasNoBody) {
    cli.URL = Url("/big.bin");
    Outcome o = Fetch(cli, rqHead);
    EXPECT_FALSE(o.raised) << o.message;
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(cli.ContentLength(), static_cast<int>(big_.size()));
    EXPECT_EQ(body.Size(), 0);
}

TEST_F(NginxTest, MissingPageRaises404) {
    cli.URL = Url("/nothing-here");
    Outcome o = Fetch(cli);
    EXPECT_TRUE(o.raised);
    EXPECT_EQ(o.message, "Not Found");
    EXPECT_EQ(o.code, 404);
}

TEST_F(NginxTest, FollowsRedirections) {
    for (const char* path : {"/redirect", "/absolute"}) {
        SCOPED_TRACE(path);
        body.Clear();
        int moves = 0;
        cli.OnLocationChange = [&](base::TObject*) { ++moves; };
        cli.URL = Url(path);
        Outcome o = Fetch(cli);
        EXPECT_FALSE(o.raised) << o.message;
        EXPECT_EQ(moves, 1);
        EXPECT_EQ(cli.StatusCode(), 200);
        EXPECT_EQ(body.DataString(), "<html><body>Sentrel test page</body></html>\n");
    }
}

TEST_F(NginxTest, RedirectionLoopFails) {
    cli.URL = Url("/loop");
    Outcome o = Fetch(cli);
    EXPECT_TRUE(o.raised);
    EXPECT_EQ(o.message, "Too many redirections");
}

TEST_F(NginxTest, ManyRequestsInARow) {
    for (int i = 0; i < 200; ++i) {
        body.Clear();
        cli.URL = Url("/index.html");
        Outcome o = Fetch(cli);
        ASSERT_FALSE(o.raised) << i << ": " << o.message;
        ASSERT_EQ(body.Size(), 44) << i;
    }
}

TEST_F(NginxTest, ThroughTinyproxy) {
    if (!TTinyproxy::Available()) GTEST_SKIP() << "tinyproxy is not installed (" << TTinyproxy::Binary << ")";
    TTinyproxy proxy;
    ASSERT_TRUE(proxy.Start()) << proxy.Error();
    cli.Proxy = proxy.HostPort();
    cli.URL = Url("/index.html");
    Outcome o = Fetch(cli);
    EXPECT_FALSE(o.raised) << o.message;
    EXPECT_EQ(body.DataString(), "<html><body>Sentrel test page</body></html>\n");

    body.Clear();
    cli.URL = Url("/redirect");
    o = Fetch(cli);
    EXPECT_FALSE(o.raised) << o.message;
    EXPECT_EQ(body.DataString(), "<html><body>Sentrel test page</body></html>\n");

    cli.URL = Url("/nothing-here");
    o = Fetch(cli);
    EXPECT_EQ(o.code, 404);
}

TEST_F(NginxTest, IPv6LiteralURLsWithTheBracketedHostHeader) {
    if (!nginx_->ListenIPv6) GTEST_SKIP() << "this machine has no ::1";
    const std::string origin = "http://[::1]:" + std::to_string(nginx_->Port());
    cli.URL = origin + "/index.html";
    Outcome o = Fetch(cli);
    EXPECT_FALSE(o.raised) << o.message;
    EXPECT_EQ(body.DataString(), "<html><body>Sentrel test page</body></html>\n");
    EXPECT_EQ(cli.Socket().DnsResult(), "::1");
    body.Clear();
    cli.URL = origin + "/host";
    o = Fetch(cli);
    EXPECT_FALSE(o.raised) << o.message;
    EXPECT_EQ(body.DataString(), "[::1]:" + std::to_string(nginx_->Port())) << "the Host header in brackets";
}

// Each proxy fetches a page behind a redirection: both hops go through it.
TEST_F(NginxTest, ThroughSocksProxiesEveryHopGoesThroughTheProxy) {
    if (!TMicrosocks::Available())
        GTEST_SKIP() << "microsocks is not installed (" << TMicrosocks::Binary << ")";
    if (!TDante::Available()) GTEST_SKIP() << "dante is not installed (" << TDante::Binary << ")";
    TMicrosocks open, guarded;
    TDante dante;
    TSocks4Peer socks4;
    ASSERT_TRUE(open.Start()) << open.Error();
    ASSERT_TRUE(guarded.Start("ann", "s3cret")) << guarded.Error();
    ASSERT_TRUE(dante.Start()) << dante.Error();
    auto port = [](int p) { return std::to_string(p); };
    struct Row {
        std::string proxy;
        std::function<int()> connections;
    } rows[] = {
        {"socks5://127.0.0.1:" + port(open.Port()), [&] { return open.Connections(); }},
        {"socks5h://127.0.0.1:" + port(open.Port()), [&] { return open.Connections(); }},
        {"socks5h://ann:s3cret@127.0.0.1:" + port(guarded.Port()), [&] { return guarded.Connections(); }},
        // Credentials offered to a proxy that needs none: it picks "none".
        {"socks5://ann:s3cret@127.0.0.1:" + port(open.Port()), [&] { return open.Connections(); }},
        {"socks5://127.0.0.1:" + port(dante.Port()), [&] { return dante.Connections(); }},
        {"socks4://127.0.0.1:" + port(dante.Port()), [&] { return dante.Connections(); }},
        {"socks4://bob@127.0.0.1:" + port(socks4.Port()), [&] { return socks4.Connections(); }},
        {"socks4a://bob@127.0.0.1:" + port(socks4.Port()), [&] { return socks4.Connections(); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.proxy);
        THttpCli c;
        base::TMemoryStream page;
        c.ReceiveStream = &page;
        TProxyUrl proxy;
        std::string error;
        ASSERT_TRUE(ParseProxyUrl(r.proxy, proxy, error)) << error;
        ApplyProxyUrl(proxy, c);
        int before = r.connections();
        c.URL = "http://localhost:" + port(nginx_->Port()) + "/redirect";
        Outcome o = Fetch(c);
        EXPECT_FALSE(o.raised) << o.message;
        EXPECT_EQ(page.DataString(), "<html><body>Sentrel test page</body></html>\n");
        // Give a proxy's log the moment it takes to write its line.
        for (int i = 0; i < 100 && r.connections() < before + 2; ++i) usleep(10000);
        EXPECT_EQ(r.connections(), before + 2) << "the redirection's second hop went through the proxy too";
    }
    // SOCKS 4 sends the address looked up here, 4A the name.
    EXPECT_EQ(socks4.Requests(),
              (std::vector<std::string>{
                  "bob 127.0.0.1:" + port(nginx_->Port()), "bob 127.0.0.1:" + port(nginx_->Port()),
                  "bob localhost:" + port(nginx_->Port()), "bob localhost:" + port(nginx_->Port())}));
}

TEST_F(NginxTest, ASocksRefusalReadsWithTheProxysText) {
    if (!TMicrosocks::Available())
        GTEST_SKIP() << "microsocks is not installed (" << TMicrosocks::Binary << ")";
    TMicrosocks guarded;
    ASSERT_TRUE(guarded.Start("ann", "s3cret")) << guarded.Error();
    TProxyUrl proxy;
    std::string error;
    ASSERT_TRUE(
        ParseProxyUrl("socks5h://ann:wrong@127.0.0.1:" + std::to_string(guarded.Port()), proxy, error));
    ApplyProxyUrl(proxy, cli);
    cli.URL = Url("/index.html");
    Outcome o = Fetch(cli);
    EXPECT_TRUE(o.raised);
    EXPECT_EQ(o.message, "socks authentication failed (Error #20015)");
    EXPECT_EQ(cli.LastRequestError(), 20015);
    EXPECT_EQ(guarded.Connections(), 0);
}

// --- sentrel-get ---------------------------------------------------------------

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// sentrel-get sits beside the test programs, at the top of the build folder.
std::string ToolPath() {
    if (const char* bin = std::getenv("SENTREL_BINARY_DIR")) return std::string(bin) + "/sentrel-get";
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "sentrel-get";
}

ToolRun RunTool(const std::string& args) {
    char outName[] = "/tmp/sentrel-get-outXXXXXX";
    char errName[] = "/tmp/sentrel-get-errXXXXXX";
    int o = mkstemp(outName), e = mkstemp(errName);
    close(o);
    close(e);
    std::string cmd = "timeout 60 " + ToolPath() + " " + args + " >" + outName + " 2>" + errName;
    int st = std::system(cmd.c_str());
    ToolRun r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    auto slurp = [](const char* name) {
        std::FILE* f = std::fopen(name, "rb");
        std::string s;
        char buf[4096];
        for (size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
        if (f) std::fclose(f);
        std::remove(name);
        return s;
    };
    r.out = slurp(outName);
    r.err = slurp(errName);
    return r;
}

TEST_F(NginxTest, ToolFetchesAndReports) {
    if (access(ToolPath().c_str(), X_OK) != 0) GTEST_SKIP() << "sentrel-get is not built at " << ToolPath();
    ToolRun r = RunTool(Url("/index.html") + " " + nginx_->HostPort());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "<html><body>Sentrel test page</body></html>\n<html><body>Sentrel test page</body></html>\n");
    EXPECT_EQ(r.err, "200 OK\n200 OK\n");
    // -v: where the time went, on the line after the status, with the hops
    // summed (the redirect's own body not counted).
    r = RunTool("-v -o /dev/null " + Url("/redirect"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(R"(200 OK\nlookup \d+\.\d ms, connect \d+\.\d ms, )"
                                                   R"(first byte \d+\.\d ms, total \d+\.\d ms, )"
                                                   R"(1 redirect, 44 bytes, status 200\n)")))
        << r.err;
}

TEST_F(NginxTest, ToolGoesThroughASocksProxyNamedAsAUrl) {
    if (access(ToolPath().c_str(), X_OK) != 0) GTEST_SKIP() << "sentrel-get is not built at " << ToolPath();
    if (!TMicrosocks::Available())
        GTEST_SKIP() << "microsocks is not installed (" << TMicrosocks::Binary << ")";
    TMicrosocks socks;
    ASSERT_TRUE(socks.Start()) << socks.Error();
    ToolRun r = RunTool("-x socks5h://127.0.0.1:" + std::to_string(socks.Port()) +
                        " http://localhost:" + std::to_string(nginx_->Port()) + "/");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "<html><body>Sentrel test page</body></html>\n");
    EXPECT_EQ(socks.Connections(), 1);
    r = RunTool("-x ftp://127.0.0.1 " + Url("/"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unsupported proxy scheme \"ftp\""), std::string::npos) << r.err;
    r = RunTool("--help");
    EXPECT_EQ(r.status, 0) << "help asked for is no usage error";
    EXPECT_NE(r.out.find("socks5h://"), std::string::npos) << r.out;
}

TEST_F(NginxTest, ToolFailuresExitWithOneAndTheReason) {
    if (access(ToolPath().c_str(), X_OK) != 0) GTEST_SKIP() << "sentrel-get is not built at " << ToolPath();
    const std::string refused = "127.0.0.1:" + std::to_string(UnusedPort());
    struct {
        std::string url;
        std::string reason;
    } cases[] = {
        {refused, "sentrel-get: " + refused + ": Connection refused (Error #10061)\n"},
        {Url("/nothing-here"), "sentrel-get: " + Url("/nothing-here") + ": Not Found\n"},
        {Url("/loop"), "sentrel-get: " + Url("/loop") + ": Too many redirections\n"},
        {"''", "sentrel-get: : can't resolve hostname to IP address\n"},
        {"http://user:secret@" + refused + "/",  // the password never reaches the terminal
         "sentrel-get: http://user:***@" + refused + "/: Connection refused (Error #10061)\n"},
        {"\"$(printf 'http://" + refused +
             "/\\033]0;x\\007')\"",  // no terminal sequence reaches the terminal
         "sentrel-get: http://" + refused + "/\\x1B]0;x\\x07: Connection refused (Error #10061)\n"},
    };
    for (auto& c : cases) {
        ToolRun r = RunTool("-s " + c.url);
        EXPECT_EQ(r.status, 1) << c.url;
        EXPECT_EQ(r.err, c.reason);
    }
}

}  // namespace
