// Backups: the copy itself (consistent while another process writes, standalone, listed), the
// daily backup, rotation across day and week boundaries on a fixed clock, and the backup that
// precedes a schema change.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "store/backup.h"
#include "store/backup_rotation.h"
#include "store/drafts.h"
#include "store/upgrade.h"
#include "store_fixture.h"

namespace lark::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

// Local time is fixed at UTC+8 without daylight saving, so local dates are known to the test.
class LocalTime {
 public:
  LocalTime() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "CST-8", 1);
    tzset();
  }
  ~LocalTime() {
    if (saved_) setenv("TZ", saved_->c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// The instant of a local (UTC+8) date and time.
system_clock::time_point at(int y, unsigned m, unsigned d, int h = 12, int mi = 0, int s = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi) + seconds(s) - 8h;
}

class BackupTest : public StoreTest {
 protected:
  LocalTime tz_;
  fs::path dir_ = db_file_.parent_path() / "backups";

  json draft(const std::string& title, const std::string& content) {
    return ok("draft_create", {{"payload", {{"title", title}, {"content", content}}}});
  }

  std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
  }

  std::set<std::string> backup_files() {
    std::set<std::string> names = files_in(dir_);
    names.erase(".lock");
    return names;
  }

  // Rows of `sql` in a file other than the store.
  static std::vector<std::string> rows_of(const fs::path& file, const std::string& sql) {
    auto c = db::Connection::open_immutable(file.string());
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
    std::vector<std::string> out;
    if (!c.ok()) return out;
    auto stmt = c->prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql << ": " << (stmt.ok() ? "" : stmt.error());
    if (!stmt.ok()) return out;
    for (;;) {
      auto row = stmt->step();
      EXPECT_TRUE(row.ok()) << (row.ok() ? "" : row.error());
      if (!row.ok() || !*row) return out;
      std::string line;
      for (int i = 0; i < stmt->column_count(); ++i) line += (i ? "|" : "") + std::string(stmt->column_text(i));
      out.push_back(line);
    }
  }

  // Everything the store holds, table by table.
  std::vector<std::string> contents(const fs::path& file) {
    std::vector<std::string> all;
    for (const char* table : {"drafts", "draft_revisions", "draft_comments", "channels"}) {
      for (auto& r : rows_of(file, std::string("SELECT * FROM ") + table + " ORDER BY id")) all.push_back(r);
    }
    return all;
  }
};

TEST(BackupNames, OnlyTheBackupFormIsRecognised) {
  LocalTime tz;
  EXPECT_EQ(db::backup_name(at(2026, 3, 2, 9, 5, 7)), "lark-2026-03-02-090507.db");
  EXPECT_EQ(db::backup_name(at(2026, 3, 2, 23, 59, 59), "-before-upgrade"), "lark-2026-03-02-235959-before-upgrade.db");
  // 00:30 local is still the previous day in UTC: names and days are local.
  EXPECT_EQ(db::backup_name(at(2026, 3, 3, 0, 30)), "lark-2026-03-03-003000.db");
  EXPECT_EQ(db::local_day(at(2026, 3, 3, 0, 30)), sys_days(2026y / March / 3));

  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"lark-2026-03-02-090507.db", true},
      {"lark-2026-03-02-090507-2.db", true},
      {"lark-2026-03-02-090507-before-upgrade.db", true},
      {"lark-2026-03-02-090507.db.part", false},
      {"lark-2026-03-02-090507x.db", false},
      {"lark-2026-02-30-090507.db", false},
      {"lark-2026-03-02-250507.db", false},
      {"lark-2026-3-2-090507.db", false},
      {"lark.db", false},
      {"notes.txt", false},
      {"副本 lark-2026-03-02-090507.db", false},
  };
  for (const auto& c : cases) EXPECT_EQ(db::parse_backup_name(c.name).has_value(), c.valid) << c.name;
}

