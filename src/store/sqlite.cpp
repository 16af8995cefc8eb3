/*
 * Implements the RAII wrappers declared in sqlite.h on top of the SQLite C API. Both open
 * functions wrap the raw handle in a Connection before checking the result code, so a handle from
 * a failed open is still closed by the destructor. prepare gives each Statement the connection's
 * handle, which it uses for error text; binds keep only the first failure, and step() reports it
 * before SQLite runs anything. A Transaction begins with BEGIN IMMEDIATE, and its destructor rolls
 * back unless commit() succeeded.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace lark::db {

Result<Connection> Connection::open(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(raw);  // owns the handle even when opening failed
  if (rc != SQLITE_OK) {
    // When SQLite allocated a handle, its message is specific to the failure; without a handle
    // only the generic text for the code is available.
    return fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_busy_timeout(raw, 5000);
  sqlite3_extended_result_codes(raw, 1);
  return conn;
}

namespace {

// A file: URI for `path`, with the characters that URIs reserve percent-encoded.
std::string file_uri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  // Bytes from 0x80 up pass through unchanged, so UTF-8 names stay readable; every other byte
  // outside the plain set is percent-encoded, so that '?', '#' or '%' in a name cannot be read as
  // URI syntax. For example, "a b?.db" becomes "file:a%20b%3F.db".
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c >= 0x80;
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

}  // namespace

Result<Connection> Connection::open_immutable(const std::string& path) {
  // The options travel in the URI query, which is why the path is encoded first: its own
  // characters cannot end the path early or add options.
  const std::string uri = file_uri(path) + "?mode=ro&immutable=1";
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    return fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(raw, 1);
  return conn;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

// The self-check keeps a self-move from closing the handle it is about to keep; otherwise the old
// handle is closed before the other's is taken.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

void Connection::keep_wal_file() {
  int persist = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::string Connection::last_error() const { return sqlite3_errmsg(db_); }

Status Connection::exec(std::string_view sql) {
  char* message = nullptr;
  // sqlite3_exec needs a NUL-terminated string, so the view is copied; statements after a failing
  // one in the script are not run.
  const int rc = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // The message is allocated by SQLite and must be released with sqlite3_free, so it is copied
  // into a std::string first.
  std::string text = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(std::move(text));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the view need not be NUL-terminated; only the first statement is
  // compiled and any text after it is ignored.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(last_error());
  }
  return Statement(db_, stmt);
}

const char* column_type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Real: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: return "Null";
  }
  // Reached only for a value outside the enumerators; it keeps every path returning.
  return "Null";
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), bind_error_(std::move(other.bind_error_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalized before the other's is taken over; the moved-from
    // object keeps a null statement, which finalize ignores.
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::keep_bind_error(int rc) {
  // Only the first failure is kept, so a later one cannot hide the cause; the text is read right
  // away because the next call on the handle may replace it.
  if (rc != SQLITE_OK && bind_error_.empty()) bind_error_ = sqlite3_errmsg(db_);
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the view need not outlive this call.
  keep_bind_error(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind(int index, std::int64_t value) {
  keep_bind_error(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_null(int index) {
  keep_bind_error(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind_value(int index, const Statement& from, int column) {
  // `from` must be positioned on a row that its step() has just returned.
  keep_bind_error(sqlite3_bind_value(stmt_, index, sqlite3_column_value(from.stmt_, column)));
  return *this;
}

Result<bool> Statement::step() {
  // A bind that failed stops the statement before it runs, so it never executes with that
  // parameter unset.
  if (!bind_error_.empty()) return fail(bind_error_);
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, such as a busy result once the busy timeout has run out, comes back as the
  // connection's error text.
  return fail(sqlite3_errmsg(db_));
}

Status Statement::run() {
  // Rows from a statement that returns them are stepped past and discarded.
  for (;;) {
    auto row = step();
    if (!row) return row.take_error();
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // The kept bind error is cleared so that the next round of binds starts fresh.
  bind_error_.clear();
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? std::string_view(name) : std::string_view();
}

ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string_view Statement::column_text(int index) const {
  // The text pointer must be taken before the byte count (SQLite's documented order).
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int bytes = sqlite3_column_bytes(stmt_, index);
  // A NULL column gives a null pointer and thus an empty view, so NULL and '' read the same here.
  return text ? std::string_view(text, static_cast<size_t>(bytes)) : std::string_view();
}

Result<Transaction> Transaction::begin(Connection& db) {
  // If the write lock cannot be had, no Transaction exists, so nothing is left to roll back.
  if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return s.take_error();
  return Transaction(db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
  // SQLite may already have rolled back by itself after some failures; only roll back what is open.
  if (db_ && !sqlite3_get_autocommit(db_->handle())) {
    (void)db_->exec("ROLLBACK");
  }
}

Status Transaction::commit() {
  if (auto s = db_->exec("COMMIT"); !s) return s;  // still open: the destructor rolls back
  // Clearing the pointer marks the transaction finished, so the destructor leaves the connection
  // alone.
  db_ = nullptr;
  return {};
}

}  // namespace lark::db
