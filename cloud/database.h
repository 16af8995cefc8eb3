// The service's database: one seam over two engines, chosen when the service starts.
//
// A file path opens SQLite (one machine, WAL mode); a postgres:// or postgresql:// URI opens
// PostgreSQL, which several instances of the service can share. Both hold the same tables and
// answer the same statements: SQL is written once, with ?1, ?2 … parameters and the syntax the two
// have in common.
//
// Every request borrows one connection for its duration (Database::acquire) and gives it back when
// the lease ends. The pool holds at most `pool_size` connections, made on demand; each keeps its
// prepared statements for reuse. A connection that broke is dropped when its lease ends, and the
// next lease makes a fresh one, so the service recovers by itself once the database is back.
//
// A failing call throws DbError; one that failed because the database cannot be reached (or no
// connection came free in time) throws DbUnavailable. The routes catch both at the one HTTP
// boundary and answer 500 or 503; operations therefore only deal with the refusals they mean
// (ApiError values).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lark::cloud {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The database could not be reached, or answered that it cannot serve now: worth a retry.
struct DbUnavailable : DbError {
  using DbError::DbError;
};

// What an engine does for one prepared statement.
class StatementCore {
 public:
  virtual ~StatementCore() = default;
  virtual void bind_text(int index, std::string_view text) = 0;
  virtual void bind_integer(int index, std::int64_t value) = 0;
  virtual void bind_real(int index, double value) = 0;
  virtual void bind_null(int index) = 0;
  virtual bool step() = 0;
  virtual std::string text(int column) const = 0;
  virtual std::int64_t integer(int column) const = 0;
  virtual double real(int column) const = 0;
  virtual bool is_null(int column) const = 0;
  virtual int columns() const = 0;
  // Forgets bindings and rows, so that the statement can be used again.
  virtual void reset() = 0;
};

// One prepared statement in use: bind by number (1-based), step through rows, read columns.
// Reset when the object ends, so the cached statement can be used again.
class Statement {
 public:
  explicit Statement(StatementCore& core) : core_(&core) {}
  ~Statement() { core_->reset(); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text) { return core_->bind_text(index, text), *this; }
  Statement& bind(int index, std::int64_t value) { return core_->bind_integer(index, value), *this; }
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value) { return core_->bind_real(index, value), *this; }
  Statement& bind_null(int index) { return core_->bind_null(index), *this; }

  // Advances to the next row; false when there are no more rows.
  bool step() { return core_->step(); }
  // Runs a statement that returns no rows.
  void run() {
    while (step()) {
    }
  }

  std::string text(int column) const { return core_->text(column); }
  std::int64_t integer(int column) const { return core_->integer(column); }
  double real(int column) const { return core_->real(column); }
  bool is_null(int column) const { return core_->is_null(column); }
  int columns() const { return core_->columns(); }  // of the current row

 private:
  StatementCore* core_;
};

class Connection {
 public:
  virtual ~Connection() = default;

  // A prepared statement for `sql`, prepared once per connection.
  Statement query(const std::string& sql) { return Statement(prepare(sql)); }
  // Runs one or more statements without parameters.
  virtual void exec(const std::string& sql) = 0;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  virtual std::int64_t changes() const = 0;
  // Within a transaction: waits until no other transaction, in any process, holds `key`, and
  // holds it until this one ends. Check-then-write steps (a quota, a limit, a count of failed
  // logins) take the key of what they count, so racing instances decide one after the other.
  virtual void lock(std::string_view key) = 0;
  // False once the connection broke; it is then dropped instead of reused.
  virtual bool usable() = 0;

  // The statement that starts a transaction which may write.
  virtual const char* begin_sql() const = 0;

 protected:
  virtual StatementCore& prepare(const std::string& sql) = 0;
};

// A transaction that may write; rolls back when it ends without commit().
class Transaction {
 public:
  explicit Transaction(Connection& conn);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& conn_;
  bool done_ = false;
};

struct DatabaseOptions {
  std::size_t pool_size = 16;
  // How long a request waits for a connection of a full pool before it is answered "unavailable".
  std::chrono::milliseconds acquire_timeout{5000};
};

class Database {
 public:
  // Opens `spec` (a file path, or a postgres:// / postgresql:// URI) and creates or upgrades the
  // schema (on PostgreSQL under a lock, so instances starting together do it once). Fails with the
  // engine's text.
  static Result<std::unique_ptr<Database>> open(const std::string& spec, DatabaseOptions options = {});
  ~Database();

  // True when `spec` names a PostgreSQL database rather than a file.
  static bool is_postgres(std::string_view spec);

  class Lease {
   public:
    Lease(Database& db, std::unique_ptr<Connection> conn) : db_(&db), conn_(std::move(conn)) {}
    ~Lease();
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

   private:
    Database* db_;
    std::unique_ptr<Connection> conn_;
  };

  // A connection for this thread's use until the lease ends. Throws DbUnavailable when no
  // connection can be made or none comes free within the acquire time-out.
  Lease acquire();

  using Connector = std::function<std::unique_ptr<Connection>()>;

 private:
  Database(Connector connect, DatabaseOptions options) : connect_(std::move(connect)), options_(options) {}
  void give_back(std::unique_ptr<Connection> conn);

  Connector connect_;
  DatabaseOptions options_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t open_ = 0;  // connections in existence, idle or leased
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace lark::cloud
