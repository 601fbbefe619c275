// The monitor's side of the history: passes go to the file the settings
// name with each host's settings row as its slot; an empty name writes
// nothing; a file the history cannot use (newer, full, read-only) turns it
// off with one line for the whole run while the passes go on.
#include <sqlite3.h>
#include <sys/mount.h>

#include "AppFakes.h"
#include "app/core/HistoryRecorder.h"
#include "app/core/sform.h"
#include "history/HistoryStore.h"

using app::THistoryRecorder;
using app::TPassOutcome;
using app::TServerForm;

namespace {

constexpr double kT = 1'800'000'000;

TPassOutcome Pass(double t, bool secondUp) {
    TPassOutcome p;
    p.EndTime = t + 0.7;
    p.Hosts.resize(2);
    p.Hosts[0].Host = "http://u:***@a.invalid/";
    p.Hosts[0].Passed = true;
    p.Hosts[0].Seconds = 0.012;
    p.Hosts[0].StatusCode = 200;
    p.Hosts[1].Host = "http://b.invalid/";
    p.Hosts[1].Passed = secondUp;
    p.Hosts[1].Reason = secondUp ? "" : "Connection refused";
    p.Hosts[1].Seconds = 0.5;
    p.Hosts[0].Slot = 2;  // the pool check gives each host its settings row
    p.Hosts[1].Slot = 5;
    p.Hosts[0].Fetched = true;
    p.Hosts[0].Phases.Seconds[net::TPhaseTimes::Lookup] = 0.001;
    p.Hosts[0].Phases.Seconds[net::TPhaseTimes::Connect] = 0.002;
    p.Hosts[0].Phases.Seconds[net::TPhaseTimes::Proxy] = 0.001;
    return p;
}

TServerForm Settings(const std::string& history) {
    TServerForm s;
    s.Active = {};
    s.Active[1] = s.Active[4] = true;  // rows 2 and 5
    s.History = history;
    return s;
}

struct Lines {
    std::vector<std::string> lines;
    void Attach(THistoryRecorder& r) {
        r.OnError = [this](const std::string& l) { lines.push_back(l); };
    }
};

}  // namespace

TEST(HistoryRecorder, PassesAreWrittenWithTheirSettingsRowsAndUptimeFollows) {
    WorkDir d;
    TServerForm settings = Settings("sentrel.db");
    THistoryRecorder rec;
    Lines errors;
    errors.Attach(rec);
    EXPECT_TRUE(rec.Uptime(std::int64_t(kT)).empty());  // nothing open before the first pass
    rec.Record(Pass(kT, true), settings);
    rec.Record(Pass(kT + 30, false), settings);
    EXPECT_TRUE(rec.On());
    EXPECT_TRUE(errors.lines.empty());

    history::THistoryStore store("sentrel.db", history::THistoryStore::Mode::Read);
    auto rows = store.Checks(0, std::int64_t(kT) + 100);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].Time, std::int64_t(kT));
    EXPECT_EQ(rows[0].Slot, 2);
    EXPECT_EQ(rows[0].Host, "http://u:***@a.invalid/");
    EXPECT_DOUBLE_EQ(rows[0].TotalMs, 12);
    EXPECT_EQ(rows[0].StatusCode, 200);
    EXPECT_DOUBLE_EQ(rows[0].LookupMs.value_or(-1), 1);
    EXPECT_DOUBLE_EQ(rows[0].ConnectMs.value_or(-1), 3);  // the proxy's tunnel is part of connecting
    EXPECT_FALSE(rows[1].LookupMs) << "a host never fetched has no phases";
    EXPECT_EQ(rows[3].Slot, 5);
    EXPECT_EQ(rows[3].Reason, "Connection refused");

    const auto& uptime = rec.Uptime(std::int64_t(kT) + 60);
    ASSERT_EQ(uptime.size(), 2u);
    const app::THostUptime& a = uptime[0].Slot == 2 ? uptime[0] : uptime[1];
    const app::THostUptime& b = uptime[0].Slot == 2 ? uptime[1] : uptime[0];
    EXPECT_EQ(a.Host, "http://u:***@a.invalid/");
    EXPECT_DOUBLE_EQ(a.Ratio[2], 1.0);
    EXPECT_EQ(b.Host, "http://b.invalid/");
    EXPECT_EQ(b.Slot, 5);
    EXPECT_DOUBLE_EQ(b.Ratio[0], 0.5);
    // Counted once a minute: a pass 59 s later is not seen, one 60 s later is.
    auto ratioOfB = [&rec](std::int64_t now) {
        for (const auto& u : rec.Uptime(now))
            if (u.Slot == 5) return u.Ratio[0];
        return -2.0;
    };
    rec.Record(Pass(kT + 31, false), settings);
    EXPECT_DOUBLE_EQ(ratioOfB(std::int64_t(kT) + 119), 0.5);
    EXPECT_DOUBLE_EQ(ratioOfB(std::int64_t(kT) + 120), 1.0 / 3);
    // Two days on, the 24 h window has no checks: no ratio, not NaN.
    const auto& later = rec.Uptime(std::int64_t(kT) + 2 * 86400);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].Ratio[0], -1);
    EXPECT_DOUBLE_EQ(later[0].Ratio[1], later[0].Slot == 2 ? 1.0 : 1.0 / 3);

    // Hosts named on the command line are not the pool: slots are places.
    TPassOutcome named = Pass(kT + 90, true);
    for (auto& h : named.Hosts) h.Slot = 0;
    rec.Record(named, settings);
    rows = store.Checks(std::int64_t(kT) + 90, std::int64_t(kT) + 100);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Slot, 1);
    EXPECT_EQ(rows[1].Slot, 2);
}

