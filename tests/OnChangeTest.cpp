// The on-change program: run by the controller for each change of state
// with the change in its environment, its output in the log, one at a time,
// a bounded queue, and a time limit that ends a program that hangs while the
// passes go on. Real programs (small shell scripts) in a temporary folder.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>

#include "AppFakes.h"
#include "app/core/OnChange.h"
#include "app/core/qz1.h"
#include "platform/Application.h"
#include "support/ScriptedPeer.h"
#include "support/Watchdog.h"

using Lines = std::vector<std::string>;

namespace {

std::string Script(const std::string& name, const std::string& body) {
    const std::string path = (fs::current_path() / name).string();
    PutFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Runs the loop until the runner has nothing left to do.
void Drain(app::TOnChange& runner) {
    testsupport::TWatchdog dog(20000, nullptr);
    while (runner.Busy() && !dog.Fired()) platform::Application().HandleMessage();
}

// The log's warning lines, marker and all.
Lines Warnings() {
    Lines out;
    for (const auto& l : LogLines())
        if (l.rfind("?", 0) == 0) out.push_back(l);
    return out;
}

bool Has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Whether what holds comes true within a few seconds (without the loop).
bool Soon(const std::function<bool()>& holds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until) return false;
        ::usleep(10000);
    }
    return true;
}

// Whether the process whose pid a script wrote into file has ended (reaped
// by whoever adopted it, or a zombie waiting for that).
bool Ended(const fs::path& file) {
    const std::string pid = GetFile(file.string());
    if (pid.empty()) return false;
    const std::string stat = "/proc/" + pid.substr(0, pid.find('\n')) + "/stat";
    return Soon([&] {
        const std::string text = fs::exists(stat) ? GetFile(stat) : "";
        const std::size_t paren = text.rfind(')');
        return text.empty() || (paren != std::string::npos && text.substr(paren + 2, 1) == "Z");
    });
}

struct Fixture {
    WorkDir dir;
    RecordingView view;
    app::TServerForm settings;
    ScriptedGetter http;
    app::TQzController c{view, settings, http};
    explicit Fixture(const std::string& onchange) {
        PutFile("sentrel.ini",
                "[main]\r\nserver1name=a\r\nserver1active=1\r\nserver2name=http://u:secret@b.invalid/\r\n"
                "server2active=1\r\nonchange=" +
                    onchange + "\r\n");
        c.FormCreate();
        c.FormShow();
    }
    void Pass(bool aUp, bool bUp) {
        http.answers["a"] = {"x", !aUp, "Not Found"};
        http.answers["http://u:secret@b.invalid/"] = {"x", !bUp};
        c.CheckPool();
    }
};

}  // namespace

TEST(OnChange, DownAndUpRunTheProgramWithTheChangeInItsEnvironment) {
    WorkDir scripts;
    const std::string record =
        Script("record.sh",
               "out=\"$(dirname \"$0\")/$SENTREL_EVENT.env\"\n"
               "read line; echo \"stdin=$?\" > \"$out\"\n"
               "for a in \"$@\"; do echo \"arg=$a\" >> \"$out\"; done\n"
               "printf 'SENTREL_DOWN=%s\\nSENTREL_EVENT=%s\\nSENTREL_HOSTS=%s\\n"
               "SENTREL_TEXT=%s\\nSENTREL_TIME=%s\\nSENTREL_TITLE=%s\\n' \"$SENTREL_DOWN\" "
               "\"$SENTREL_EVENT\" \"$SENTREL_HOSTS\" \"$SENTREL_TEXT\" \"$SENTREL_TIME\" "
               "\"$SENTREL_TITLE\" >> \"$out\"\n"
               "printf 'told %s\\r\\nsecond\\033line' \"$SENTREL_EVENT\"\n");
    Fixture f("\"" + record + "\" \"one arg\" 100%%");
    // The monitor's own environment never shadows what the change sets.
    ::setenv("SENTREL_TEXT", "from the monitor", 1);
    struct Unset {
        ~Unset() { ::unsetenv("SENTREL_TEXT"); }
    } unset;
    f.Pass(true, true);  // no change: nothing runs
    EXPECT_FALSE(f.c.OnChange().Busy());
    f.Pass(false, false);
    Drain(f.c.OnChange());
    f.Pass(true, true);
    Drain(f.c.OnChange());

    const std::string down = GetFile(scripts.path / "down.env");
    EXPECT_NE(down.find("stdin=1\narg=one arg\narg=100%\n"), std::string::npos) << down;
    EXPECT_NE(down.find("SENTREL_DOWN=2\n"), std::string::npos) << down;
    EXPECT_NE(down.find("SENTREL_EVENT=down\n"), std::string::npos) << down;
    EXPECT_NE(down.find("SENTREL_HOSTS=a\nhttp://u:***@b.invalid/\n"), std::string::npos) << down;
    EXPECT_NE(down.find("SENTREL_TEXT=a: Not Found\nhttp://u:***@b.invalid/: Connection refused"),
              std::string::npos)
        << down;
    EXPECT_NE(down.find("SENTREL_TITLE=2 hosts down\n"), std::string::npos) << down;
    EXPECT_TRUE(std::regex_search(
        down, std::regex("SENTREL_TIME=20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]Z\n")))
        << down;
    EXPECT_EQ(down.find("secret"), std::string::npos);

    const std::string up = GetFile(scripts.path / "up.env");
    EXPECT_NE(up.find("SENTREL_DOWN=0\nSENTREL_EVENT=up\nSENTREL_HOSTS=\n"), std::string::npos) << up;
    EXPECT_NE(up.find("SENTREL_TITLE=All hosts up again\n"), std::string::npos) << up;

    // The output after the pass's own lines, one warning line per line,
    // control characters shown, never written.
    Lines log = LogLines();
    auto summary = std::find(log.begin(), log.end(), "?At least one connection failed!");
    auto told = std::find(log.begin(), log.end(), "?record.sh: told down");
    ASSERT_NE(told, log.end());
    EXPECT_LT(summary, told);
    EXPECT_EQ(*(told + 1), "?record.sh: second\\x1Bline");
    EXPECT_TRUE(Has(log, "?record.sh: told up"));
}

