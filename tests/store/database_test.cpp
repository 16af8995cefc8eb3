// Opening the store: where the file lives, the schema, the journal mode and the failures that any
// store command can answer with.
#include <fstream>

#include "store/drafts.h"
#include "store_fixture.h"

namespace lark::test {
namespace {

namespace fs = std::filesystem;

using DatabaseTest = StoreTest;

// One valid call of every store command.
const std::vector<std::pair<std::string, json>> kStoreCalls = {
    {"draft_list", json::object()},
    {"draft_get", {{"id", "x"}}},
    {"draft_create", {{"payload", json::object()}}},
    {"draft_update", {{"id", "x"}, {"patch", {{"content", "c"}}}}},
    {"draft_delete", {{"id", "x"}}},
    {"draft_set_status", {{"id", "x"}, {"status", "approved"}}},
    {"draft_set_review", {{"id", "x"}, {"note", "n"}, {"reason", "r"}}},
    {"draft_revisions", {{"id", "x"}}},
    {"comment_list", {{"draftId", "x"}}},
    {"comment_add", {{"payload", {{"draftId", "x"}}}}},
    {"comment_resolve", {{"draftId", "x"}, {"id", "y"}, {"resolved", true}}},
    {"channel_list", json::object()},
    {"channel_add", {{"name", "n"}, {"appId", "a"}, {"isDefault", false}}},
};

// The fixture starts with no data directory, so this one read-only command must create the
// directory, the file and the schema by itself.
TEST_F(DatabaseTest, FirstCommandCreatesDirectoryFileAndSchemaInWalMode) {
  ASSERT_FALSE(fs::exists(db_file_.parent_path()));
  EXPECT_EQ(ok("channel_list"), json::array());
  ASSERT_TRUE(fs::is_regular_file(db_file_));
  // rows() gives each row as its columns joined by '|', here in name order, and SQLite's automatic
  // constraint indexes are filtered out by name so that only the four tables and four named
  // indexes are compared.
  EXPECT_EQ(rows("SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%' ORDER BY name"),
            (std::vector<std::string>{"table|channels|channels", "table|draft_comments|draft_comments",
                                      "table|draft_revisions|draft_revisions", "table|drafts|drafts",
                                      "index|ix_cmt_draft|draft_comments", "index|ix_drafts_status|drafts",
                                      "index|ix_drafts_updated|drafts", "index|ix_rev_draft|draft_revisions"}));
  EXPECT_EQ(one("PRAGMA journal_mode"), "wal");
  // The store leaves user_version at 0; restore_test raises it to 1 in a copy of a backup to stand
  // for a newer format, which is refused.
  EXPECT_EQ(one("PRAGMA user_version"), "0");
}

TEST_F(DatabaseTest, SchemaOnAPopulatedDatabaseChangesNothing) {
  json d = ok("draft_create", {{"payload", {{"title", "t"}, {"content", "c"}}}});
  ok("comment_add", {{"payload", {{"draftId", d["id"]}, {"content", "x"}}}});
  ok("channel_add", {{"name", "n"}, {"appId", "a"}, {"isDefault", true}});
  // An extra object of the author's own survives too.
  exec("CREATE INDEX ix_extra ON drafts (title)");
  // The snapshot takes the schema text of every object and every row of the four tables, ordered
  // by id, so any change to the schema or to the data shows up as a difference.
  auto snapshot = [&] {
    std::vector<std::string> all = rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    for (const char* table : {"drafts", "draft_revisions", "draft_comments", "channels"}) {
      for (auto& r : rows(std::string("SELECT * FROM ") + table + " ORDER BY id")) all.push_back(r);
    }
    return all;
  };
  const auto before = snapshot();
  // Opening twice means the second schema pass meets a store the first pass already handled, so
  // both a first and a repeated pass must leave everything as it was.
  for (int i = 0; i < 2; ++i) {
    auto conn = db::open(db_file_);
    ASSERT_TRUE(conn.ok()) << conn.error();
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(DatabaseTest, NonDatabaseFileFailsEveryStoreCommandAndStaysUntouched) {
  fs::create_directories(db_file_.parent_path());
  // The non-ASCII text plus 5000 filler bytes makes the file much longer than SQLite's 100-byte
  // header, so it cannot pass for an empty file, which SQLite would take as a new database.
  const std::string junk = "这不是数据库 — just some text that happens to be called lark.db\n" + std::string(5000, 'x');
  std::ofstream(db_file_, std::ios::binary) << junk;
  for (const auto& [name, args] : kStoreCalls) {
    // Every command fails with the same text, not just the first, and the "migrate:" prefix shows
    // the failure comes at the schema step, because SQLite reads the file only when the first
    // statement runs.
    EXPECT_EQ(err(name, args), "migrate: file is not a database") << name;
  }
  // The file must be byte for byte what was written, so none of the failed calls wrote to it.
  EXPECT_EQ(test::read_file(db_file_), junk);
}

TEST_F(DatabaseTest, PathAndOpenFailuresCarryTheirPrefix) {
  // The data directory cannot be resolved.
  FixedPaths no_home(root_, "could not determine the home directory");
  // This dispatcher's paths object fails the directory lookup, and every command reports that
  // failure behind "app_data_dir: " before it touches the disk.
  Dispatcher broken(command_table(), no_home, events_, runtime_);
  for (const auto& [name, args] : kStoreCalls) {
    auto r = broken.call(name, args);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "app_data_dir: could not determine the home directory");
  }

  // The data directory's place is taken by a file.
  std::ofstream(root_ / "data") << "file";
  // A regular file named data stands where the data directory should be, so creating the directory
  // fails with ENOTDIR, and the expected text comes from the platform's own message for that code.
  EXPECT_EQ(err("draft_list"), "create_dir_all: " + std::make_error_code(std::errc::not_a_directory).message());
  // The file is removed so that the next case gets past directory creation and reaches the open
  // step.
  fs::remove(root_ / "data");

  // lark.db is a directory.
  fs::create_directories(db_file_);
  // The directories exist, but SQLite cannot open a directory as a database, and its message
  // follows "open db: ".
  EXPECT_EQ(err("draft_list"), "open db: unable to open database file");
}

TEST_F(DatabaseTest, BetweenCommandsTheFileIsWholeOnItsOwn) {
  json d = ok("draft_create", {{"payload", {{"title", "留底"}}}});
  // WAL mode leaves the -wal file in place between commands, so only its size tells whether pages
  // are still waiting to be checkpointed.
  ASSERT_TRUE(fs::exists(db_file_.string() + "-wal"));
  EXPECT_EQ(fs::file_size(db_file_.string() + "-wal"), 0u);  // everything is checkpointed into lark.db

  // A copy of lark.db alone holds the draft.
  const fs::path copy = root_ / "copy" / "lark.db";
  fs::create_directories(copy.parent_path());
  // Only the main file is copied, without -wal or -shm, so reading the draft from the copy shows
  // it already reached lark.db.
  fs::copy_file(db_file_, copy);
  auto conn = db::open(copy);
  ASSERT_TRUE(conn.ok()) << conn.error();
  auto got = db::get(*conn, d["id"]);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, d);

  // Deleting lark.db alone while idle gives a fresh, empty store at the next command.
  fs::remove(db_file_);
  // The -wal file seen above is left beside the deleted lark.db, and integrity_check confirms that
  // the new file built next to it is sound.
  EXPECT_EQ(ok("draft_list"), json::array());
  EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
}

// db::Transaction rolls back when it is destroyed without commit(), so group_concat over the table
// gives "2" only if the first insert was undone and the second kept.
TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  TempDir tmp;
  auto conn = db::Connection::open(tmp.path() + "/t.db");
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec("CREATE TABLE t (v)").ok());
  {
    // This transaction leaves scope without commit(), so its insert of 1 must not survive.
    auto tx = db::Transaction::begin(*conn);
    ASSERT_TRUE(tx.ok()) << tx.error();
    ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (1)").ok());
  }
  {
    auto tx = db::Transaction::begin(*conn);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (2)").ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  auto stmt = conn->prepare("SELECT group_concat(v) FROM t");
  ASSERT_TRUE(stmt.ok());
  // step() returns a result that holds a bool, true when a row is available; an aggregate with no
  // GROUP BY always yields exactly one row.
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_text(0), "2");
}

