// A small RAII layer over the SQLite C library: a connection, a prepared statement and a
// transaction. Failures come back as SQLite's own error text.
//
// A Connection and its statements belong to one thread at a time; nothing here is shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// Forward declarations, so that users of this header do not see <sqlite3.h>.
struct sqlite3;
struct sqlite3_stmt;

namespace lark::db {

class Statement;

class Connection {
 public:
  // Opens `path` read-write, creating the file when missing; URI file names are accepted. Lock
  // waits last up to 5000 ms, and failures carry extended result codes. SQLite's own per-call
  // locking is off, since a connection never leaves its thread. On failure the error is SQLite's
  // text ("unable to open database file", ...).
  static Result<Connection> open(const std::string& path);
  // Opens a file that nothing writes any more (a backup) read-only and immutable: no lock is
  // taken, no companion file is created and the file's bytes are never changed. Fails when the
  // file is missing.
  static Result<Connection> open_immutable(const std::string& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a script of one or more statements as one batch; rows are ignored.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  // Leaves the write-ahead log file in place when the connection closes (it is still
  // checkpointed); without it the last connection deletes the file.
  void keep_wal_file();

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

  sqlite3* handle() const { return db_; }
  std::string last_error() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// SQLite's storage class of one column value.
enum class ColumnType { Integer, Real, Text, Blob, Null };

// "Integer", "Real", "Text", "Blob" or "Null".
const char* column_type_name(ColumnType t);

// A prepared statement. Parameters are numbered from 1, columns from 0. A failed bind is kept
// and reported by the next step().
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::optional<std::string>& text);  // none binds NULL
  Statement& bind(int index, std::int64_t value);
  Statement& bind_null(int index);
  // Binds the value of column `column` of the current row of `from`, storage class included.
  Statement& bind_value(int index, const Statement& from, int column);

  // Advances to the next row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until the statement is done (for statements that write).
  Status run();
  // Makes the statement ready to run again; bound values stay.
  void reset();

  int column_count() const;
  std::string_view column_name(int index) const;
  ColumnType column_type(int index) const;
  std::int64_t column_int64(int index) const;
  // The value as text; valid until the next step. Empty for NULL.
  std::string_view column_text(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void keep_bind_error(int rc);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string bind_error_;
};

// Prepares `sql`, lets `bind(statement)` bind its parameters and runs it to the end; the error is
// SQLite's text.
template <class Bind>
Status run(Connection& db, std::string_view sql, Bind bind) {
  auto stmt = db.prepare(sql);
  if (!stmt) return stmt.take_error();
  bind(*stmt);
  return stmt->run();
}

// A write transaction, begun IMMEDIATE so that the write lock is taken (or waited for) up front
// rather than failing halfway. Rolled back when destroyed without commit().
class Transaction {
 public:
  static Result<Transaction> begin(Connection& db);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Status commit();

 private:
  explicit Transaction(Connection& db) : db_(&db) {}
  Connection* db_ = nullptr;  // null once committed or moved from
};

}  // namespace lark::db
