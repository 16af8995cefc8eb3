// The backup commands: list, back up now, the daily backup and restore. They read and write files
// for seconds on a large store, so they run as tasks; each opens its own connections.
#pragma once

#include "command/command.h"

namespace lark {

// {"directory": path, "backups": [backup, ...] newest first}
Result<json> cmd_backup_list(const Args& args, CommandContext& ctx);
// The new backup.
Result<json> cmd_backup_create(const Args& args, CommandContext& ctx);
// The new backup, or null when today's exists or there is nothing to back up.
Result<json> cmd_backup_daily(const Args& args, CommandContext& ctx);
// `name`: a backup's name from the list, or an absolute path. The restore report.
Result<json> cmd_backup_restore(const Args& args, CommandContext& ctx);

}  // namespace lark
