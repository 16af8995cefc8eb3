// Where the store's file lives and how a connection to it is opened.
//
// Every store command opens its own connection, applies the schema and closes it when it answers;
// nothing is kept between commands.
//
// A write that touches several rows (a draft and its revision, a deletion with its revisions and
// comments, a restored batch) runs in one transaction, so a failure leaves nothing half-written.
// That is a deliberate mend: the store as first described wrote row by row, and a failure between
// two rows could leave a draft without its revision trail.
#pragma once

#include <filesystem>

#include "store/sqlite.h"
#include "command/path_service.h"
#include "base/result.h"

namespace lark::db {

// "lark.db" in the application data directory; "app_data_dir: {e}" when that cannot be resolved.
Result<std::filesystem::path> db_path(const PathService& paths);

// Creates the parent directories, opens the file and applies the schema script. Failures:
// "create_dir_all: {e}", "open db: {e}", "migrate: {e}" (a non-database file fails here).
Result<Connection> open(const std::filesystem::path& path);

}  // namespace lark::db
