#include "store/database.h"

#include <system_error>

#include "store/schema.h"
#include "store/upgrade.h"

namespace lark::db {

Result<std::filesystem::path> db_path(const PathService& paths) {
  auto dir = paths.data_dir();
  if (!dir) return fail("app_data_dir: " + dir.error());
  return *dir / "lark.db";
}

Result<Connection> open(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail("create_dir_all: " + ec.message());
  }
  auto conn = Connection::open(path.string());
  if (!conn) return fail("open db: " + conn.error());
  if (auto s = conn->exec(kSchemaScript); !s) return fail("migrate: " + s.error());
  if (auto s = upgrade(*conn, path, migrations(), std::chrono::system_clock::now()); !s)
    return fail("migrate: " + s.error());
  // Closing checkpoints the log into lark.db, so the file is whole on its own between commands
  // (it can be copied, or deleted for a fresh start). The emptied log is truncated to zero bytes
  // but kept, which spares every command creating and deleting it (and its index) again.
  conn->keep_wal_file();
  (void)conn->exec("PRAGMA journal_size_limit = 0");
  return conn;
}

}  // namespace lark::db
