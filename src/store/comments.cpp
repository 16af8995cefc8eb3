/*
 * Keeps review comments on drafts in draft_comments. add_comment fills missing payload members
 * with defaults and resolve_comment sets the resolved flag; both answer with the draft's whole
 * list from comments.
 */
#include "store/comments.h"

#include <cstdint>

#include "store/payload.h"
#include "store/records.h"
#include "base/clock.h"
#include "base/uuid.h"

namespace lark::db {

Result<json> add_comment(Connection& db, const json& payload) {
  const std::string id = new_uuid_v4();
  // A missing draftId becomes the empty string, so the comment is filed under "" and the returned
  // list is the one for that id.
  const std::string draft_id = string_member(payload, "draftId").value_or("");
  const std::string t = now_rfc3339();
  auto stmt = db.prepare(
      "INSERT INTO draft_comments (id,draft_id,author_name,author_role,section,quote,content,kind,resolved,"
      "created_at)VALUES (?1,?2,?3,?4,?5,?6,?7,?8,0,?9)");
  if (!stmt) return fail("add comment: " + stmt.error());
  // Defaults: author "local", role "owner", section 0, kind "suggestion"; every new comment starts
  // unresolved.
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
  return read_rows(*stmt, row_to_comment);
}

Result<json> resolve_comment(Connection& db, const std::string& draft_id, const std::string& id, bool resolved) {
  // Both ids must match, so an id belonging to another draft updates no row and the list comes
  // back unchanged.
  auto s = run(db, "UPDATE draft_comments SET resolved=?3 WHERE draft_id=?1 AND id=?2",
               [&](Statement& st) { st.bind(1, draft_id).bind(2, id).bind(3, std::int64_t{resolved ? 1 : 0}); });
  if (!s) return s.take_error();
  return comments(db, draft_id);
}

}  // namespace lark::db
