// The monitor's controller and its pool check, driven through a recording
// view and a scripted HTTP getter: start-up, switching monitoring, the cycle
// timer's bounds, every per-host outcome of a pass and the ways a pass can be
// cut short.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>

#include "AppFakes.h"
#include "app/core/qz1.h"
#include "base/Exception.h"
#include "platform/Application.h"
#include "platform/MessageLoop.h"
#include "platform/Timer.h"
#include "support/SmallDisk.h"

using app::Command;
using app::TQzController;
using Lines = std::vector<std::string>;

namespace {

struct Fixture {
    WorkDir dir;
    RecordingView view;
    app::TServerForm settings;
    ScriptedGetter http;
    TQzController c{view, settings, http};
    Fixture(const std::string& ini = "") {
        if (!ini.empty()) PutFile("sentrel.ini", ini);
        c.FormCreate();
    }
};

std::string Pool(std::initializer_list<const char*> hosts, const std::string& extra = "") {
    std::string ini = "[main]\r\n";
    int n = 1;
    for (const char* h : hosts) {
        ini += "server" + std::to_string(n) + "name=" + h + "\r\n";
        ini += "server" + std::to_string(n) + "active=1\r\n";
        ++n;
    }
    return ini + extra;
}

}  // namespace

TEST(Controller, StartWithoutSettingsLogsOnlyTheStartLine) {
    Fixture f;
    f.c.FormShow();
    EXPECT_EQ(LogLines(), (Lines{"header", "-Logging connectivity"}));
    EXPECT_EQ(f.view.status, "");
    EXPECT_FALSE(f.c.Monitoring());
    EXPECT_EQ(f.c.HostList(), (Lines{app::kDefaultHost}));
    EXPECT_EQ(f.c.HostIndex(), 1);
    EXPECT_FALSE(f.c.LoopTimer().Enabled());
    EXPECT_EQ(f.c.Log()->ProgramID, "QZ");
    EXPECT_EQ(f.c.Log()->ProgramName, "Kvo Sentrel");
}

TEST(Controller, StartCheckOnLoadArmsTheTimerWithoutChecking) {
    Fixture f("[main]\r\nautostart=1\r\nfrequency=7\r\n");
    f.c.FormShow();
    EXPECT_EQ(LogLines(), (Lines{"header", "-Logging connectivity", ">Starting automatic monitoring",
                                 "@Monitoring now on"}));
    EXPECT_TRUE(f.c.Monitoring());
    EXPECT_TRUE(f.c.LoopTimer().Enabled());
    EXPECT_EQ(f.c.LoopTimer().Interval(), 7000u);
    EXPECT_EQ(f.view.caption, "Monitor Off");
    EXPECT_EQ(f.view.status, "Now Active");
    EXPECT_TRUE(f.view.activeLed);
    EXPECT_FALSE(f.view.enabled[Command::CheckNow]);
    EXPECT_TRUE(f.http.asked.empty());
}

TEST(Controller, MonitorOffWritesTheLineTwiceAndKeepsTheStatus) {
    Fixture f;
    f.c.FormShow();
    f.c.MonitorButtonClick();
    EXPECT_TRUE(f.c.LoopTimer().Enabled());
    EXPECT_TRUE(f.http.asked.empty());  // the first check is one cycle away
    f.c.MonitorButtonClick();
    EXPECT_EQ(LogLines(), (Lines{"header", "-Logging connectivity", ">Starting automatic monitoring",
                                 "@Monitoring now on", "@Monitoring now off", "@Monitoring now off"}));
    EXPECT_EQ(f.view.status, "Now Active");
    EXPECT_EQ(f.view.caption, "Monitor On");
    EXPECT_FALSE(f.view.activeLed);
    EXPECT_TRUE(f.view.enabled[Command::CheckNow]);
    EXPECT_FALSE(f.c.LoopTimer().Enabled());
}

TEST(Controller, CycleTimeBoundary) {
    Fixture f;
    f.c.FormShow();
    f.settings.SetFrequency(2147483);
    f.c.RestartCycleTimer();
    EXPECT_EQ(f.c.LoopTimer().Interval(), 2147483000u);
    f.c.LoopTimer().SetEnabled(false);
}

