// The history store against real SQLite files in a temporary folder: what
// goes in comes out, retention folds and forgets at the right ages, old files
// are migrated and newer or foreign ones refused, and a writer killed in the
// middle of its passes leaves a whole file with every pass it finished.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "history/HistoryQuery.h"
#include "history/HistoryStore.h"

namespace fs = std::filesystem;
using history::EHistoryError;
using history::TCheckRow;
using history::THistoryStore;

namespace {

constexpr std::int64_t kNow = 1'800'000'000;  // a whole hour: 1800000000 % 3600 == 0
static_assert(kNow % 3600 == 0);

class TempFolder {
public:
    TempFolder() {
        char tmpl[] = "/tmp/sentrel-history-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempFolder() { fs::remove_all(path_); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

TCheckRow Row(std::int64_t t, const std::string& host, bool up, double ms, const std::string& reason = "") {
    TCheckRow r;
    r.Time = t;
    r.Slot = host == "b" ? 2 : 1;
    r.Host = host;
    r.Up = up;
    r.Reason = reason;
    r.StatusCode = up ? 200 : 0;
    r.TotalMs = ms;
    return r;
}

// Runs one statement on a file with SQLite itself, as another program would.
std::string Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string out;
    char* err = nullptr;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* o, int n, char** v, char**) {
            for (int i = 0; i < n; ++i)
                *static_cast<std::string*>(o) += (v[i] ? v[i] : "NULL") + std::string("|");
            return 0;
        },
        &out, &err);
    if (err) out = std::string("error: ") + err;
    sqlite3_free(err);
    sqlite3_close(db);
    return out;
}

}  // namespace

TEST(HistoryStore, WhatAPassWritesReadsBackWithPhasesNullUntilMeasured) {
    TempFolder tmp;
    const std::string db = tmp.File("sentrel.db");
    {
        THistoryStore store(db, THistoryStore::Mode::Write);
        TCheckRow a = Row(kNow, "http://user:***@a.invalid/", true, 12.5);
        a.CertExpiry = kNow + 86400;
        a.LookupMs = 1.5;
        TCheckRow b = Row(kNow, "b", false, 10000, "Connection refused (#10061)");
        store.Record({a, b});
        store.Record({});  // an empty pool writes nothing and no transaction fails
    }
    THistoryStore store(db, THistoryStore::Mode::Read);
    EXPECT_EQ(store.Version(), THistoryStore::kSchemaVersion);
    auto rows = store.Checks(kNow, kNow + 1);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Host, "http://user:***@a.invalid/");
    EXPECT_TRUE(rows[0].Up);
    EXPECT_EQ(rows[0].StatusCode, 200);
    EXPECT_DOUBLE_EQ(rows[0].TotalMs, 12.5);
    EXPECT_EQ(rows[0].CertExpiry, kNow + 86400);
    EXPECT_EQ(rows[0].LookupMs, 1.5);
    EXPECT_FALSE(rows[0].ConnectMs.has_value());
    EXPECT_EQ(rows[1].Reason, "Connection refused (#10061)");
    EXPECT_FALSE(rows[1].Up);
    EXPECT_EQ(store.Checks(kNow, kNow + 1, "b").size(), 1u);
    EXPECT_TRUE(store.Checks(kNow + 1, kNow + 2).empty());  // the end of a range is not in it
    EXPECT_EQ(store.IntegrityCheck(), "ok");
    EXPECT_EQ(Sql(db, "PRAGMA journal_mode"), "wal|");
}

