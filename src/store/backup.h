// Backups of the store: whole, consistent copies of "lark.db" in the "backups" folder beside it.
//
// A copy is taken with SQLite's online backup API inside one read transaction, so it is the state
// of one moment even while other connections (other processes included) write; it is never a
// file copy of a live database. The copy is written under a ".part" name, turned into a plain
// rollback-journal file (so it stands alone, without "-wal" or "-shm" companions), and renamed to
// its final name only when complete. Writing and rotating hold an exclusive lock on
// "backups/.lock", so concurrent tasks and processes take turns.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/sqlite.h"
#include "base/json.h"
#include "base/result.h"

namespace lark::db {

inline constexpr const char* kBackupDirName = "backups";

struct BackupInfo {
  std::string name;
  std::filesystem::path path;
  std::string created_at;  // RFC 3339, UTC
  std::uintmax_t bytes = 0;
  std::optional<std::int64_t> drafts;  // none when the file cannot be read as a store
};

// {"bytes","createdAt","drafts","name","path"}; drafts is null for an unreadable file.
json to_json(const BackupInfo& info);

// "backups" beside the store's file.
std::filesystem::path backup_dir(const std::filesystem::path& store_file);

// Copies the store behind `source` into `dir` (created when missing) under the name for `now`
// with `suffix`. Does not rotate. Fails with SQLite's or the system's text.
Result<BackupInfo> write_backup(Connection& source, const std::filesystem::path& dir,
                                std::chrono::system_clock::time_point now, std::string_view suffix = {});

// Every backup in `dir`, newest first; empty when the folder is missing.
std::vector<BackupInfo> list_backups(const std::filesystem::path& dir);

// Removes the backups that rotation does not keep, and leftovers of interrupted copies.
Status rotate_backups(const std::filesystem::path& dir);

// A backup of the store at `store_file` now, then rotation. Fails with "还没有草稿库，无需备份"
// when the file does not exist, else "备份失败：{e}".
Result<BackupInfo> backup_store(const std::filesystem::path& store_file, std::chrono::system_clock::time_point now);

// The daily backup: nothing (none) when a backup of today's local date exists already, or when
// the store is missing or holds no draft; otherwise as backup_store.
Result<std::optional<BackupInfo>> daily_backup(const std::filesystem::path& store_file,
                                               std::chrono::system_clock::time_point now);

}  // namespace lark::db