// A cycle time the timer cannot hold is an error the user sees, and monitoring
// stays (or goes) off instead of showing as on with no tick ever coming.
TEST(Controller, CycleTimeTheTimerCannotHoldLeavesMonitoringOff) {
    struct Case {
        const char* what;
        std::function<void(Fixture&)> run;
        Lines tail;  // the log after "Logging connectivity"
    };
    const std::vector<Case> cases{
        {"the Monitor button", [](Fixture& f) { f.c.MonitorButtonClick(); }, {}},
        {"start check on load",
         [](Fixture& f) {
             PutFile("sentrel.ini", Pool({"a"}, "autostart=1\r\nfrequency=3000000\r\n"));
             f.c.FormShow();
         },
         {}},
        {"a new cycle time at the end of a tick",
         [](Fixture& f) {
             f.settings.SetFrequency(1);
             f.c.MonitorButtonClick();
             f.settings.SetFrequency(3000000);
             f.c.LoopTimerTimer();
         },
         {">Starting automatic monitoring", "@Monitoring now on", " Checking \"a\" Now",
          " Checking \"a\" Now", "@Monitoring now off"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(Pool({"a"}));
        f.c.FormShow();
        f.settings.SetFrequency(3000000);
        std::filesystem::remove("status.log");
        try {
            c.run(f);
            ADD_FAILURE() << "no error";
        } catch (const base::Exception& e) {
            EXPECT_STREQ(e.what(), "Integer overflow");
        }
        EXPECT_FALSE(f.c.Monitoring());
        EXPECT_FALSE(f.c.LoopTimer().Enabled());
        EXPECT_EQ(f.view.caption, "Monitor On");
        EXPECT_FALSE(f.view.activeLed);
        Lines log = LogLines();
        Lines tail;
        for (const auto& l : log)
            if (l != "header" && l != "-Logging connectivity" && l.find("All servers") == std::string::npos)
                tail.push_back(l);
        EXPECT_EQ(tail, c.tail);
    }
}

// While the log cannot be written the Monitor button still switches
// monitoring off; the failure is raised once and names the file.
TEST(Controller, MonitorOffWorksWhileTheLogCannotBeWritten) {
    Fixture f(Pool({"a"}));
    f.c.FormShow();
    f.c.MonitorButtonClick();
    f.c.Log()->LogName = "no-such-folder/status.log";
    try {
        f.c.MonitorButtonClick();
        FAIL();
    } catch (const base::EInOutError& e) {
        EXPECT_STREQ(e.what(), "Cannot write to no-such-folder/status.log: File not found");
        EXPECT_EQ(e.ErrorCode, 2);
    }
    EXPECT_FALSE(f.c.Monitoring());
    EXPECT_FALSE(f.c.LoopTimer().Enabled());
    EXPECT_EQ(f.view.caption, "Monitor On");
    EXPECT_FALSE(f.view.activeLed);
    EXPECT_TRUE(f.view.enabled[Command::CheckNow]);
}

TEST(Controller, CurrentHostOutsideTheListIsAListError) {
    Fixture f;
    f.c.SetHostList({});
    try {
        f.c.CurrentHost();
        FAIL();
    } catch (const base::EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }
}

TEST(PoolCheck, EveryOutcomeLogsItsLinesInOrder) {
    Fixture f(Pool({"page", "empty", "down", "404"}));
    f.http.answers["page"] = {"<html>hi</html>", false};
    f.http.answers["empty"] = {"", false};
    f.http.answers["down"] = {"", true};
    f.http.answers["404"] = {"<html>not found", true, "Not Found"};
    f.c.FormShow();
    f.c.CheckNowButtonClick();
    EXPECT_EQ(LogLines(),
              (Lines{"header", "-Logging connectivity", " Checking connectivity Now",
                     " Checking \"page\" Now", ">Successful connection to: page", " Checking \"empty\" Now",
                     "!Error accessing host: down", "!Error accessing host: 404",
                     ">Successful connection to: 404", "?At least one connection failed!"}));
    EXPECT_EQ(f.http.asked, (Lines{"page", "empty", "down", "404"}));
    EXPECT_EQ(f.view.status, "At least one connection failed!");
    EXPECT_EQ(f.view.lastHost, "404");
    EXPECT_EQ(f.c.HostIndex(), 4);
    EXPECT_EQ(f.view.ledColor, app::kRed);
    EXPECT_TRUE(f.view.ledBlink);
    EXPECT_TRUE(f.view.ledValue);
    EXPECT_EQ(f.view.ledWrites, (Lines{"color", "blink", "value"}));
    EXPECT_TRUE(f.view.AllCommandsEnabled());
    // Why each host failed is kept, and the window shows the last reason.
    ASSERT_EQ(f.c.Failures().size(), 2u);
    EXPECT_EQ(f.c.Failures()[0].second, "Connection refused (Error #10061)");
    EXPECT_EQ(f.view.hint, "404: Not Found");
}

TEST(PoolCheck, AllGoodLightsGreenAndSteady) {
    Fixture f(Pool({"a", "b"}));
    f.http.answers["a"] = {"x", false};
    f.http.answers["b"] = {"y", false};
    f.c.FormShow();
    f.c.CheckPool();
    EXPECT_EQ(f.view.statusHistory.back(), "All servers connected correctly");
    EXPECT_EQ(LogLines().back(), ">All servers connected correctly");
    EXPECT_EQ(f.view.ledColor, app::kGreen);
    EXPECT_FALSE(f.view.ledBlink);
    EXPECT_TRUE(f.view.ledValue);
}

TEST(PoolCheck, CommandsAreDisabledDuringThePassAndCheckNowStaysOffWhileMonitoring) {
    Fixture f(Pool({"a"}));
    f.c.FormShow();
    bool duringAllOff = false;
    f.http.during = [&](const std::string&) {
        duringAllOff = !f.view.enabled[Command::CheckNow] && !f.view.enabled[Command::Configuration] &&
                       !f.view.enabled[Command::Monitor];
    };
    f.c.MonitorButtonClick();
    f.c.CheckPool();
    EXPECT_TRUE(duringAllOff);
    EXPECT_TRUE(f.view.enabled[Command::Monitor]);
    EXPECT_TRUE(f.view.enabled[Command::Configuration]);
    EXPECT_FALSE(f.view.enabled[Command::CheckNow]);
    EXPECT_TRUE(f.c.LoopTimer().Enabled());  // re-armed by the summary while monitoring
}

TEST(PoolCheck, EmptyListPassesWithoutHostLines) {
    Fixture f("[main]\r\nserver1active=0\r\n");
    f.c.FormShow();
    f.view.lastHost = "unchanged";
    f.c.CheckPool();
    EXPECT_EQ(LogLines(), (Lines{"header", "-Logging connectivity", ">All servers connected correctly"}));
    EXPECT_EQ(f.view.lastHost, "unchanged");
    EXPECT_EQ(f.view.ledColor, app::kGreen);
}

TEST(PoolCheck, TickNamesTheLastHostOfThePreviousPassThenTheFirstAfterARebuild) {
    Fixture f(Pool({"one", "two", "three"}));
    f.c.FormShow();
    f.c.MonitorButtonClick();
    f.c.LoopTimerTimer();
    EXPECT_EQ(f.view.statusHistory[1], "Checking \"one\" Now");  // after "Now Active"
    f.c.LoopTimerTimer();
    Lines lines = LogLines();
    // The second tick's leading line names the last host checked.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), " Checking \"three\" Now"), 3);
    f.c.SetHostList({"x", "y"});
    f.view.statusHistory.clear();
    f.c.LoopTimerTimer();
    EXPECT_EQ(f.view.statusHistory.front(), "Checking \"x\" Now");
    EXPECT_TRUE(f.c.LoopTimer().Enabled());
}

TEST(PoolCheck, TickWithAnEmptyListAnnouncesThePassInsteadOfFailing) {
    Fixture f("[main]\r\nserver1active=0\r\n");
    f.c.FormShow();
    f.c.MonitorButtonClick();
    EXPECT_NO_THROW(f.c.LoopTimerTimer());
    EXPECT_EQ(f.view.status, "All servers connected correctly");
    Lines lines = LogLines();
    EXPECT_EQ(lines[lines.size() - 2], " Checking connectivity Now");
    EXPECT_TRUE(f.c.LoopTimer().Enabled());
}

TEST(PoolCheck, ClosingTheWindowDuringAPassEndsItAndWritesNothingAfterTheFinishLine) {
    Fixture f(Pool({"a", "b", "c"}));
    f.c.FormShow();
    f.http.during = [&](const std::string& url) {
        if (url == "b") f.c.FormClose();  // the user closes the window while b is fetched
    };
    f.http.answers["b"] = {"partial", true, "Connection aborted on request"};
    f.c.CheckNowButtonClick();
    EXPECT_EQ(f.http.asked, (Lines{"a", "b"}));
    EXPECT_EQ(f.http.aborts, 1);
    EXPECT_EQ(LogLines().back(), ".Finished logging connectivity");
    EXPECT_EQ(f.c.Log(), nullptr);
}

namespace {

// What a pass leaves behind, with every digit (the log's date and time
// columns) masked so that two passes compare byte for byte.
struct PassRecord {
    std::string log;
    Lines status, asked;
    std::string lastHost, hint;
    std::uint32_t led = 0;
    std::vector<std::pair<std::string, std::string>> failures;
    int clients = 0, mostInFlight = 0;
    std::vector<int> codes;  // each host's status code as the metrics get it
};

PassRecord RunPass(const std::string& extraIni, int override) {
    Fixture f(Pool({"slow", "down", "404", "page", "empty", "quick"}, extraIni));
    f.http.answers["slow"] = {"<html>late</html>", false, "", 0, 200};
    f.http.answers["down"] = {"", true};
    f.http.answers["404"] = {"<html>not found", true, "Not Found", 0, 404};
    f.http.answers["page"] = {"<html>hi</html>", false, "", 0, 200};
    f.http.answers["quick"] = {"<html>quick</html>", false, "", 0, 200};
    // The first host ends last; the others end in no particular order, and
    // "page" ends within its own start.
    f.http.delays = {{"slow", 120}, {"down", 30}, {"404", 5}, {"empty", 40}, {"quick", 1}};
    f.c.SetConcurrency(override);
    f.c.FormShow();
    f.c.CheckNowButtonClick();
    PassRecord r;
    for (char ch : GetFile("status.log")) r.log += (ch >= '0' && ch <= '9') ? '#' : ch;
    r.status = f.view.statusHistory;
    r.asked = f.http.asked;
    r.lastHost = f.view.lastHost;
    r.hint = f.view.hint;
    r.led = f.view.ledColor;
    r.failures = f.c.Failures();
    r.clients = f.http.clients;
    r.mostInFlight = f.http.mostInFlight;
    if (f.c.LastPass())
        for (const auto& h : f.c.LastPass()->Hosts) r.codes.push_back(h.StatusCode);
    EXPECT_TRUE(f.view.AllCommandsEnabled());
    EXPECT_FALSE(f.c.Checking());
    return r;
}

}  // namespace

TEST(PoolCheck, ConcurrentPassShowsAndLogsExactlyWhatAOneAtATimePassDoes) {
    PassRecord one = RunPass("", 0);
    EXPECT_EQ(one.clients, 1);
    EXPECT_EQ(one.status.back(), "At least one connection failed!");
    EXPECT_EQ(one.codes, (std::vector<int>{200, 0, 404, 200, 0, 200}));
    struct Case {
        std::string ini;
        int override;
        int clients;  // one per host fetched at once, never more than the hosts
    } cases[] = {
        {"concurrency=2\r\n", 0, 2},  {"concurrency=3\r\n", 0, 3},
        {"concurrency=1\r\n", 4, 4},                                // the command line's choice wins
        {"concurrency=50\r\n", 0, 6}, {"concurrency=0\r\n", 0, 1},  // out of range: one at a time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini + " override " + std::to_string(c.override));
        PassRecord many = RunPass(c.ini, c.override);
        EXPECT_EQ(many.log, one.log);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.asked.size(), one.asked.size());
        EXPECT_EQ(many.lastHost, one.lastHost);
        EXPECT_EQ(many.hint, one.hint);
        EXPECT_EQ(many.led, one.led);
        EXPECT_EQ(many.failures, one.failures);
        EXPECT_EQ(many.codes, one.codes);
        EXPECT_EQ(many.clients, c.clients);
        EXPECT_LE(many.mostInFlight, c.clients);
        if (c.clients > 1) {
            EXPECT_GT(many.mostInFlight, 1);
        }
    }
}

TEST(PoolCheck, ClosingDuringAConcurrentPassAbortsEveryRequestInFlight) {
    Fixture f(Pool({"a", "b", "c", "d"}, "concurrency=3\r\n"));
    f.http.delays = {{"a", 5000}, {"b", 5000}, {"c", 1}, {"d", 5000}};
    f.c.FormShow();
    platform::TTimer close;
    close.SetInterval(50);
    close.OnTimer = [&] {
        close.SetEnabled(false);
        f.c.FormClose();
    };
    close.SetEnabled(true);
    f.c.CheckNowButtonClick();
    EXPECT_EQ(f.http.asked, (Lines{"a", "b", "c", "d"}));  // d took c's client
    EXPECT_EQ(f.http.aborts, 3);
    EXPECT_EQ(f.http.inFlight, 0);
    EXPECT_EQ(LogLines().back(), ".Finished logging connectivity");
    EXPECT_EQ(f.c.Log(), nullptr);
    EXPECT_FALSE(f.c.Checking());
}

TEST(PoolCheck, AFailureThatEscapesThePassStillEndsItSoundly) {
    Fixture f(Pool({"a", "b"}));
    f.c.FormShow();
    f.c.MonitorButtonClick();
    f.c.LoopTimer().SetEnabled(false);  // as a tick leaves it
    // The cycle time becomes one the timer cannot hold in the middle of the
    // pass: re-arming the timer at its end fails.
    f.http.during = [&](const std::string& url) {
        if (url == "b") f.settings.SetFrequency(3000000);
    };
    EXPECT_THROW(f.c.CheckPool(), base::EIntOverflow);
    EXPECT_TRUE(f.view.enabled[Command::Monitor]);
    EXPECT_TRUE(f.view.enabled[Command::Configuration]);
    EXPECT_TRUE(f.view.enabled[Command::CheckNow]);  // monitoring went off with the timer
    EXPECT_FALSE(f.c.Monitoring());
    EXPECT_FALSE(f.c.LoopTimer().Enabled());
    EXPECT_FALSE(f.c.Checking());
}

// A log that cannot take lines (a full disk) never stops the monitoring:
// every host is still checked and counted as its server answered, the pass
// reaches the view, and the failure is reported once per pass until a line
// can be written again.
TEST(PoolCheck, ALogThatFailsMidPassNeitherStopsThePassNorFailsItsHosts) {
    testsupport::TSmallDisk disk(2);
    struct Way {
        const char* what;
        std::string logName;
        std::function<void()> fail, mend;
        std::string error;
    } ways[] = {
        {"a missing folder", "no-such-folder/status.log", nullptr, nullptr,
         "Cannot write to no-such-folder/status.log: File not found"},
        {"a full disk", disk.File("status.log"), [&] { disk.FillAfter(disk.File("status.log")); },
         [&] { disk.Free(); }, "Cannot write to " + disk.File("status.log") + ": Disk full"},
    };
    for (Way& w : ways) {
        SCOPED_TRACE(w.what);
        if (w.fail && !disk.Mounted()) {
            std::printf("skipped: %s\n", disk.Why().c_str());
            continue;
        }
        Fixture f(Pool({"a", "b", "c"}));
        f.c.FormShow();
        f.c.MonitorButtonClick();
        f.c.LoopTimer().SetEnabled(false);
        f.c.Log()->LogName = w.fail ? w.logName : "status.log";
        f.http.answers["b"] = {"", true};
        f.http.during = [&](const std::string& url) {
            if (url != "b") return;
            if (w.fail)
                w.fail();
            else
                f.c.Log()->LogName = w.logName;
        };
        f.c.CheckPool();
        EXPECT_EQ(f.http.asked, (Lines{"a", "b", "c"}));
        ASSERT_NE(f.c.LastPass(), nullptr);
        ASSERT_EQ(f.c.LastPass()->Hosts.size(), 3u);
        EXPECT_TRUE(f.c.LastPass()->Hosts[2].Passed);  // its checking line was lost, not its answer
        EXPECT_FALSE(f.c.LastPass()->Passed);
        EXPECT_EQ(f.view.changes.size(), 1u);
        EXPECT_EQ(f.view.logFailures, Lines{w.error});
        EXPECT_TRUE(f.c.LoopTimer().Enabled());
        EXPECT_FALSE(f.view.enabled[Command::CheckNow]);

        // The next tick fails on its first line and still checks every host.
        f.http.during = nullptr;
        f.http.asked.clear();
        f.c.LoopTimerTimer();
        EXPECT_EQ(f.http.asked, (Lines{"a", "b", "c"}));
        EXPECT_EQ(f.view.logFailures.size(), 2u);
        EXPECT_EQ(f.view.logWritten, 0);

        if (w.mend)
            w.mend();
        else
            f.c.Log()->LogName = "status.log";
        f.c.LoopTimerTimer();
        EXPECT_EQ(f.view.logFailures.size(), 2u);
        EXPECT_EQ(f.view.logWritten, 1);
        f.c.LoopTimer().SetEnabled(false);
    }
}

TEST(Controller, RepeatedTickFailureShowsOneBoxAtATime) {
    // The log cannot be written, so every pass reports it; while the first
    // box is open, later ticks add no second box.
    Fixture f(Pool({"a"}));
    f.view.logFailureBox = true;
    f.c.FormShow();
    f.c.MonitorButtonClick();
    f.settings.SetFrequency(1);
    f.c.RestartCycleTimer();
    f.c.Log()->LogName = "no-such-folder/status.log";
    f.c.LoopTimer().SetInterval(20);
    int boxes = 0;
    platform::TApplication::Host host;
    host.showError = [&](const std::string&, const std::string& text) {
        ++boxes;
        EXPECT_EQ(text, "Cannot write to no-such-folder/status.log: File not found.");
        // A modal box runs the loop while it is open: more ticks arrive.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        while (std::chrono::steady_clock::now() < until) {
            if (!platform::ProcessMessages()) platform::WaitMessage(10);
        }
    };
    platform::Application().SetHost(host);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (boxes == 0 && std::chrono::steady_clock::now() < until + std::chrono::seconds(2)) {
        if (!platform::ProcessMessages()) platform::WaitMessage(10);
    }
    platform::Application().ClearHost();
    f.c.LoopTimer().SetEnabled(false);
    EXPECT_EQ(boxes, 1);
}