// A server's reason is kept to 200 bytes, cut between characters.
TEST(HistoryStore, ReasonsAreBoundedOnACharactersBoundary) {
    const std::string e = "\xc3\xa9", dots = "\xe2\x80\xa6";
    struct Case {
        std::string in, out;
    } cases[] = {
        {std::string(200, 'r'), std::string(200, 'r')},  // at the bound: whole
        {std::string(201, 'r'), std::string(197, 'r') + dots},
        {std::string(60000, 'r'), std::string(197, 'r') + dots},
        {std::string(196, 'r') + e + "xxxx", std::string(196, 'r') + dots},  // not half of the é
        {std::string(195, 'r') + e + "xxxx", std::string(195, 'r') + e + dots},
        {std::string(300, '\x80'), std::string(194, '\x80') + dots},  // not UTF-8: cut near the bound
    };
    for (const auto& c : cases) EXPECT_EQ(history::BoundReason(c.in), c.out) << c.in.size();
    TempFolder tmp;
    THistoryStore store(tmp.File("h.db"), THistoryStore::Mode::Write);
    store.Record({Row(kNow, "a", false, 1, std::string(60000, 'x'))});
    EXPECT_EQ(store.Checks(0, kNow + 1).at(0).Reason.size(), history::kReasonBytes);
}

// A pass of ten hosts adds about one page to the write-ahead log: the
// table's last page, with no index page beside it.
TEST(HistoryStore, APassWritesFewLogPages) {
    TempFolder tmp;
    THistoryStore store(tmp.File("h.db"), THistoryStore::Mode::Write);
    const std::int64_t before = store.WalFrames();
    for (int pass = 0; pass < 200; ++pass) {
        std::vector<TCheckRow> rows;
        for (int h = 0; h < 10; ++h) {
            TCheckRow r = Row(kNow + pass, "https://host-" + std::to_string(h) + ".invalid/", true, 80.5);
            r.LookupMs = r.ConnectMs = r.FirstByteMs = 1.25;
            rows.push_back(r);
        }
        store.Record(rows);
    }
    EXPECT_LE(store.WalFrames() - before, 2 * 200);
    EXPECT_GE(store.WalFrames() - before, 200) << "every commit writes a page";
}

TEST(HistoryStore, RecentChecksKeepEachHostsNewestInTimeOrder) {
    TempFolder tmp;
    THistoryStore store(tmp.File("sentrel.db"), THistoryStore::Mode::Write);
    EXPECT_TRUE(history::RecentChecks(store, 3).empty());
    for (int i = 0; i < 5; ++i)
        store.Record({Row(kNow + i, "b", i != 4, i), Row(kNow + i, "a", true, 10 + i)});
    const auto recent = history::RecentChecks(store, 3);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].Host, "a");  // slot 1 before slot 2
    ASSERT_EQ(recent[1].Checks.size(), 3u);
    EXPECT_EQ(recent[1].Checks.front().Time, kNow + 2);
    EXPECT_FALSE(recent[1].Checks.back().Up);
    EXPECT_DOUBLE_EQ(recent[0].Checks.back().TotalMs, 14);
    // The scan stops at its limit: only what it met.
    EXPECT_EQ(history::RecentChecks(store, 3, 1).size(), 1u);
}

TEST(HistoryStore, FoldHourTakesTimesOfAnswersOnly) {
    std::vector<TCheckRow> rows;
    for (int i = 1; i <= 100; ++i) rows.push_back(Row(kNow + i, "a", true, i));
    rows.push_back(Row(kNow + 200, "a", false, 10000, "timed out"));
    std::vector<const TCheckRow*> ptrs;
    for (const auto& r : rows) ptrs.push_back(&r);
    auto h = history::FoldHour(ptrs, kNow);
    EXPECT_EQ(h.Host, "a");
    EXPECT_EQ(h.Checks, 101);
    EXPECT_EQ(h.Failures, 1);
    EXPECT_DOUBLE_EQ(h.MinMs, 1);
    EXPECT_DOUBLE_EQ(h.MaxMs, 100);  // the time-out's 10 s is no answer's time
    EXPECT_DOUBLE_EQ(h.AvgMs, 50.5);
    EXPECT_DOUBLE_EQ(h.P95Ms, 95);

    // The 95th percentile is the ceil(0.95 n)-th answer: of 21, the 20th.
    ptrs.resize(21);
    EXPECT_DOUBLE_EQ(history::FoldHour(ptrs, kNow).P95Ms, 20);
    EXPECT_DOUBLE_EQ(history::FoldHour({ptrs[6]}, kNow).P95Ms, 7);

    auto down = history::FoldHour({&rows.back()}, kNow);
    EXPECT_EQ(down.Failures, 1);
    EXPECT_DOUBLE_EQ(down.MaxMs, 0);
}