TEST(Sqlite, ErrorsAreSqlitesOwnText) {
  TempDir tmp;
  auto conn = db::Connection::open(tmp.path() + "/t.db");
  ASSERT_TRUE(conn.ok());
  auto bad = conn->prepare("SELEC 1");
  ASSERT_FALSE(bad.ok());
  // The connection passes SQLite's message on as it is; prefixes such as "create draft: " are
  // added by the store functions above it.
  EXPECT_EQ(bad.error(), "near \"SELEC\": syntax error");
  auto stmt = conn->prepare("SELECT ?1");
  ASSERT_TRUE(stmt.ok());
  stmt->bind(2, std::int64_t{1});  // no such parameter: reported by the step
  auto row = stmt->step();
  ASSERT_FALSE(row.ok());
  // This is SQLite's text for SQLITE_RANGE, the code it gives when a bind names a parameter number
  // the statement does not have.
  EXPECT_EQ(row.error(), "column index out of range");
  auto missing = db::Connection::open(tmp.path() + "/no/such/dir/t.db");
  ASSERT_FALSE(missing.ok());
  // Connection::open does not create missing parent directories, so SQLite's can't-open message
  // comes back; db::open, used by the store, created the directory in the first test.
  EXPECT_EQ(missing.error(), "unable to open database file");
}

}  // namespace
}  // namespace lark::test