// A certificate inside the warning window adds one warning line after the
// host's own lines, every pass, and the hint names it; 0 turns it off.
TEST(PoolCheck, CertificateAboutToExpireIsWarnedAfterTheHostsLines) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    struct Row {
        const char* what;
        std::string extra;
        std::int64_t expiry;
        Lines warnings;
    } rows[] = {
        {"inside the default 14 days", "", now + 5 * 86400 - 60, {"?Certificate of soon expires in 5 days"}},
        {"outside the window", "", now + 15 * 86400, {}},
        {"a window of its own",
         "certwarndays=20\r\n",
         now + 15 * 86400,
         {"?Certificate of soon expires in 15 days"}},
        {"switched off", "certwarndays=0\r\n", now + 86400, {}},
        {"a concurrent pass", "concurrency=2\r\n", now + 86400, {"?Certificate of soon expires in 1 days"}},
    };
    for (const Row& r : rows) {
        Fixture f(Pool({"soon", "plain"}, r.extra));
        f.http.answers["soon"] = {"x", false, "", r.expiry};
        f.http.answers["plain"] = {"y", false};
        f.c.FormShow();
        f.c.CheckPool();
        Lines expected{"header", "-Logging connectivity", " Checking \"soon\" Now",
                       ">Successful connection to: soon"};
        expected.insert(expected.end(), r.warnings.begin(), r.warnings.end());
        for (const char* l : {" Checking \"plain\" Now", ">Successful connection to: plain",
                              ">All servers connected correctly"})
            expected.push_back(l);
        EXPECT_EQ(LogLines(), expected) << r.what;
        EXPECT_EQ(f.view.hint, r.warnings.empty() ? "" : r.warnings[0].substr(1)) << r.what;
        // Entering the window is a change, even on the first pass; staying in it is not.
        f.c.CheckPool();
        EXPECT_EQ(f.view.changes, (Lines{r.warnings.empty() ? "" : r.warnings[0].substr(1), ""})) << r.what;
    }
}

