// Drafts and their revision trail.
//
// Every operation runs on a connection from open() and answers a JSON value or one error string.
// create, update and delete_draft run inside one transaction: a failure writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/sqlite.h"
#include "base/json.h"
#include "base/result.h"

namespace lark::db {

// Inserts a draft from the creation payload (members id, title, content, wordCount,
// originalContent, importType, importSource, template, domainCode, spotId; others ignored) with
// its first revision "初稿". Failures: "create draft: {e}", "create revision: {e}".
Result<json> create(Connection& db, const json& payload);

// The draft, or "get draft {id}: {e}" ("Query returned no rows" when there is none).
Result<json> get(Connection& db, const std::string& id);

// Drafts with exactly that status (every draft when none), most recently updated first.
Result<json> list(Connection& db, const std::optional<std::string>& status);

// Sets the title and/or the body; a body raises the version, and a body that differs from the
// stored one is snapshotted as a revision. Failures: those of get, "revision: {e}", or SQLite's
// text alone.
Result<json> update(Connection& db, const std::string& id, const std::optional<std::string>& title,
                    const std::optional<std::string>& content, std::int64_t word_count,
                    const std::optional<std::string>& summary);

// Removes the draft with its revisions and comments; null, also for an unknown id.
Result<json> delete_draft(Connection& db, const std::string& id);

// Moves the draft to one of "draft", "in_review", "approved", "finalized", "pushed" and returns
// it; any other value fails with "未知状态: {status}" and writes nothing.
Result<json> set_status(Connection& db, const std::string& id, const std::string& status);

// Replaces the review note and the reject reason; null, also for an unknown id.
Result<json> set_review_note(Connection& db, const std::string& id, const std::string& note,
                             const std::string& reason);

// The draft's revisions, lowest version first.
Result<json> revisions(Connection& db, const std::string& id);

}  // namespace lark::db