TEST(HistoryStore, RetentionFoldsWholeAgedHoursThenForgetsOldHours) {
    TempFolder tmp;
    THistoryStore store(tmp.File("h.db"), THistoryStore::Mode::Write);
    // The cutoff falls in the middle of the hour that starts at h0.
    const std::int64_t h0 = kNow - THistoryStore::kRawKeep;
    const std::int64_t now = kNow + 1800;
    // Two aged hours, the hour that holds the cutoff, one fresh row.
    store.Record({Row(h0 - 2 * 3600 + 10, "a", true, 10), Row(h0 - 2 * 3600 + 10, "b", false, 0, "x")});
    store.Record({Row(h0 - 2 * 3600 + 20, "a", true, 30)});
    store.Record({Row(h0 - 3600 + 5, "a", true, 20)});
    store.Record({Row(h0 + 10, "a", true, 40), Row(h0 + 3000, "a", true, 50)});
    store.Record({Row(kNow - 60, "a", true, 60)});

    EXPECT_TRUE(store.PruneStep(now));  // both aged hours in one step
    auto hours = store.Hours(0, kNow);
    ASSERT_EQ(hours.size(), 3u);
    EXPECT_EQ(hours[0].Host, "a");
    EXPECT_EQ(hours[0].Hour, h0 - 2 * 3600);
    EXPECT_EQ(hours[0].Checks, 2);
    EXPECT_DOUBLE_EQ(hours[0].AvgMs, 20);
    EXPECT_EQ(hours[1].Host, "b");
    EXPECT_EQ(hours[1].Failures, 1);
    EXPECT_EQ(hours[2].Hour, h0 - 3600);
    EXPECT_EQ(store.Checks(0, h0).size(), 0u);
    // The hour that holds the cutoff has rows on both sides: it waits whole.
    EXPECT_FALSE(store.PruneStep(now));
    EXPECT_EQ(store.Checks(0, kNow).size(), 3u);

    // Half an hour later it has aged out whole, and 400 days on every hour goes.
    EXPECT_TRUE(store.PruneStep(now + 1800));
    EXPECT_EQ(store.Checks(0, kNow).size(), 1u);
    const std::int64_t later = kNow + THistoryStore::kHourlyKeep;
    while (store.PruneStep(later)) {
    }
    EXPECT_TRUE(store.Hours(0, later).empty());
    EXPECT_TRUE(store.Checks(0, later).empty());

    store.SetLastPruned(kNow);
    EXPECT_EQ(store.LastPruned(), kNow);
}