// The state-change line of each pass: a first pass that passes is none,
// then one line for every change and nothing while the pool stays as it is.
TEST(PoolCheck, OneStateChangePerChangeOfThePool) {
    Fixture f(Pool({"a", "b"}));
    f.c.FormShow();
    auto pass = [&](bool aUp, bool bUp) {
        f.http.answers["a"] = {"x", !aUp, "Not Found"};
        f.http.answers["b"] = {"x", !bUp};
        f.c.CheckPool();
    };
    pass(true, true);
    pass(false, true);
    pass(false, true);
    pass(false, false);
    pass(true, true);
    pass(true, true);
    pass(false, true);
    pass(true, false);  // as many down as before, but another one
    EXPECT_EQ(f.view.changes,
              (Lines{"", "1 host down: a: Not Found", "",
                     "2 hosts down: a: Not Found; b: Connection refused (Error #10061)", "All hosts up again",
                     "", "1 host down: a: Not Found", "1 host down: b: Connection refused (Error #10061)"}));
    ASSERT_NE(f.c.LastPass(), nullptr);
    EXPECT_EQ(app::PoolSummary(f.c.LastPass()), "Sentrel: 1 of 2 hosts down");
}

// What leaves the pass for the notification and the metrics names a host as
// the log does: never with the password of its URL.
TEST(PoolCheck, OutcomesHideTheUrlsPassword) {
    Fixture f(Pool({"http://user:secret@down.invalid/"}));
    f.http.answers["http://user:secret@down.invalid/"] = {"", true};
    f.c.FormShow();
    f.c.CheckPool();
    ASSERT_NE(f.c.LastPass(), nullptr);
    ASSERT_EQ(f.c.LastPass()->Hosts.size(), 1u);
    EXPECT_EQ(f.c.LastPass()->Hosts[0].Host.find("secret"), std::string::npos);
    ASSERT_EQ(f.view.changes.size(), 1u);
    EXPECT_EQ(f.view.changes[0].find("secret"), std::string::npos) << f.view.changes[0];
    EXPECT_NE(f.view.changes[0].find("1 host down: http://user:"), std::string::npos) << f.view.changes[0];
}

