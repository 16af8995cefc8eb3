#include "store/backup_commands.h"

#include <chrono>

#include "store/backup.h"
#include "store/database.h"
#include "store/restore.h"
#include "base/posix_file.h"

namespace lark {
namespace {

namespace fs = std::filesystem;

}  // namespace

Result<json> cmd_backup_list(const Args&, CommandContext& ctx) {
  auto store = db::db_path(ctx.paths);
  if (!store) return store.take_error();
  const fs::path dir = db::backup_dir(*store);
  json backups = json::array();
  for (const auto& info : db::list_backups(dir)) backups.push_back(db::to_json(info));
  return json{{"backups", std::move(backups)}, {"directory", dir.string()}};
}

Result<json> cmd_backup_create(const Args&, CommandContext& ctx) {
  auto store = db::db_path(ctx.paths);
  if (!store) return store.take_error();
  auto info = db::backup_store(*store, std::chrono::system_clock::now());
  if (!info) return info.take_error();
  return db::to_json(*info);
}

Result<json> cmd_backup_daily(const Args&, CommandContext& ctx) {
  auto store = db::db_path(ctx.paths);
  if (!store) return store.take_error();
  auto info = db::daily_backup(*store, std::chrono::system_clock::now());
  if (!info) return info.take_error();
  return *info ? db::to_json(**info) : json(nullptr);
}

Result<json> cmd_backup_restore(const Args& args, CommandContext& ctx) {
  auto store = db::db_path(ctx.paths);
  if (!store) return store.take_error();
  const std::string name = args.str("name");
  const fs::path given(name);
  // A bare name is one of the list; anything else with a folder in it must be a whole path.
  fs::path file;
  if (given.is_absolute()) {
    file = given;
  } else if (!name.empty() && given.filename() == given && name != "." && name != "..") {
    file = db::backup_dir(*store) / given;
  } else {
    return fail("找不到备份文件「" + name + "」");
  }
  std::error_code same_ec;
  if (fs::equivalent(file, *store, same_ec)) return fail("不能从草稿库本身恢复，请选择一个备份");
  // Checked before the store is even opened: a refused file leaves the store untouched.
  if (auto ok = db::check_backup(file, name); !ok) return ok.take_error();
  auto conn = db::open(*store);
  if (!conn) return fail("恢复失败：" + conn.error());
  // Taking turns with backups and rotation (which could otherwise remove the file meanwhile). Only
  // now: opening the store may itself write a backup, under the same lock.
  std::error_code ec;
  fs::create_directories(db::backup_dir(*store), ec);
  auto lock = FileLock::acquire(db::backup_dir(*store) / ".lock");
  if (!lock) return fail("恢复失败：" + lock.error());
  auto report = db::restore_from(*conn, file);
  if (!report) return fail("恢复失败：" + report.error());
  return db::to_json(*report);
}

}  // namespace lark