// Each step is bounded: an hour of more raw rows than a step folds is folded
// over several steps into one hourly row, and more aged hours than a step
// forgets go over several steps too.
TEST(HistoryStore, RetentionWorksInBoundedSteps) {
    TempFolder tmp;
    const std::string db = tmp.File("h.db");
    THistoryStore store(db, THistoryStore::Mode::Write);
    const std::int64_t hour = kNow - THistoryStore::kRawKeep - 3600;
    const int n = THistoryStore::kFoldRows + 10;
    std::vector<TCheckRow> pass;
    for (int i = 0; i < n; ++i) {
        // The first rows answer slowly, the last ones fast; every tenth fails.
        const bool up = i % 10 != 0;
        pass.push_back(Row(hour + i % 3600, "a", up, i < THistoryStore::kFoldRows ? 100 : 10, "x"));
    }
    store.Record(pass);
    EXPECT_TRUE(store.PruneStep(kNow));
    EXPECT_EQ(store.Checks(0, kNow).size(), 10u) << "one step folds at most kFoldRows rows";
    EXPECT_TRUE(store.PruneStep(kNow));
    EXPECT_TRUE(store.Checks(0, kNow).empty());
    auto hours = store.Hours(0, kNow);
    ASSERT_EQ(hours.size(), 1u);
    EXPECT_EQ(hours[0].Checks, n);
    const int slow = THistoryStore::kFoldRows / 10 * 9;  // answers at 100 ms; 9 more at 10 ms
    EXPECT_EQ(hours[0].Failures, n - slow - 9);
    EXPECT_DOUBLE_EQ(hours[0].AvgMs, (slow * 100.0 + 9 * 10.0) / (slow + 9));
    EXPECT_DOUBLE_EQ(hours[0].MinMs, 10);
    EXPECT_DOUBLE_EQ(hours[0].MaxMs, 100);

    // 1500 hours past their 400 days and one just inside them.
    const std::int64_t later = kNow + THistoryStore::kHourlyKeep;
    Sql(db,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1500)"
        " INSERT INTO hourly(hour,host,slot,checks,failures) SELECT " +
            std::to_string(kNow) +
            "-i*3600,'old',1,1,0 FROM n;"
            "INSERT INTO hourly(hour,host,slot,checks,failures) VALUES(" +
            std::to_string(kNow + 3600) + ",'kept',1,1,0)");
    EXPECT_TRUE(store.PruneStep(later + 3600)) << "a full batch: more may be left";
    EXPECT_FALSE(store.PruneStep(later + 3600));
    hours = store.Hours(0, later);
    ASSERT_EQ(hours.size(), 1u);
    EXPECT_EQ(hours[0].Host, "kept");
}

TEST(HistoryStore, TheFirstVersionsFileIsMigratedWithItsRows) {
    TempFolder tmp;
    const std::string db = tmp.File("v1.db");
    // A file as the first release wrote it.
    Sql(db,
        "CREATE TABLE schema_version(version INTEGER NOT NULL); INSERT INTO schema_version VALUES(1);"
        "CREATE TABLE checks(t INTEGER NOT NULL, slot INTEGER NOT NULL, host TEXT NOT NULL,"
        " up INTEGER NOT NULL, reason TEXT, status INTEGER NOT NULL, total_ms REAL, cert_expiry INTEGER);"
        "CREATE INDEX checks_t ON checks(t);"
        "CREATE TABLE hourly(hour INTEGER NOT NULL, host TEXT NOT NULL, slot INTEGER NOT NULL,"
        " checks INTEGER NOT NULL, failures INTEGER NOT NULL, min_ms REAL, avg_ms REAL, max_ms REAL,"
        " p95_ms REAL, PRIMARY KEY(hour, host)) WITHOUT ROWID;"
        "CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;"
        "INSERT INTO checks VALUES(1800000000, 1, 'a', 1, NULL, 200, 7.5, NULL);");
    // A reader does not change a file; it asks for the monitor to update it.
    EXPECT_THROW(THistoryStore(db, THistoryStore::Mode::Read), EHistoryError);
    EXPECT_EQ(Sql(db, "SELECT version FROM schema_version"), "1|");

    THistoryStore store(db, THistoryStore::Mode::Write);
    EXPECT_EQ(store.Version(), THistoryStore::kSchemaVersion);
    EXPECT_EQ(Sql(db, "SELECT count(*) FROM sqlite_master WHERE name='checks_t'"), "0|");
    auto rows = store.Checks(0, kNow + 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].TotalMs, 7.5);
    EXPECT_FALSE(rows[0].TlsMs.has_value());
    store.Record({Row(kNow + 1, "a", true, 1)});
    EXPECT_EQ(Sql(db, "SELECT version FROM schema_version"), "3|");
}

