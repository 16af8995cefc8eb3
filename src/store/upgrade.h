// Schema changes: the steps that bring an older store up to this program's layout version, each
// preceded by a backup of the store as it was.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>

#include "store/sqlite.h"
#include "base/result.h"

namespace lark::db {

// One step: the statements that bring version i to version i + 1.
struct Migration {
  const char* sql;
};

// Every step from version 0 on; their count is kSchemaVersion.
std::span<const Migration> migrations();

// Brings the store behind `db` (its file is `file`) to version steps.size(). When a step is due
// and the store holds drafts, a backup named with "-before-upgrade" is written first into the
// backups folder beside the file; if it fails, nothing is changed and its error is returned. Each
// step then runs with its version bump in one transaction. A store already at that version, or
// at a newer one, is left alone.
Status upgrade(Connection& db, const std::filesystem::path& file, std::span<const Migration> steps,
               std::chrono::system_clock::time_point now);

}  // namespace lark::db