// What is told follows the confirmed state (failures in a row make a host
// down, good ones in a row bring it back); each pass's log lines and LED
// keep saying what that pass found. Passes: x fails host a, o passes it.
TEST(PoolCheck, ThresholdsDecideWhatIsToldAndNotWhatThePassShows) {
    const std::string down = "1 host down: a: Not Found", up = "All hosts up again";
    struct Row {
        const char* what;
        std::string extra;
        std::string passes;
        Lines changes;
    };
    const Row rows[] = {
        {"by default the first failure", "", "xo", {down, up}},
        {"two failures under failures=3 send nothing", "failures=3\r\n", "xx", {"", ""}},
        {"the third sends one, the fourth none", "failures=3\r\n", "xxxx", {"", "", down, ""}},
        {"a good check starts the count again", "failures=3\r\n", "xxoxxx", {"", "", "", "", "", down}},
        {"recoveries=2 needs two good passes", "recoveries=2\r\n", "xoo", {down, "", up}},
        {"a failure between good ones starts again", "recoveries=2\r\n", "xoxoo", {down, "", "", "", up}},
        {"the host's row overrides main", "failures=3\r\n[server1]\r\nfailures=1\r\n", "x", {down}},
        {"another row's value is not this host's",
         "failures=2\r\n[server2]\r\nfailures=1\r\n",
         "xx",
         {"", down}},
        {"the upper bound", "failures=100\r\n", "xxx", {"", "", ""}},
    };
    for (const Row& r : rows) {
        Fixture f(Pool({"a"}, r.extra));
        f.c.FormShow();
        for (char p : r.passes) {
            f.http.answers["a"] = {"x", p == 'x', "Not Found"};
            f.c.CheckPool();
            // The LED and the log follow the pass, whatever is told.
            EXPECT_EQ(f.view.ledColor, p == 'x' ? app::kRed : app::kGreen) << r.what;
            EXPECT_EQ(LogLines().back(),
                      p == 'x' ? "?At least one connection failed!" : ">All servers connected correctly")
                << r.what;
        }
        EXPECT_EQ(f.view.changes, r.changes) << r.what;
        const bool isDown = std::count(r.changes.begin(), r.changes.end(), down) >
                            std::count(r.changes.begin(), r.changes.end(), up);
        EXPECT_EQ(f.c.LastPass()->Hosts[0].Down, isDown) << r.what;
    }
}
