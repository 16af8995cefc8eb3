// Per-paragraph comments of a draft, anchored by paragraph index and a quote of the words.
//
// Each operation answers the whole, freshly read list of the draft's comments, ordered by
// paragraph and then by creation time.
#pragma once

#include <string>

#include "store/sqlite.h"
#include "base/json.h"
#include "base/result.h"

namespace lark::db {

// Adds an open comment from the payload (members draftId, authorName, authorRole, section, quote,
// content, kind; others ignored). An insert failure is "add comment: {e}".
Result<json> add_comment(Connection& db, const json& payload);

Result<json> comments(Connection& db, const std::string& draft_id);

// Marks the comment resolved or open again; both ids must match, an unknown pair changes nothing.
Result<json> resolve_comment(Connection& db, const std::string& draft_id, const std::string& id, bool resolved);

}  // namespace lark::db