// The text of each kind of change: a lone certificate warning is its title
// and its text too; a server's controls and bidirectional overrides reach
// the program as escapes.
TEST(OnChange, EnvironmentTextOfEachChange) {
    struct Row {
        app::TStateChange change;
        std::string text, title;
    } rows[] = {
        {{true, "Certificate of a expires in 5 days", {}, "certificate"},
         "Certificate of a expires in 5 days",
         "Certificate of a expires in 5 days"},
        {{true, "All hosts up again", {}, "up"}, "", "All hosts up again"},
        {{true,
          "1 host down",
          {"a: Not\xc2\x9b"
           "2J\xe2\x80\xae Found\x1b",
           "Certificate of b expires in 1 day"},
          "down"},
         "a: Not\\u009B2J\\u202E Found\\x1B\nCertificate of b expires in 1 day",
         "1 host down"},
    };
    // The tracker's own lone warning, for a host whose name has a control.
    app::TPassOutcome pass;
    pass.Hosts.push_back({});
    pass.Hosts[0].Host = "a\x1b";
    pass.Hosts[0].Passed = true;
    pass.Hosts[0].CertDaysLeft = 5;
    app::TStateTracker tracker;
    const app::TStateChange warned = tracker.Next(pass);
    EXPECT_EQ(warned.Title, "Certificate of a\\x1B expires in 5 days");
    for (const Row& row : rows) {
        const auto env = app::OnChangeEnvironment(row.change, app::TPassOutcome{});
        EXPECT_TRUE(Has(env, "SENTREL_TEXT=" + row.text)) << row.change.Title;
        EXPECT_TRUE(Has(env, "SENTREL_TITLE=" + row.title)) << row.change.Title;
    }
}

TEST(OnChange, HangingProgramIsEndedAfterItsLimitWhilePassesGoOn) {
    WorkDir scripts;
    // The first run ignores SIGTERM (its sleep too) and hangs; later runs
    // leave their mark and end.
    const std::string hang = Script(
        "hang.sh",
        "d=\"$(dirname \"$0\")\"\n"
        "if [ ! -e \"$d/hung\" ]; then : > \"$d/hung\"; trap '' TERM; sleep 60 & echo $! > \"$d/kid\"; "
        "wait; fi\n"
        "echo \"$SENTREL_EVENT\" >> \"$d/ran\"\n");
    Fixture f(hang);
    f.c.OnChange().TermAfterMs = 200;
    f.c.OnChange().KillAfterMs = 200;
    f.Pass(false, true);  // down: the program hangs
    EXPECT_TRUE(f.c.OnChange().Busy());
    f.Pass(true, true);  // up, and down again: both wait for it while the passes run
    f.Pass(true, false);
    EXPECT_TRUE(f.c.OnChange().Busy());
    EXPECT_EQ(f.view.changes.size(), 3u);
    Drain(f.c.OnChange());
    EXPECT_EQ(GetFile(scripts.path / "ran"), "up\ndown\n");
    const Lines w = Warnings();
    EXPECT_TRUE(Has(w, "?On-change program hang.sh still running after 0.2 s: sent SIGTERM"));
    EXPECT_TRUE(Has(w, "?On-change program hang.sh did not end on SIGTERM: sent SIGKILL"));
    EXPECT_TRUE(Ended(scripts.path / "kid")) << "the signals reach the program's own children";
}