TEST(BackupRotation, KeepsTheNewestOfSevenDaysAndOfFourWeeks) {
  const struct {
    const char* what;
    std::vector<std::string> present;
    std::vector<std::string> kept;
  } cases[] = {
      {"of two backups on one day only the later stays",
       {"lark-2026-03-02-080000.db", "lark-2026-03-02-235959.db", "lark-2026-03-02-235959-2.db"},
       {"lark-2026-03-02-235959-2.db"}},
      {"the last second of a day and the first of the next are two days",
       {"lark-2026-03-02-235959.db", "lark-2026-03-03-000000.db"},
       {"lark-2026-03-02-235959.db", "lark-2026-03-03-000000.db"}},
      {"days with no backup do not count: long gaps keep everything up to seven",
       {"lark-2025-01-01-120000.db", "lark-2025-06-01-120000.db", "lark-2026-03-02-120000.db"},
       {"lark-2025-01-01-120000.db", "lark-2025-06-01-120000.db", "lark-2026-03-02-120000.db"}},
      {"Sunday night and Monday morning are two weeks",
       // Sun 1 Mar 23:59:59 is the newest of its week; Mon 2 Mar 00:00 opens the next one.
       {"lark-2026-02-01-120000.db", "lark-2026-02-07-120000.db", "lark-2026-02-08-120000.db",
        "lark-2026-02-15-120000.db", "lark-2026-02-22-120000.db", "lark-2026-03-01-235959.db",
        "lark-2026-03-02-000000.db", "lark-2026-03-03-120000.db", "lark-2026-03-04-120000.db",
        "lark-2026-03-05-120000.db", "lark-2026-03-06-120000.db", "lark-2026-03-07-120000.db",
        "lark-2026-03-08-120000.db"},
       // daily: 2 to 8 March; weekly: weeks of 2 Mar (8th), 23 Feb (1 Mar), 16 Feb (22nd), 9 Feb (15th)
       {"lark-2026-02-15-120000.db", "lark-2026-02-22-120000.db", "lark-2026-03-01-235959.db",
        "lark-2026-03-02-000000.db", "lark-2026-03-03-120000.db", "lark-2026-03-04-120000.db",
        "lark-2026-03-05-120000.db", "lark-2026-03-06-120000.db", "lark-2026-03-07-120000.db",
        "lark-2026-03-08-120000.db"}},
      {"other files are neither kept nor removed by the choice",
       {"lark.db", "notes.txt", "lark-2026-03-02-120000.db.part"},
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(db::backups_to_keep(c.present), c.kept) << c.what;
}

TEST_F(BackupTest, DailyBackupOnceADayAcrossTheDayBoundary) {
  // Nothing to keep yet: no store, then an empty one.
  ASSERT_TRUE(db::daily_backup(db_file_, at(2026, 3, 2, 9)).ok());
  EXPECT_FALSE(fs::exists(dir_));
  EXPECT_EQ(ok("draft_list"), json::array());
  auto none = db::daily_backup(db_file_, at(2026, 3, 2, 9));
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  draft("春", "<p>第一篇</p>");
  auto first = db::daily_backup(db_file_, at(2026, 3, 2, 23, 59, 59));
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->name, "lark-2026-03-02-235959.db");
  auto again = db::daily_backup(db_file_, at(2026, 3, 2, 23, 59, 59) + 500ms);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());
  auto next_day = db::daily_backup(db_file_, at(2026, 3, 3, 0, 0, 0));
  ASSERT_TRUE(next_day.ok());
  ASSERT_TRUE(next_day->has_value());
  EXPECT_EQ(backup_files(), (std::set<std::string>{"lark-2026-03-02-235959.db", "lark-2026-03-03-000000.db"}));
}

TEST_F(BackupTest, RotationAtEveryDayBoundaryOfAMonth) {
  draft("春", "<p>一</p>");
  std::vector<std::string> made;
  // One daily backup a day from Monday 2 March to Tuesday 31 March, at the first minute of the
  // day, plus a manual backup in the last second of each Sunday.
  for (int d = 2; d <= 31; ++d) {
    auto daily = db::daily_backup(db_file_, at(2026, 3, static_cast<unsigned>(d), 0, 0, 1));
    ASSERT_TRUE(daily.ok() && daily->has_value()) << d;
    made.push_back((*daily)->name);
    const bool sunday = weekday(sys_days(2026y / March / d)) == Sunday;
    if (sunday) {
      auto manual = db::backup_store(db_file_, at(2026, 3, static_cast<unsigned>(d), 23, 59, 59));
      ASSERT_TRUE(manual.ok()) << manual.error();
      made.push_back(manual->name);
    }
    // At every boundary: today's backup and one of each of the last (up to) seven days are there,
    // nothing else beyond four more weeks, and never more than eleven files.
    const auto present = backup_files();
    EXPECT_LE(present.size(), 11u) << d;
    EXPECT_TRUE(present.contains(made.back())) << d;
    for (int back = 0; back < 7 && d - back >= 2; ++back) {
      char prefix[32];
      std::snprintf(prefix, sizeof prefix, "lark-2026-03-%02d-", d - back);
      EXPECT_EQ(std::count_if(present.begin(), present.end(), [&](const std::string& n) { return n.starts_with(prefix); }), 1)
          << "day " << d << " lacks " << prefix;
    }
  }
  // Daily: 25 to 31 March; weekly: the newest of the weeks of 30 March (31st), 23 March (Sunday
  // 29th, 23:59:59), 16 March (Sunday 22nd) and 9 March (Sunday 15th).
  EXPECT_EQ(backup_files(),
            (std::set<std::string>{"lark-2026-03-15-235959.db", "lark-2026-03-22-235959.db", "lark-2026-03-25-000001.db",
                                   "lark-2026-03-26-000001.db", "lark-2026-03-27-000001.db", "lark-2026-03-28-000001.db",
                                   "lark-2026-03-29-235959.db", "lark-2026-03-30-000001.db", "lark-2026-03-31-000001.db"}));
}

