// The PostgreSQL engine: one database that any number of service instances share.
//
// Statements are written once for both engines with ?N parameters; here they become $N and are
// prepared on each connection the first time it runs them. Values travel as text, and the server
// gives each parameter the type its place in the statement calls for.
#include <libpq-fe.h>
#include <poll.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <vector>

#include "cloud/database_engines.h"

namespace lark::cloud {
namespace {

// The same tables as on SQLite, with PostgreSQL's types: 64-bit integers for times and counts,
// and generated keys where SQLite has its rowid (`pushes.rowid` keeps the order of pushes made in
// the same second).
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  nickname TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  plan_code TEXT NOT NULL,
  ai_bonus BIGINT NOT NULL DEFAULT 0,
  invite_code TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS users_invite ON users(invite_code);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id);
CREATE TABLE IF NOT EXISTS login_attempts (
  email_key TEXT NOT NULL,
  address TEXT NOT NULL,
  failures BIGINT NOT NULL,
  window_start BIGINT NOT NULL,
  locked_until BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (email_key, address)
);
CREATE TABLE IF NOT EXISTS known_addresses (
  email_key TEXT NOT NULL,
  address TEXT NOT NULL,
  last_seen BIGINT NOT NULL,
  PRIMARY KEY (email_key, address)
);
CREATE TABLE IF NOT EXISTS subscriptions (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  topic_code TEXT NOT NULL,
  seq BIGINT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (user_id, topic_code)
);
CREATE TABLE IF NOT EXISTS ai_grants (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  scene TEXT NOT NULL,
  est_tokens BIGINT NOT NULL,
  day TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ai_grants_user_day ON ai_grants(user_id, day);
CREATE TABLE IF NOT EXISTS ai_reports (
  id BIGSERIAL PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  grant_id TEXT,
  day TEXT NOT NULL,
  input_tokens BIGINT NOT NULL,
  output_tokens BIGINT NOT NULL,
  report TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ai_reports_user_day ON ai_reports(user_id, day);
CREATE TABLE IF NOT EXISTS pushes (
  rowid BIGSERIAL UNIQUE,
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
  id BIGSERIAL PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  event TEXT,
  at BIGINT,
  entry TEXT NOT NULL,
  received_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS events_user ON events(user_id);
)sql";

// The session-level lock under which an instance creates or upgrades the schema; instances that
// start together wait for the first one and then find nothing left to do.
constexpr const char* kSchemaLock = "SELECT pg_advisory_lock(7236281906)";
constexpr const char* kSchemaUnlock = "SELECT pg_advisory_unlock(7236281906)";

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

std::string trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Throws for a failed result: DbUnavailable when the server is gone or cannot serve now (its
// connection failed, it is shutting down or starting up, it has no connection slot left).
void check(PGconn* conn, const ResultPtr& res) {
  ExecStatusType status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
  std::string message = trimmed(res ? PQresultErrorMessage(res.get()) : PQerrorMessage(conn));
  const char* state = res ? PQresultErrorField(res.get(), PG_DIAG_SQLSTATE) : nullptr;
  std::string_view code = state ? state : "";
  if (PQstatus(conn) != CONNECTION_OK || code.starts_with("08") || code.starts_with("57P") || code == "53300")
    throw DbUnavailable(message.empty() ? "database connection lost" : message);
  throw DbError(message.empty() ? "database error" : message);
}

// "?1 … ?N" as "$1 … $N", outside quoted text.
std::string dollar_parameters(const std::string& sql) {
  std::string out;
  out.reserve(sql.size());
  char quote = 0;
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '?') {
      c = '$';
    }
    out.push_back(c);
  }
  return out;
}

class PostgresConnection;

class PostgresStatement final : public StatementCore {
 public:
  PostgresStatement(PostgresConnection& conn, std::string name) : conn_(conn), name_(std::move(name)) {}

  void bind_text(int index, std::string_view text) override { slot(index) = std::string(text); }
  void bind_integer(int index, std::int64_t value) override { slot(index) = std::to_string(value); }
  void bind_real(int index, double value) override {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    slot(index) = std::string(buf, end);
  }
  void bind_null(int index) override { slot(index).reset(); }

  bool step() override;

  std::string text(int column) const override {
    const char* p = PQgetvalue(result_.get(), row_, column);
    return std::string(p, static_cast<std::size_t>(PQgetlength(result_.get(), row_, column)));
  }
  std::int64_t integer(int column) const override {
    const char* p = PQgetvalue(result_.get(), row_, column);
    std::int64_t v = 0;
    std::from_chars(p, p + PQgetlength(result_.get(), row_, column), v);
    return v;  // 0 for NULL, as on SQLite
  }
  double real(int column) const override { return std::strtod(PQgetvalue(result_.get(), row_, column), nullptr); }
  bool is_null(int column) const override { return PQgetisnull(result_.get(), row_, column) != 0; }
  int columns() const override { return result_ ? PQnfields(result_.get()) : 0; }

  void reset() override {
    params_.clear();
    result_.reset();
    row_ = -1;
  }

 private:
  std::optional<std::string>& slot(int index) {
    auto i = static_cast<std::size_t>(index);
    if (index < 1) throw DbError("bind: parameter numbers start at 1");
    if (params_.size() < i) params_.resize(i);
    return params_[i - 1];
  }

  PostgresConnection& conn_;
  std::string name_;
  std::vector<std::optional<std::string>> params_;
  ResultPtr result_;
  int row_ = -1;
};

class PostgresConnection final : public Connection {
 public:
  explicit PostgresConnection(PGconn* conn) : conn_(conn) {}
  ~PostgresConnection() override { PQfinish(conn_); }

  void exec(const std::string& sql) override {
    ResultPtr res(PQexec(conn_, sql.c_str()));
    check(conn_, res);
    changes_ = std::atoll(PQcmdTuples(res.get()));
  }
  std::int64_t changes() const override { return changes_; }
  void lock(std::string_view key) override {
    query("SELECT pg_advisory_xact_lock(hashtextextended(?1, 0))").bind(1, key).run();
  }
  bool usable() override {
    if (PQstatus(conn_) != CONNECTION_OK) return false;
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) return false;
    // Between requests the server says nothing, unless it is ending the connection (a restart or
    // an administrator): then the socket turns readable, and reading finds the end.
    for (int i = 0; i < 4; ++i) {
      pollfd p{PQsocket(conn_), POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      if (!PQconsumeInput(conn_)) return false;
      while (PGnotify* n = PQnotifies(conn_)) PQfreemem(n);
    }
    return PQstatus(conn_) == CONNECTION_OK;
  }
  const char* begin_sql() const override { return "BEGIN"; }

  // Runs a prepared statement; sets `changes`.
  ResultPtr run_prepared(const std::string& name, const std::vector<std::optional<std::string>>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    ResultPtr res(PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                 nullptr, 0));
    check(conn_, res);
    changes_ = std::atoll(PQcmdTuples(res.get()));
    return res;
  }

 protected:
  StatementCore& prepare(const std::string& sql) override {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
      std::string name = "s" + std::to_string(cache_.size() + 1);
      ResultPtr res(PQprepare(conn_, name.c_str(), dollar_parameters(sql).c_str(), 0, nullptr));
      check(conn_, res);
      it = cache_.emplace(sql, std::make_unique<PostgresStatement>(*this, name)).first;
    }
    return *it->second;
  }

