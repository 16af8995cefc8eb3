// Backup file names and which backups rotation keeps.
//
// A backup is named after the local date and time it was taken: "lark-2026-03-01-081530.db",
// optionally with a suffix before ".db" ("-before-upgrade", "-2" when the second is taken). Only
// names of that form count as backups; other files in the folder are never listed or removed.
// Rotation keeps the newest backup of each of the 7 most recent days that have one, and the newest
// of each of the 4 most recent weeks (Monday to Sunday) that have one; a backup may count for both.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lark::db {

inline constexpr int kKeepDaily = 7;
inline constexpr int kKeepWeekly = 4;

// When a backup was taken, read back from its name (local time of the machine that took it).
struct BackupStamp {
  std::chrono::sys_days day;  // the local calendar date, as a day count
  int seconds = 0;            // seconds since local midnight
  std::string name;
};

// True when `a` was taken after `b`. Within one second the plain name is the first and "-2",
// "-3", ... follow it, so the longer name is the newer.
bool newer(const BackupStamp& a, const BackupStamp& b);

// "lark-YYYY-MM-DD-HHMMSS{suffix}.db" for `t` in the local time zone.
std::string backup_name(std::chrono::system_clock::time_point t, std::string_view suffix = {});

// The local calendar date of `t` as a day count.
std::chrono::sys_days local_day(std::chrono::system_clock::time_point t);

// The stamp of a backup name; nothing for any other name (a ".part" file in progress included).
std::optional<BackupStamp> parse_backup_name(std::string_view name);

// The names rotation keeps, from the names of every backup present (non-backup names ignored).
std::vector<std::string> backups_to_keep(const std::vector<std::string>& names, int keep_daily = kKeepDaily,
                                         int keep_weekly = kKeepWeekly);

}  // namespace lark::db
