#include "store/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <system_error>

#include "store/backup_rotation.h"
#include "store/database.h"
#include "base/clock.h"
#include "base/posix_file.h"

namespace lark::db {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPartExt = ".part";

// Holds the folder's lock; the folder is created first.
Result<FileLock> lock_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return FileLock::acquire(dir / ".lock");
}

// The time a backup name stands for, as RFC 3339 in UTC.
std::string created_at_of(const BackupStamp& s) {
  const auto ymd = std::chrono::year_month_day(s.day);
  std::tm tm{};
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  tm.tm_hour = s.seconds / 3600;
  tm.tm_min = s.seconds / 60 % 60;
  tm.tm_sec = s.seconds % 60;
  tm.tm_isdst = -1;  // the zone's rule for that date
  return format_rfc3339(std::chrono::system_clock::from_time_t(std::mktime(&tm)));
}

Result<std::int64_t> count_drafts(Connection& db) {
  auto stmt = db.prepare("SELECT count(*) FROM drafts");
  if (!stmt) return stmt.take_error();
  auto row = stmt->step();
  if (!row) return row.take_error();
  return stmt->column_int64(0);
}

BackupInfo describe(const fs::path& path, const BackupStamp& stamp) {
  BackupInfo info;
  info.name = stamp.name;
  info.path = path;
  info.created_at = created_at_of(stamp);
  std::error_code ec;
  info.bytes = fs::file_size(path, ec);
  if (ec) info.bytes = 0;
  if (auto db = Connection::open_immutable(path.string())) {
    if (auto n = count_drafts(*db)) info.drafts = *n;
  }
  return info;
}

void sync_dir(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) (void)::fsync(fd.get());
}

// The copy itself, into `part`; the caller renames it.
Status copy_store(Connection& source, const fs::path& part) {
  auto dest = Connection::open(part.string());
  if (!dest) return dest.take_error();
  sqlite3_backup* b = sqlite3_backup_init(dest->handle(), "main", source.handle(), "main");
  if (b == nullptr) return fail(dest->last_error());
  // All pages in one step: one read transaction, so the copy is one moment of the store even when
  // another connection commits meanwhile (with smaller steps such a commit restarts the copy).
  const int step = sqlite3_backup_step(b, -1);
  const int finish = sqlite3_backup_finish(b);
  if (step != SQLITE_DONE) return fail(sqlite3_errstr(step));
  if (finish != SQLITE_OK) return fail(dest->last_error());
  // The source's WAL flag came along with its first page; a backup must stand alone.
  return dest->exec("PRAGMA journal_mode = DELETE");
}

}  // namespace

json to_json(const BackupInfo& info) {
  return json{{"bytes", info.bytes},
              {"createdAt", info.created_at},
              {"drafts", info.drafts ? json(*info.drafts) : json(nullptr)},
              {"name", info.name},
              {"path", info.path.string()}};
}

fs::path backup_dir(const fs::path& store_file) { return store_file.parent_path() / kBackupDirName; }

Result<BackupInfo> write_backup(Connection& source, const fs::path& dir, std::chrono::system_clock::time_point now,
                                std::string_view suffix) {
  auto lock = lock_dir(dir);
  if (!lock) return lock.take_error();
  // Two copies within one second (or one local time that repeats when clocks go back) get "-2"...
  std::string name = backup_name(now, suffix);
  for (int n = 2; fs::exists(dir / name); ++n) name = backup_name(now, std::string(suffix) + "-" + std::to_string(n));
  const fs::path final_path = dir / name;
  const fs::path part = dir / (name + std::string(kPartExt));
  std::error_code ec;
  fs::remove(part, ec);
  if (auto s = copy_store(source, part); !s) {
    fs::remove(part, ec);
    return s.take_error();
  }
  fs::rename(part, final_path, ec);
  if (ec) {
    fs::remove(part, ec);
    return fail(ec.message());
  }
  sync_dir(dir);
  return describe(final_path, *parse_backup_name(name));
}

std::vector<BackupInfo> list_backups(const fs::path& dir) {
  std::vector<std::pair<BackupStamp, fs::path>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    if (auto stamp = parse_backup_name(entry.path().filename().string())) found.emplace_back(std::move(*stamp), entry.path());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return newer(a.first, b.first); });
  std::vector<BackupInfo> out;
  for (const auto& [stamp, path] : found) out.push_back(describe(path, stamp));
  return out;
}

Status rotate_backups(const fs::path& dir) {
  auto lock = lock_dir(dir);
  if (!lock) return lock.take_error();
  std::vector<std::string> names;
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // Under the lock no copy is in progress, so a ".part" file is what an interrupted one left.
    if (name.ends_with(kPartExt) && parse_backup_name(name.substr(0, name.size() - kPartExt.size())))
      leftovers.push_back(entry.path());
    else if (parse_backup_name(name))
      names.push_back(name);
  }
  if (ec) return fail(ec.message());
  const std::vector<std::string> keep = backups_to_keep(names);
  for (const auto& name : names) {
    if (!std::binary_search(keep.begin(), keep.end(), name)) leftovers.push_back(dir / name);
  }
  for (const auto& path : leftovers) {
    fs::remove(path, ec);
    if (ec) return fail(ec.message());
  }
  return {};
}

Result<BackupInfo> backup_store(const fs::path& store_file, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  if (!fs::exists(store_file, ec)) return fail("还没有草稿库，无需备份");
  auto conn = open(store_file);
  if (!conn) return fail("备份失败：" + conn.error());
  auto info = write_backup(*conn, backup_dir(store_file), now);
  if (!info) return fail("备份失败：" + info.error());
  if (auto s = rotate_backups(backup_dir(store_file)); !s) return fail("备份失败：" + s.error());
  return info;
}

Result<std::optional<BackupInfo>> daily_backup(const fs::path& store_file, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  if (!fs::exists(store_file, ec)) return std::optional<BackupInfo>();
  const auto today = local_day(now);
  for (const auto& entry : fs::directory_iterator(backup_dir(store_file), ec)) {
    auto stamp = parse_backup_name(entry.path().filename().string());
    if (stamp && stamp->day == today) return std::optional<BackupInfo>();
  }
  {
    // An empty store (the file was deleted and has just been made afresh) is not worth a day's slot.
    auto conn = open(store_file);
    if (!conn) return fail("备份失败：" + conn.error());
    auto n = count_drafts(*conn);
    if (!n) return fail("备份失败：" + n.error());
    if (*n == 0) return std::optional<BackupInfo>();
  }
  auto info = backup_store(store_file, now);
  if (!info) return info.take_error();
  return std::optional<BackupInfo>(std::move(*info));
}

}  // namespace lark::db
