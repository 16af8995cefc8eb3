#include "store/upgrade.h"

#include <string>

#include "store/backup.h"
#include "store/schema.h"

namespace lark::db {
namespace {

// None yet: the layout is still the original one.
constexpr std::span<const Migration> kMigrations{};
// The step count must equal kSchemaVersion, so a migration added without raising the version, or
// the reverse, fails to compile.
static_assert(kMigrations.size() == kSchemaVersion);

Result<std::int64_t> integer_of(Connection& db, const char* sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return stmt.take_error();
  auto row = stmt->step();
  if (!row) return row.take_error();
  // A query that returns no row reads as 0.
  return *row ? stmt->column_int64(0) : 0;
}

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

Status upgrade(Connection& db, const std::filesystem::path& file, std::span<const Migration> steps,
               std::chrono::system_clock::time_point now) {
  auto version = integer_of(db, "PRAGMA user_version");
  if (!version) return version.take_error();
  const auto target = static_cast<std::int64_t>(steps.size());
  if (*version >= target) return {};
  auto drafts = integer_of(db, "SELECT count(*) FROM drafts");
  if (!drafts) return drafts.take_error();
  if (*drafts > 0) {
    auto saved = write_backup(db, backup_dir(file), now, "-before-upgrade");
    if (!saved) return fail("backup before upgrade: " + saved.error());
  }
  for (auto v = *version; v < target; ++v) {
    auto tx = Transaction::begin(db);
    if (!tx) return tx.take_error();
    if (auto s = db.exec(steps[static_cast<size_t>(v)].sql); !s) return s;
    if (auto s = db.exec("PRAGMA user_version = " + std::to_string(v + 1)); !s) return s;
    if (auto s = tx->commit(); !s) return s;
  }
  return {};
}

}  // namespace lark::db
