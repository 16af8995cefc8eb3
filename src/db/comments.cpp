/*
 * Stores and lists review comments attached to a draft in the draft_comments table. add_comment
 * and resolve_comment each run one write and then answer with comments for the same draft. Callers
 * therefore receive that draft's full list, ordered by section and then creation time. Failures of
 * prepare, step or run come back as error results; add_comment prefixes its own with "add comment:
 * ".
 */
#include "db/comments.h"

#include <cstdint>

#include "db/payload.h"
#include "db/records.h"
#include "lib/clock.h"
#include "lib/uuid.h"

namespace lark::db {

Result<json> add_comment(Connection& db, const json& payload) {
  // A fresh UUID on each call, so identical payloads still create distinct rows.
  const std::string id = new_uuid_v4();
  const std::string draft_id = string_member(payload, "draftId").value_or("");
  const std::string t = now_rfc3339();
  auto stmt = db.prepare(
      "INSERT INTO draft_comments (id,draft_id,author_name,author_role,section,quote,content,kind,resolved,"
      "created_at)VALUES (?1,?2,?3,?4,?5,?6,?7,?8,0,?9)");
  if (!stmt) return fail("add comment: " + stmt.error());
  // Missing members take defaults: author "local", role "owner", section 0, kind "suggestion", and
  // an empty quote and content; resolved always starts at 0.
  stmt->bind(1, id)
      .bind(2, draft_id)
      .bind(3, string_member(payload, "authorName").value_or("local"))
      .bind(4, string_member(payload, "authorRole").value_or("owner"))
      .bind(5, integer_member(payload, "section").value_or(std::int64_t{0}))
      .bind(6, string_member(payload, "quote").value_or(""))
      .bind(7, string_member(payload, "content").value_or(""))
      .bind(8, string_member(payload, "kind").value_or("suggestion"))
      .bind(9, t);
  if (auto s = stmt->run(); !s) return fail("add comment: " + s.error());
  return comments(db, draft_id);
}

Result<json> comments(Connection& db, const std::string& draft_id) {
  auto stmt = db.prepare(
      "SELECT id,author_name,author_role,section,quote,content,kind,resolved,created_at FROM draft_comments "
      "WHERE draft_id=?1 ORDER BY section, created_at");
  if (!stmt) return stmt.take_error();
  stmt->bind(1, draft_id);
  json out(json::value_t::array);
  for (;;) {
    // An error from step abandons the partial list; false means no rows remain, and true means one
    // row is ready for row_to_comment.
    auto row = stmt->step();
    if (!row) return row.take_error();
    if (!*row) return out;
    auto comment = row_to_comment(*stmt);
    if (!comment) return comment;
    out.push_back(std::move(*comment));
  }
}

Result<json> resolve_comment(Connection& db, const std::string& draft_id, const std::string& id, bool resolved) {
  // Both draft and id must match, so an id from another draft changes nothing and raises no error;
  // the list is still returned.
  auto stmt = db.prepare("UPDATE draft_comments SET resolved=?3 WHERE draft_id=?1 AND id=?2");
  if (!stmt) return stmt.take_error();
  stmt->bind(1, draft_id).bind(2, id).bind(3, std::int64_t{resolved ? 1 : 0});
  if (auto s = stmt->run(); !s) return s.take_error();
  return comments(db, draft_id);
}

}  // namespace lark::db