// Retention runs with the first pass, then not again within the hour.
TEST(HistoryRecorder, RetentionRunsAtMostOnceAnHour) {
    WorkDir d;
    const std::int64_t t = std::int64_t(kT);
    auto oldRow = [](std::int64_t when) {
        history::TCheckRow r;
        r.Time = when;
        r.Host = "old";
        return r;
    };
    {
        // One row aged out, one whose hour ages out whole 3600 s after the first pass.
        history::THistoryStore store("sentrel.db", history::THistoryStore::Mode::Write);
        store.Record({oldRow(t - 8 * 86400)});
        store.Record({oldRow(t - 7 * 86400 + 100)});
    }
    THistoryRecorder rec;
    TServerForm settings = Settings("sentrel.db");
    const std::int64_t t0 = t + 1800;
    rec.Record(Pass(double(t0), true), settings);
    history::THistoryStore reader("sentrel.db", history::THistoryStore::Mode::Read);
    EXPECT_EQ(reader.Checks(0, t - 86400).size(), 1u) << "the aged row folded at the first pass";
    EXPECT_EQ(reader.LastPruned(), t0);
    rec.Record(Pass(double(t0 + 3000), true), settings);
    EXPECT_EQ(reader.Checks(0, t - 86400).size(), 1u) << "aged since, but not again within the hour";
    rec.Record(Pass(double(t0 + 3600), true), settings);
    EXPECT_TRUE(reader.Checks(0, t - 86400).empty());
    EXPECT_EQ(reader.Hours(0, t).size(), 2u);
}

TEST(HistoryRecorder, AnEmptyNameWritesNothing) {
    WorkDir d;
    THistoryRecorder rec;
    Lines errors;
    errors.Attach(rec);
    rec.Record(Pass(kT, true), Settings(""));
    EXPECT_FALSE(rec.On());
    EXPECT_TRUE(errors.lines.empty());
    EXPECT_TRUE(fs::is_empty("."));
}

