// A store in a fresh temporary directory: the commands run through the real dispatcher, and the
// test can look at (or tamper with) the SQLite file directly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "store/database.h"
#include "store/sqlite.h"
#include "command/dispatcher.h"
#include "command/event_sink.h"
#include "command/task_runtime.h"
#include "support/process.h"

namespace lark::test {

// Puts the data directory at <root>/data (or fails, when `error` is set).
class FixedPaths final : public PathService {
 public:
  explicit FixedPaths(std::filesystem::path root, std::string error = {})
      : root_(std::move(root)), error_(std::move(error)) {}
  Result<std::filesystem::path> data_dir() const override {
    if (!error_.empty()) return fail(error_);
    return root_ / "data";
  }
  Result<std::filesystem::path> cache_dir() const override { return root_ / "cache"; }
  Result<std::filesystem::path> log_dir() const override { return root_ / "data" / "logs"; }
  std::filesystem::path download_dir() const override { return {}; }

 private:
  std::filesystem::path root_;
  std::string error_;
};

class StoreTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::filesystem::path root_{tmp_.path()};
  std::filesystem::path db_file_ = root_ / "data" / "lark.db";
  FixedPaths paths_{root_};
  NullEventSink events_;
  TaskRuntime runtime_;
  Dispatcher dispatcher_{command_table(), paths_, events_, runtime_};

  Result<json> call(std::string_view name, const json& args = json::object()) {
    return dispatcher_.call(name, args);
  }

  // Calls a command that must succeed.
  json ok(std::string_view name, const json& args = json::object()) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok()) << name << " " << to_text(args) << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : json();
  }

  // Calls a command that must fail, and answers its error string.
  std::string err(std::string_view name, const json& args = json::object()) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok()) << name << " " << to_text(args) << " answered " << (r.ok() ? to_text(*r) : "");
    return r.ok() ? std::string() : r.error();
  }

  // A plain connection to the store's file, without the schema script.
  db::Connection raw() {
    auto c = db::Connection::open(db_file_.string());
    EXPECT_TRUE(c.ok()) << c.error();
    return std::move(c).value();
  }

  void exec(const std::string& sql) {
    auto c = raw();
    auto s = c.exec(sql);
    ASSERT_TRUE(s.ok()) << sql << ": " << s.error();
  }

  // Every row of a query, each row's columns as text joined by '|' (NULL as "NULL").
  std::vector<std::string> rows(const std::string& sql) {
    auto c = raw();
    auto stmt = c.prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql << ": " << (stmt.ok() ? "" : stmt.error());
    std::vector<std::string> out;
    if (!stmt.ok()) return out;
    for (;;) {
      auto row = stmt->step();
      EXPECT_TRUE(row.ok()) << (row.ok() ? "" : row.error());
      if (!row.ok() || !*row) return out;
      std::string line;
      for (int i = 0; i < stmt->column_count(); ++i) {
        if (i) line += '|';
        line += stmt->column_type(i) == db::ColumnType::Null ? std::string("NULL") : std::string(stmt->column_text(i));
      }
      out.push_back(line);
    }
  }

  std::string one(const std::string& sql) {
    auto r = rows(sql);
    if (r.size() == 1) return r[0];
    std::string count = std::to_string(r.size());
    return count.append(" rows");
  }
};

}  // namespace lark::test
