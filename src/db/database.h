// Where the store's file lives and how a connection to it is opened.
//
// Every store command opens its own connection, applies the schema and closes it when it answers;
// nothing is kept between commands.
#pragma once

#include <filesystem>

#include "db/sqlite.h"
#include "lib/path_service.h"
#include "lib/result.h"

namespace lark::db {

// "lark.db" in the application data directory; "app_data_dir: {e}" when that cannot be resolved.
Result<std::filesystem::path> db_path(const PathService& paths);

// Creates the parent directories, opens the file and applies the schema script. Failures:
// "create_dir_all: {e}", "open db: {e}", "migrate: {e}" (a non-database file fails here).
Result<Connection> open(const std::filesystem::path& path);

}  // namespace lark::db