TEST(HistoryStore, NewerForeignAndBrokenFilesAreRefusedAndLeftAlone) {
    TempFolder tmp;
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* message;
    } cases[] = {
        {"a newer release's file",
         [](const std::string& p) {
             Sql(p, "CREATE TABLE schema_version(version INTEGER); INSERT INTO schema_version VALUES(99)");
         },
         "written by a newer Sentrel (history version 99, this one knows up to 3); history is off"},
        {"another program's database", [](const std::string& p) { Sql(p, "CREATE TABLE notes(x)"); },
         "not a Sentrel history file"},
        {"not a database at all", [](const std::string& p) { std::ofstream(p) << std::string(4096, 'x'); },
         "file is not a database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string db = tmp.File("bad.db");
        fs::remove(db);
        c.make(db);
        const auto before = fs::file_size(db);
        try {
            THistoryStore store(db, THistoryStore::Mode::Write);
            ADD_FAILURE() << "opened";
        } catch (const EHistoryError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind(db, 0), 0u) << "names the file";
        }
        EXPECT_EQ(fs::file_size(db), before);
    }
    // A missing file is no history yet, and reading it creates nothing.
    const std::string missing = tmp.File("missing.db");
    try {
        THistoryStore store(missing, THistoryStore::Mode::Read);
        ADD_FAILURE() << "opened";
    } catch (const EHistoryError& e) {
        EXPECT_NE(std::string(e.what()).find("no history yet"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(missing));
    // An empty file (the monitor made it and stopped) reads as empty.
    std::ofstream(tmp.File("empty.db")).flush();
    THistoryStore empty(tmp.File("empty.db"), THistoryStore::Mode::Read);
    EXPECT_TRUE(empty.Checks(0, kNow).empty());
    EXPECT_TRUE(empty.Counts({0}).empty());
}

// The log's owner rule for the file and its -wal and -shm: a link another
// user planted is refused with nothing created or written where it points;
// a link of our own is followed.
TEST(HistoryStore, LinksOfAnotherUserAreRefusedAndNothingIsMade) {
    TempFolder tmp;
    const std::string planted = tmp.File("planted.db");
    const char* sides[] = {"", "-wal", "-shm"};
    for (const char* side : sides) {
        SCOPED_TRACE(std::string("link at sentrel.db") + side);
        const std::string db = tmp.File("sentrel.db");
        for (const char* s : sides) {
            fs::remove(db + s);
            fs::remove(planted + s);
        }
        fs::create_symlink(planted + side, db + side);
        if (::lchown((db + side).c_str(), 65534, 65534) != 0)
            GTEST_SKIP() << "cannot give a link to another user here (needs root): owner rule not run";
        for (auto mode : {THistoryStore::Mode::Write, THistoryStore::Mode::Read}) {
            try {
                THistoryStore store(db, mode);
                ADD_FAILURE() << "opened";
            } catch (const EHistoryError& e) {
                if (mode == THistoryStore::Mode::Write) {
                    EXPECT_EQ(std::string(e.what()), db + side + ": a link owned by another user");
                }
            }
        }
        for (const char* s : sides) EXPECT_FALSE(fs::exists(planted + s)) << s;
        EXPECT_FALSE(fs::exists(db)) << "nothing made under the name either";
    }
    // Our own link is followed: the rows land in the file it names.
    fs::remove(tmp.File("sentrel.db-shm"));
    fs::remove(tmp.File("sentrel.db"));
    fs::create_symlink(planted, tmp.File("sentrel.db"));
    THistoryStore(tmp.File("sentrel.db"), THistoryStore::Mode::Write).Record({Row(kNow, "a", true, 1)});
    EXPECT_TRUE(fs::is_regular_file(planted));
    EXPECT_EQ(THistoryStore(planted, THistoryStore::Mode::Read).Checks(0, kNow + 1).size(), 1u);
}

// A writer killed with SIGKILL between or inside its transactions: the file
// passes the integrity check and holds every pass the child said it had
// committed.
TEST(HistoryStore, KillNineDuringWritesLosesNoFinishedPass) {
    TempFolder tmp;
    const std::string db = tmp.File("crash.db");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        try {
            THistoryStore store(db, THistoryStore::Mode::Write);
            for (std::int64_t pass = 1;; ++pass) {
                std::vector<TCheckRow> rows;
                for (int h = 0; h < 10; ++h)
                    rows.push_back(Row(kNow + pass, "host" + std::to_string(h), h != 3, 5));
                store.Record(rows);
                if (pass % 50 == 0) store.PruneStep(kNow + pass);
                if (::write(fds[1], &pass, sizeof pass) != sizeof pass) ::_exit(1);
            }
        } catch (...) {
        }
        ::_exit(2);
    }
    ::close(fds[1]);
    std::int64_t last = 0, pass = 0;
    while (last < 300 && ::read(fds[0], &pass, sizeof pass) == sizeof pass) last = pass;
    ::kill(child, SIGKILL);
    // Passes reported while it was being killed count too.
    while (::read(fds[0], &pass, sizeof pass) == sizeof pass) last = pass;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
    ASSERT_GE(last, 300);

    THistoryStore store(db, THistoryStore::Mode::Write);
    EXPECT_EQ(store.IntegrityCheck(), "ok");
    const auto rows = store.Checks(0, kNow + last + 100);
    EXPECT_GE(std::int64_t(rows.size()), last * 10);
    EXPECT_EQ(rows.size() % 10, 0u) << "a pass is written whole or not at all";
}