 private:
  PGconn* conn_;
  std::int64_t changes_ = 0;
  std::unordered_map<std::string, std::unique_ptr<PostgresStatement>> cache_;
};

bool PostgresStatement::step() {
  if (!result_) {
    result_ = conn_.run_prepared(name_, params_);
    row_ = -1;
  }
  if (row_ + 1 >= PQntuples(result_.get())) return false;
  ++row_;
  return true;
}

void ignore_notice(void*, const char*) {}

std::unique_ptr<Connection> connect(const std::string& uri) {
  // Defaults first: the URI's own settings override them. A server that does not answer is given
  // up on after a few seconds, and one that vanished mid-request (a machine gone, a cable pulled)
  // within about ten: by keepalives while waiting for an answer, by the TCP user time-out while
  // sending.
  const char* keys[] = {"connect_timeout",  "keepalives_idle", "keepalives_interval", "keepalives_count",
                        "tcp_user_timeout", "application_name", "client_encoding",    "dbname",
                        nullptr};
  const char* values[] = {"3", "5", "2", "3", "10000", "lark-cloud", "UTF8", uri.c_str(), nullptr};
  PGconn* raw = PQconnectdbParams(keys, values, 1);
  auto conn = std::make_unique<PostgresConnection>(raw);  // finishes the handle even when connecting failed
  if (!raw) throw DbUnavailable("out of memory");
  if (PQstatus(raw) != CONNECTION_OK) throw DbUnavailable(trimmed(PQerrorMessage(raw)));
  PQsetNoticeProcessor(raw, ignore_notice, nullptr);
  return conn;
}

}  // namespace

Result<Engine> open_postgres(const std::string& uri) {
  try {
    auto conn = connect(uri);
    conn->exec(kSchemaLock);
    try {
      conn->exec(kSchema);
    } catch (const DbError&) {
      conn->exec(kSchemaUnlock);
      throw;
    }
    conn->exec(kSchemaUnlock);
    return Engine{[uri] { return connect(uri); }, std::move(conn)};
  } catch (const DbError& e) {
    // The URI may hold a password: the message names the database by the server's words only.
    return fail(std::string("open database: ") + e.what());
  }
}

}  // namespace lark::cloud
