// The service's SQLite file: a pool of connections over one database in WAL mode.
//
// Every request borrows one connection for its duration (Database::acquire) and gives it back when
// the lease ends; connections are made on demand, so there are never more than there are request
// threads. Each connection keeps its prepared statements for reuse.
//
// A failing SQLite call throws DbError. The routes catch it at the one HTTP boundary and answer
// 500; operations therefore only deal with the refusals they mean (ApiError values).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lark::cloud {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One prepared statement in use: bind by number (1-based), step through rows, read columns.
// Reset and cleared when the object ends, so the cached statement can be used again.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind_null(int index);

  // Advances to the next row; false when there are no more rows.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  std::string text(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  bool is_null(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  explicit Connection(sqlite3* db);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A prepared statement for `sql`, prepared once per connection.
  Statement query(const std::string& sql);
  // Runs one or more statements without parameters.
  void exec(const std::string& sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

 private:
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// BEGIN IMMEDIATE … COMMIT; rolls back when it ends without commit().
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

class Database {
 public:
  // Opens (creating if needed) the file and applies the schema. Fails with SQLite's text.
  static Result<std::unique_ptr<Database>> open(const std::string& path);
  ~Database();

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

  // A connection for this thread's use until the lease ends.
  Lease acquire();

 private:
  explicit Database(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<Connection> connect();

  std::string path_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace lark::cloud