// A full disk fails the pass's transaction with a message that says so, and
// the file keeps every earlier pass.
TEST(HistoryStore, AFullDiskFailsThePassCleanly) {
    TempFolder tmp;
    const fs::path mnt = tmp.Path() / "small";
    fs::create_directory(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): full-disk case not run";
    struct Unmount {
        std::string p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{mnt.string()};
    const std::string db = (mnt / "h.db").string();
    std::int64_t written = 0;
    std::string error;
    {
        THistoryStore store(db, THistoryStore::Mode::Write);
        try {
            for (std::int64_t pass = 1; pass < 100000; ++pass) {
                std::vector<TCheckRow> rows;
                for (int h = 0; h < 10; ++h)
                    rows.push_back(Row(kNow + pass, std::string(100, char('a' + h)), true, 5));
                store.Record(rows);
                written = pass;
            }
        } catch (const EHistoryError& e) {
            error = e.what();
        }
    }
    EXPECT_NE(error.find("database or disk is full"), std::string::npos) << error;
    ASSERT_GT(written, 0);
    THistoryStore reader(db, THistoryStore::Mode::Read);
    EXPECT_EQ(reader.IntegrityCheck(), "ok");
    EXPECT_EQ(std::int64_t(reader.Checks(0, kNow + written + 1).size()), written * 10);
}

// On a read-only mount the write-ahead log's index cannot be made: the
// report reads the file as it stands, and says so through Immutable().
TEST(HistoryStore, AReadOnlyMountIsReadAsItStands) {
    TempFolder tmp;
    const fs::path mnt = tmp.Path() / "ro";
    fs::create_directory(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): read-only mount not run";
    struct Unmount {
        std::string p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{mnt.string()};
    // A name with bytes a URI would read otherwise.
    const std::string db = (mnt / "h #1?%z.db").string();
    {
        THistoryStore store(db, THistoryStore::Mode::Write);
        store.Record({Row(kNow, "a", true, 1), Row(kNow, "b", false, 0, "x")});
    }
    {
        THistoryStore reader(db, THistoryStore::Mode::Read);
        EXPECT_FALSE(reader.Immutable()) << "a writable folder is read as usual";
    }
    ASSERT_EQ(::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    THistoryStore reader(db, THistoryStore::Mode::Read);
    EXPECT_TRUE(reader.Immutable());
    EXPECT_EQ(reader.Checks(0, kNow + 1).size(), 2u);
    EXPECT_THROW(THistoryStore(db, THistoryStore::Mode::Write), EHistoryError);
}