TEST_F(BackupTest, BackupIsAStandaloneCopyListedWithItsDrafts) {
  json a = draft("春", "<p>第一篇 🌱</p>");
  ok("draft_update", {{"id", a["id"]}, {"patch", {{"content", "<p>第二稿</p>"}}}});
  draft("夏", "<p>第二篇</p>");
  ok("comment_add", {{"payload", {{"draftId", a["id"]}, {"content", "好"}}}});
  ok("channel_add", {{"name", "主号"}, {"appId", "wx1"}, {"isDefault", true}});
  // A leftover of an interrupted copy and a file of the author's own sit in the folder.
  write_file((dir_ / "lark-2026-03-01-120000.db.part").string(), "half");
  write_file((dir_ / "读我.txt").string(), "mine");

  auto info = db::backup_store(db_file_, at(2026, 3, 2, 9, 30));
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->name, "lark-2026-03-02-093000.db");
  EXPECT_EQ(info->created_at, "2026-03-02T01:30:00+00:00");
  EXPECT_EQ(info->drafts, 2);
  EXPECT_EQ(info->bytes, fs::file_size(info->path));
  EXPECT_EQ(backup_files(), (std::set<std::string>{"lark-2026-03-02-093000.db", "读我.txt"}));

  // It holds exactly what the store holds, and opens alone: no log, no shared-memory file.
  EXPECT_EQ(contents(info->path), contents(db_file_));
  EXPECT_EQ(rows_of(info->path, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
  EXPECT_EQ(rows_of(info->path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});

  // Through the commands.
  json listed = ok("backup_list");
  EXPECT_EQ(listed["directory"], dir_.string());
  ASSERT_EQ(listed["backups"].size(), 1u);
  EXPECT_EQ(listed["backups"][0], db::to_json(*info));
  json made = ok("backup_create");
  EXPECT_EQ(made["drafts"], 2);
  EXPECT_EQ(ok("backup_daily"), json(nullptr));  // today's exists now
  listed = ok("backup_list");
  ASSERT_EQ(listed["backups"].size(), 2u);
  EXPECT_EQ(listed["backups"][0]["name"], made["name"]);  // newest first
  // Nothing but the backups themselves: no "-wal" or "-shm" beside them, no ".part" left.
  for (const auto& name : backup_files()) EXPECT_TRUE(name.ends_with(".db") || name == "读我.txt") << name;
}

TEST_F(BackupTest, FailuresAreReported) {
  EXPECT_EQ(err("backup_create"), "还没有草稿库，无需备份");
  EXPECT_EQ(ok("backup_daily"), json(nullptr));
  EXPECT_EQ(ok("backup_list")["backups"], json::array());
  draft("春", "一");
  // The backups folder's place is taken by a file.
  write_file(dir_.string(), "x");
  const std::string e = err("backup_create");
  EXPECT_TRUE(e.starts_with("备份失败：")) << e;
  fs::remove(dir_);
  // A store that is no database is not copied.
  fs::remove(db_file_);
  fs::remove(db_file_.string() + "-wal");
  write_file(db_file_.string(), "not a database at all");
  EXPECT_EQ(err("backup_create"), "备份失败：migrate: file is not a database");
  EXPECT_TRUE(backup_files().empty());
}

// A backup taken while another process keeps writing is one consistent moment of the store:
// every draft's body and version match its newest revision, as each update writes them together.
TEST_F(BackupTest, BackupWhileAnotherProcessWrites) {
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(draft("稿" + std::to_string(i), std::string(3000, 'a'))["id"]);
  const fs::path stop = root_ / "stop";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto conn = db::open(db_file_);
    if (!conn) _exit(2);
    for (long n = 0; !fs::exists(stop) && n < 1'000'000; ++n) {
      const std::string body = "<p>第 " + std::to_string(n) + " 次修改</p>" + std::string(static_cast<size_t>(n % 4000), 'x');
      if (!db::update(*conn, ids[static_cast<size_t>(n) % ids.size()], std::nullopt, body, n, std::nullopt)) _exit(3);
    }
    _exit(0);
  }
  auto revisions = [&] { return std::stoll(one("SELECT count(*) FROM draft_revisions")); };
  const long long before = revisions();
  std::vector<db::BackupInfo> taken;
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(50ms);
    auto info = db::backup_store(db_file_, at(2026, 3, 2 + static_cast<unsigned>(i)));
    ASSERT_TRUE(info.ok()) << info.error();
    taken.push_back(*info);
  }
  write_file(stop.string(), "");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GT(revisions(), before + 5) << "the writer did not run alongside the backups";

  for (const auto& info : taken) {
    EXPECT_EQ(rows_of(info.path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << info.name;
    EXPECT_EQ(rows_of(info.path, "SELECT count(*) FROM drafts"), std::vector<std::string>{"20"});
    // Drafts whose body or version is not that of their newest revision.
    EXPECT_EQ(rows_of(info.path,
                      "SELECT d.id FROM drafts d JOIN draft_revisions r ON r.draft_id = d.id AND r.version = "
                      "(SELECT max(version) FROM draft_revisions WHERE draft_id = d.id) "
                      "WHERE r.content_snapshot != d.content OR r.version != d.version "
                      "UNION SELECT id FROM drafts WHERE id NOT IN (SELECT draft_id FROM draft_revisions)"),
              std::vector<std::string>{})
        << info.name;
  }
}

TEST_F(BackupTest, SchemaChangeIsPrecededByABackup) {
  draft("春", "<p>一</p>");
  const auto before = contents(db_file_);
  const db::Migration add_column[] = {{"ALTER TABLE drafts ADD COLUMN mood TEXT;"}};
  const db::Migration broken[] = {{"ALTER TABLE drafts ADD COLUMN mood TEXT;"}, {"ALTER TABLE no_such_table ADD x;"}};

  {
    // A failing step is rolled back with its version; the backup before it stays.
    auto conn = db::open(db_file_);
    ASSERT_TRUE(conn.ok());
    auto s = db::upgrade(*conn, db_file_, broken, at(2026, 3, 2, 8));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "no such table: no_such_table");
  }
  EXPECT_EQ(one("PRAGMA user_version"), "1");  // the first step went through
  EXPECT_EQ(backup_files(), std::set<std::string>{"lark-2026-03-02-080000-before-upgrade.db"});
  EXPECT_EQ(contents(dir_ / "lark-2026-03-02-080000-before-upgrade.db"), before);
  EXPECT_EQ(rows_of(dir_ / "lark-2026-03-02-080000-before-upgrade.db", "PRAGMA user_version"),
            std::vector<std::string>{"0"});

  // Once at the target version nothing happens, also for a store of a newer version.
  exec("PRAGMA user_version = 0; ALTER TABLE drafts DROP COLUMN mood;");
  for (int round = 0; round < 2; ++round) {
    auto conn = db::open(db_file_);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(db::upgrade(*conn, db_file_, add_column, at(2026, 3, 3, 8)).ok());
  }
  EXPECT_EQ(one("PRAGMA user_version"), "1");
  EXPECT_EQ(rows("SELECT count(*) FROM pragma_table_info('drafts') WHERE name = 'mood'"), std::vector<std::string>{"1"});
  EXPECT_EQ(backup_files().size(), 2u);
  exec("PRAGMA user_version = 7");
  {
    auto conn = db::open(db_file_);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(db::upgrade(*conn, db_file_, add_column, at(2026, 3, 4, 8)).ok());
  }
  EXPECT_EQ(one("PRAGMA user_version"), "7");
  EXPECT_EQ(backup_files().size(), 2u);

  // When the backup cannot be written, the store is not changed.
  exec("PRAGMA user_version = 0");
  fs::remove_all(dir_);
  write_file(dir_.string(), "in the way");
  auto conn = db::open(db_file_);
  ASSERT_TRUE(conn.ok());
  auto s = db::upgrade(*conn, db_file_, broken, at(2026, 3, 5, 8));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().starts_with("backup before upgrade: ")) << s.error();
  EXPECT_EQ(one("PRAGMA user_version"), "0");
}

}  // namespace
}  // namespace lark::test
