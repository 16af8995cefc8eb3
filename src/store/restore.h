// Restoring drafts from a backup into the store without losing anything the store holds.
//
// A draft of the backup that the store lacks is added with its revisions and comments. A draft
// present in both is left as it is; when the backup's body differs, the backup's version is added
// beside it as a new draft titled "（恢复）" + title, with copies of its revisions and comments.
// Channels the store lacks are added. A restore that has run once finds everything present the
// second time (the "（恢复）" copy included) and adds nothing.
#pragma once

#include <cstdint>
#include <filesystem>

#include "store/sqlite.h"
#include "base/json.h"
#include "base/result.h"

namespace lark::db {

struct RestoreReport {
  std::int64_t added = 0;       // drafts the store lacked
  std::int64_t kept = 0;        // drafts already present as in the backup
  std::int64_t duplicated = 0;  // drafts added as "（恢复）" copies beside a changed draft
  std::int64_t channels = 0;    // channels the store lacked
};

// {"added","channels","duplicated","kept"}
json to_json(const RestoreReport& report);

// Checks, without writing anything anywhere, that `file` is a whole store this program can read:
// an SQLite file that passes the integrity check, of a schema version not newer than this
// program's, holding the store's tables. Fails with a Chinese sentence for the author, naming the
// file by `label`.
Status check_backup(const std::filesystem::path& file, const std::string& label);

// Restores from a checked backup into `store`. Drafts are restored in batches, each batch in one
// transaction, so other writers wait only briefly; a draft always comes with its revisions and
// comments. A failure leaves the finished batches in place (restoring again completes the rest).
Result<RestoreReport> restore_from(Connection& store, const std::filesystem::path& backup);

}  // namespace lark::db