// The runner alone: what it logs for programs that fail, flood or pile up.
TEST(OnChange, WhatTheLogSaysOfAProgram) {
    struct Row {
        const char* what;
        std::string body;  // the script's, or empty to run command as it stands
        std::string command;
        Lines expected;  // the lines logged, in order
        std::uint32_t termMs = 30000, killMs = 5000;
    };
    WorkDir d;
    PutFile("plain.txt", "not a program");
    const std::string here = fs::current_path().string();
    const Row rows[] = {
        {"a failing exit is noted after the output",
         "echo oops >&2; exit 3",
         "",
         {"fail.sh: oops", "On-change program fail.sh exited with status 3"}},
        {"a program that is not there",
         "",
         here + "/missing.sh",
         {"On-change program missing.sh cannot start: " + here + "/missing.sh: No such file or directory"}},
        {"a name not on the path",
         "",
         "sentrel-no-such-program.invalid",
         {"On-change program sentrel-no-such-program.invalid cannot start: sentrel-no-such-program.invalid: "
          "not found"}},
        {"a file that cannot be executed",
         "",
         here + "/plain.txt",
         {"On-change program plain.txt cannot start: " + here + "/plain.txt: Permission denied"}},
        {"a quote left open",
         "",
         "\"unterminated arg",
         {"On-change program cannot start: its command line cannot be split (a quote left open?)"}},
        {"a partial last line is logged", "printf 'no line break'", "", {"fail.sh: no line break"}},
        {"a field code has nothing to stand for",
         "",
         "%f",
         {"On-change program cannot start: %f is not allowed here; write %% for a percent sign"}},
        {"a program ended by a signal of its own",
         "kill -TERM $$",
         "",
         {"On-change program fail.sh ended by signal 15"}},
        // Ended by our own signals: the limit's lines say it, no "ended by signal".
        {"a program that ignores SIGTERM",
         "trap '' TERM; sleep 60",
         "",
         {"On-change program fail.sh still running after 0.1 s: sent SIGTERM",
          "On-change program fail.sh did not end on SIGTERM: sent SIGKILL"},
         100,
         100},
        // SIGKILL waits for the kill delay, not the first limit again.
        {"a program that takes its time after SIGTERM",
         "trap 'sleep 1; echo bye; exit 0' TERM; sleep 60 & wait",
         "",
         {"On-change program fail.sh still running after 0.1 s: sent SIGTERM", "fail.sh: bye"},
         100,
         20000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string command = row.body.empty() ? row.command : Script("fail.sh", row.body);
        app::TOnChange runner;
        runner.TermAfterMs = row.termMs;
        runner.KillAfterMs = row.killMs;
        Lines logged;
        runner.Log = [&](const std::string& line) { logged.push_back(line); };
        app::TStateChange change;
        change.Title = "1 host down";
        runner.Report(command, change, app::TPassOutcome{});
        Drain(runner);
        EXPECT_EQ(logged, row.expected);
    }
}

TEST(OnChange, OutputAndQueueAreBounded) {
    WorkDir d;
    // 100 lines of 99 bytes: the first 4096 bytes are logged, then one note.
    const std::string flood = Script("flood.sh",
                                     "i=0; while [ $i -lt 100 ]; do printf '%098d\\n' $i; i=$((i+1)); done\n"
                                     "echo \"$SENTREL_TITLE\" >> ran\n");
    app::TOnChange runner;
    Lines logged;
    runner.Log = [&](const std::string& line) { logged.push_back(line); };
    for (int i = 1; i <= 12; ++i) {
        app::TStateChange change;
        change.Title = std::to_string(i);
        runner.Report(flood, change, app::TPassOutcome{});
    }
    PutFile("go", "");
    Drain(runner);
    // One ran at once, ten waited; the eleventh to wait pushed out the oldest.
    EXPECT_EQ(logged.front(), "On-change program busy: dropped the change \"2\"");
    EXPECT_EQ(GetFile("ran"), "1\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
    std::size_t bytes = 0;
    int notes = 0;
    for (std::size_t i = 1; i < logged.size() && logged[i].rfind("flood.sh: ", 0) == 0; ++i) {
        if (logged[i] == "flood.sh: output beyond 4096 bytes not logged") {
            ++notes;
            break;
        }
        bytes += logged[i].size() - std::string("flood.sh: ").size() + 1;
    }
    EXPECT_EQ(notes, 1);
    // Each program has its own 4 KiB.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "flood.sh: output beyond 4096 bytes not logged"), 11);
    EXPECT_EQ(bytes, 4096u + 1);  // 41 whole lines and the 37 bytes of the 42nd, with its added break
}

// A --check ends after its one pass: it waits for the program of the change
// it found, whose lines then reach the log before the run's end.
TEST(OnChange, CheckWaitsForTheProgramBeforeItExits) {
    WorkDir d;
    const std::string late = Script("late.sh", "sleep 0.3; echo \"heard $SENTREL_EVENT\"\n");
    const int port = testsupport::UnusedPort();
    PutFile("sentrel.ini", "[main]\r\nserver1name=http://127.0.0.1:" + std::to_string(port) +
                               "/\r\nserver1active=1\r\nonchange=" + late + "\r\n");
    const char* bin = std::getenv("SENTREL_BINARY_DIR");
    const std::string cli =
        (bin ? fs::path(bin) : fs::read_symlink("/proc/self/exe").parent_path()) / "sentrel-cli";
    EXPECT_EQ(std::system((cli + " --check >/dev/null 2>&1").c_str()) >> 8, 1);
    EXPECT_TRUE(Has(Warnings(), "?late.sh: heard down"));
}

// The monitor going away ends the program and its children, SIGTERM first
// and SIGKILL after the grace, waits for it and says so once; the changes
// still waiting are dropped.
TEST(OnChange, EndingTheMonitorEndsTheProgram) {
    WorkDir d;
    const std::string stubborn = Script("stubborn.sh", "trap '' TERM; sleep 1000 & echo $! > kid; wait\n");
    struct Row {
        std::string command;
        std::string line;
    } rows[] = {
        {"sleep 1000", "On-change program sleep ended with the monitor: sent SIGTERM"},
        {stubborn,
         "On-change program stubborn.sh ended with the monitor: sent SIGTERM, and SIGKILL after 0.2 s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        app::TOnChange runner;
        runner.EndGraceMs = 200;
        Lines logged;
        runner.Log = [&](const std::string& line) { logged.push_back(line); };
        app::TStateChange change;
        change.Title = "1 host down";
        runner.Report(row.command, change, app::TPassOutcome{});
        runner.Report(row.command, change, app::TPassOutcome{});
        if (row.command == stubborn) {
            EXPECT_TRUE(Soon([] { return !GetFile("kid").empty(); }));
        }
        runner.End();
        EXPECT_FALSE(runner.Busy());
        EXPECT_EQ(logged, Lines{row.line});
        runner.End();  // nothing left to end
        EXPECT_EQ(logged.size(), 1u);
    }
    EXPECT_TRUE(Ended("kid"));
}

// SIGTERM to a --check waiting for its program ends both, the log saying so.
TEST(OnChange, TerminatedCheckLeavesNoProgramBehind) {
    WorkDir d;
    const int port = testsupport::UnusedPort();
    PutFile("sentrel.ini",
            "[main]\r\nserver1name=http://127.0.0.1:" + std::to_string(port) +
                "/\r\nserver1active=1\r\nonchange=sh -c \"echo \\$\\$ > pid; exec sleep 1000\"\r\n");
    const char* bin = std::getenv("SENTREL_BINARY_DIR");
    const std::string cli =
        (bin ? fs::path(bin) : fs::read_symlink("/proc/self/exe").parent_path()) / "sentrel-cli";
    const pid_t pid = ::fork();
    if (pid == 0) {
        FILE* f = std::freopen("/dev/null", "w", stdout);
        (void)f;
        ::execl(cli.c_str(), cli.c_str(), "--check", static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_TRUE(Soon([] { return !GetFile("pid").empty(); }));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_TRUE(Ended("pid"));
    EXPECT_TRUE(Has(Warnings(), "?On-change program sh ended with the monitor: sent SIGTERM"));
}