TEST(HistoryRecorder, ANewerFileIsRefusedOnceAndLeftAsItIs) {
    WorkDir d;
    { history::THistoryStore made("sentrel.db", history::THistoryStore::Mode::Write); }
    // What a later release would leave: a version this one does not know.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("sentrel.db", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE schema_version SET version=7", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    THistoryRecorder rec;
    Lines errors;
    errors.Attach(rec);
    for (int i = 0; i < 3; ++i) rec.Record(Pass(kT + i, true), Settings("sentrel.db"));
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_EQ(errors.lines[0],
              "History is off: sentrel.db: written by a newer Sentrel (history version 7, this one "
              "knows up to 3); history is off");
    EXPECT_FALSE(rec.On());
    EXPECT_EQ(rec.Error().rfind("sentrel.db: written by a newer", 0), 0u);
}

// A full disk in the middle of a run: one line, the passes go on, and the
// history is tried again after ten passes or at the next full hour, with
// one line when it is back. Then a read-only disk at the start of a run.
TEST(HistoryRecorder, AFullDiskIsRetriedAndAReadOnlyOneIsOneLine) {
    WorkDir d;
    fs::create_directory("small");
    if (::mount("tmpfs", "small", "tmpfs", 0, "size=192k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): full and read-only disks not run";
    struct Unmount {
        std::string p = fs::absolute("small").string();
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount;
    TServerForm settings = Settings("small/h.db");
    {
        std::ofstream("small/fill") << std::string(64 * 1024, 'f');
        THistoryRecorder rec;
        Lines errors;
        errors.Attach(rec);
        EXPECT_FALSE(rec.Configured()) << "nothing tried before the first pass";
        TPassOutcome big = Pass(kT, false);
        for (auto& h : big.Hosts) h.Reason = std::string(400, 'r');
        int i = 0;
        for (; i < 2000 && (i == 0 || rec.On()); ++i) {
            big.EndTime = kT + i;
            rec.Record(big, settings);
        }
        ASSERT_FALSE(rec.On());
        EXPECT_TRUE(rec.Configured());
        ASSERT_EQ(errors.lines.size(), 1u);
        EXPECT_EQ(errors.lines[0].rfind("History is off: small/h.db: cannot ", 0), 0u) << errors.lines[0];
        // Still full: the retry after ten passes fails without a line.
        for (int n = 0; n < 10; ++n, ++i) rec.Record(Pass(kT + i, true), settings);
        EXPECT_FALSE(rec.On());
        EXPECT_EQ(errors.lines.size(), 1u);
        // Room again: nine passes wait, the tenth writes.
        fs::remove("small/fill");
        for (int n = 0; n < 9; ++n, ++i) rec.Record(Pass(kT + i, true), settings);
        EXPECT_FALSE(rec.On());
        rec.Record(Pass(kT + i, true), settings);
        EXPECT_TRUE(rec.On());
        ASSERT_EQ(errors.lines.size(), 2u);
        EXPECT_EQ(errors.lines[1], "History is back on: small/h.db");
    }
    {
        // Off at the start of an hour's last minute: the next hour tries again.
        fs::remove("small/h.db");
        fs::remove("small/h.db-wal");
        fs::remove("small/h.db-shm");
        fs::create_directory("small/h.db");
        THistoryRecorder rec;
        Lines errors;
        errors.Attach(rec);
        rec.Record(Pass(kT + 3600 - 60, true), settings);
        EXPECT_FALSE(rec.On());
        fs::remove("small/h.db");
        rec.Record(Pass(kT + 3600 - 30, true), settings);
        EXPECT_FALSE(rec.On()) << "the same hour, one pass later";
        rec.Record(Pass(kT + 3600, true), settings);
        EXPECT_TRUE(rec.On()) << "the next full hour";
        EXPECT_EQ(errors.lines.size(), 2u);
    }
    ASSERT_EQ(::mount(nullptr, unmount.p.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    THistoryRecorder rec;
    Lines errors;
    errors.Attach(rec);
    rec.Record(Pass(kT, true), settings);
    rec.Record(Pass(kT + 1, true), settings);
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_EQ(errors.lines[0], "History is off: small/h.db: the file is read-only");
}
