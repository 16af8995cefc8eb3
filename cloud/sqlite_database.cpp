// The SQLite engine: one file in WAL mode, for a service on one machine.
#include <sqlite3.h>

#include <unordered_map>

#include "cloud/database_engines.h"

namespace lark::cloud {
namespace {

// The service's own tables. The catalogue and the spot feed are seed data held in memory; only
// what users change lives here. Times are Unix seconds (for expiry tests) or RFC 3339 text (shown).
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  nickname TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  plan_code TEXT NOT NULL,
  ai_bonus INTEGER NOT NULL DEFAULT 0,
  invite_code TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS users_invite ON users(invite_code);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id);
DROP TABLE IF EXISTS login_failures;
CREATE TABLE IF NOT EXISTS login_attempts (
  email_key TEXT NOT NULL,
  address TEXT NOT NULL,
  failures INTEGER NOT NULL,
  window_start INTEGER NOT NULL,
  locked_until INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (email_key, address)
);
CREATE TABLE IF NOT EXISTS known_addresses (
  email_key TEXT NOT NULL,
  address TEXT NOT NULL,
  last_seen INTEGER NOT NULL,
  PRIMARY KEY (email_key, address)
);
CREATE TABLE IF NOT EXISTS subscriptions (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  topic_code TEXT NOT NULL,
  seq INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (user_id, topic_code)
);
CREATE TABLE IF NOT EXISTS ai_grants (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  scene TEXT NOT NULL,
  est_tokens INTEGER NOT NULL,
  day TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ai_grants_user_day ON ai_grants(user_id, day);
CREATE TABLE IF NOT EXISTS ai_reports (
  id INTEGER PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  grant_id TEXT,
  day TEXT NOT NULL,
  input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  report TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ai_reports_user_day ON ai_reports(user_id, day);
CREATE TABLE IF NOT EXISTS pushes (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  draft_id TEXT,
  title TEXT NOT NULL,
  channel TEXT NOT NULL,
  day TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS pushes_user_day ON pushes(user_id, day);
CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  event TEXT,
  at INTEGER,
  entry TEXT NOT NULL,
  received_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS events_user ON events(user_id);
)sql";

// Appends the handle's latest error message. A null handle, which open gives when it cannot
// allocate one, is reported as out of memory.
[[noreturn]] void throw_db(sqlite3* db, const char* what) {
  throw DbError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// Wraps one prepared statement, owned by its connection's cache and finalized when destroyed.
class SqliteStatement final : public StatementCore {
 public:
  explicit SqliteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  void bind_text(int index, std::string_view text) override {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string_view need not outlive the call.
    // Any result other than SQLITE_OK, such as a parameter index out of range, throws DbError.
    check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  }
  void bind_integer(int index, std::int64_t value) override { check(sqlite3_bind_int64(stmt_, index, value)); }
  void bind_real(int index, double value) override { check(sqlite3_bind_double(stmt_, index, value)); }
  void bind_null(int index) override { check(sqlite3_bind_null(stmt_, index)); }

  // Any result other than ROW or DONE throws with the connection's message. This includes
  // SQLITE_BUSY after the busy time-out and constraint violations.
  bool step() override {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_db(sqlite3_db_handle(stmt_), "step");
  }

  std::string text(int column) const override {
    // A NULL column gives an empty string. The byte count is read after the text, so it matches
    // the text just converted.
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::int64_t integer(int column) const override { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const override { return sqlite3_column_double(stmt_, column); }
  bool is_null(int column) const override { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  int columns() const override { return sqlite3_column_count(stmt_); }

  // Clearing the bindings as well means a cached statement reused later starts with no values left
  // from its previous use.
  void reset() override {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw_db(sqlite3_db_handle(stmt_), "bind");
  }
  sqlite3_stmt* stmt_;
};

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override {
    cache_.clear();  // statements are finalized before the handle closes
    sqlite3_close(db_);
  }

  void exec(const std::string& sql) override {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string text = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      throw DbError(text);
    }
  }
  std::int64_t changes() const override { return sqlite3_changes64(db_); }
  // BEGIN IMMEDIATE already holds the one write lock of the file until the transaction ends.
  void lock(std::string_view) override {}
  bool usable() override { return true; }
  // BEGIN IMMEDIATE takes the write lock at the start, so two transactions cannot both read and
  // then fail to upgrade to writing. A writer waits under the busy time-out instead.
  const char* begin_sql() const override { return "BEGIN IMMEDIATE"; }

 protected:
  // Statements are cached by their exact SQL text, so each distinct string is prepared once per
  // connection. The returned reference stays valid until the connection is destroyed, because the
  // unique_ptr keeps the statement's address across rehashing.
  StatementCore& prepare(const std::string& sql) override {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        throw_db(db_, "prepare");
      it = cache_.emplace(sql, std::make_unique<SqliteStatement>(stmt)).first;
    }
    return *it->second;
  }

 private:
  sqlite3* db_;
  std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> cache_;
};

std::unique_ptr<Connection> connect(const std::string& path) {
  sqlite3* raw = nullptr;
  // With NOMUTEX SQLite does not serialize use of the handle, so each connection must be used by
  // one thread at a time.
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  auto conn = std::make_unique<SqliteConnection>(raw);  // closes the handle even when opening failed
  if (rc != SQLITE_OK) throw_db(raw, "open");
  // A locked file is retried for up to 5000 ms before SQLITE_BUSY surfaces as DbError.
  sqlite3_busy_timeout(raw, 5000);
  // WAL lets readers proceed while one writer writes. foreign_keys is a per-connection setting
  // that is off by default, so every new connection sets it; without it, ON DELETE CASCADE in the
  // schema would not delete a user's rows.
  conn->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  return conn;
}

}  // namespace

// The first connection creates the schema and is handed to the Engine along with a factory that
// opens further connections to the same path. Any DbError becomes a failure that names the path.
Result<Engine> open_sqlite(const std::string& path) {
  try {
    auto conn = connect(path);
    conn->exec(kSchema);
    return Engine{[path] { return connect(path); }, std::move(conn)};
  } catch (const DbError& e) {
    return fail(std::string("open database ") + path + ": " + e.what());
  }
}

}  // namespace lark::cloud
