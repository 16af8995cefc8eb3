/*
 * Stores drafts and their revision trail on a caller's connection, and answers each draft as the
 * JSON record that row_to_draft builds. create, update and delete_draft begin a Transaction first
 * and commit only after their last write and the re-read that forms the answer, so any early
 * return leaves their writes uncommitted. Because create and update read the draft back with get
 * inside that transaction, the answer shows the row just written. set_status and set_review_note
 * each run one statement without a transaction, and revisions reads the trail strictly through
 * row_to_revision.
 */
#include "store/drafts.h"

#include <array>
#include <string_view>
#include <utility>

#include "store/payload.h"
#include "store/records.h"
#include "base/clock.h"
#include "base/uuid.h"

namespace lark::db {
namespace {

// Status 'draft', version 1 and the empty review note and reject reason are fixed here; ?11
// appears twice, so a new draft's created_at and updated_at are the same text.
constexpr std::string_view kInsertDraft =
    "INSERT INTO drafts (id,title,content,original_content,import_type,import_source,template,domain_code,"
    "word_count,status,version,review_note,reject_reason,spot_id,created_at,updated_at)VALUES "
    "(?1,?2,?3,?4,?5,?6,?7,?8,?9,'draft',1,'','',?10,?11,?11)";
// The first revision is always version 1 with the fixed change summary, matching the version the
// draft row starts at.
constexpr std::string_view kInsertFirstRevision =
    "INSERT INTO draft_revisions (id,draft_id,version,content_snapshot,change_summary,word_count,created_at)"
    "VALUES (?1,?2,1,?3,'初稿',?4,?5)";
// Later revisions take their version from the draft row after its increment, so version and
// revision stay paired.
constexpr std::string_view kInsertRevision =
    "INSERT INTO draft_revisions (id,draft_id,version,content_snapshot,change_summary,word_count,created_at)"
    "VALUES (?1,?2,?3,?4,?5,?6,?7)";

// Joins a fixed context with SQLite's text, e.g. ("revision: ", e) gives "revision: {e}".
Error prefixed(const char* prefix, const std::string& e) { return fail(prefix + e); }

// Every row of `stmt` as a Draft.
Result<json> read_drafts(Statement& stmt) {
  // The column map is built once and reused for every row, since all rows of one statement share
  // one column layout.
  const DraftColumns columns(stmt);
  return read_rows(stmt, [&](const Statement& row) { return row_to_draft(row, columns); });
}

}  // namespace

// A missing member, or one of the wrong JSON type, falls back: id to a fresh UUID v4, title to the
// fixed default, content to "", wordCount to 0 and template to "business-depth".
Result<json> create(Connection& db, const json& payload) {
  auto id_member = string_member(payload, "id");
  const std::string id = id_member ? std::move(*id_member) : new_uuid_v4();
  const std::string title = string_member(payload, "title").value_or("未命名");
  const std::string content = string_member(payload, "content").value_or("");
  const std::int64_t word_count = integer_member(payload, "wordCount").value_or(0);
  const std::string template_code = string_member(payload, "template").value_or("business-depth");

  auto tx = Transaction::begin(db);
  if (!tx) return prefixed("create draft: ", tx.error());
  // One timestamp serves the draft's two times and its first revision, so all three agree.
  const std::string t = now_rfc3339();
  auto inserted = run(db, kInsertDraft, [&](Statement& s) {
    s.bind(1, id)
        .bind(2, title)
        .bind(3, content)
        .bind(4, string_member(payload, "originalContent"))
        .bind(5, string_member(payload, "importType"))
        .bind(6, string_member(payload, "importSource"))
        .bind(7, template_code)
        .bind(8, string_member(payload, "domainCode"))
        .bind(9, word_count)
        .bind(10, string_member(payload, "spotId"))
        .bind(11, t);
  });
  if (!inserted) return prefixed("create draft: ", inserted.error());
  // The snapshot holds the same body and word count as the draft row just inserted.
  auto revision = run(db, kInsertFirstRevision, [&](Statement& s) {
    s.bind(1, new_uuid_v4()).bind(2, id).bind(3, content).bind(4, word_count).bind(5, t);
  });
  if (!revision) return prefixed("create revision: ", revision.error());
  // The read-back runs before the commit; if it fails, neither insert is committed.
  auto draft = get(db, id);
  if (!draft) return draft;
  if (auto s = tx->commit(); !s) return prefixed("create draft: ", s.error());
  return draft;
}

// SELECT * lets DraftColumns find the columns by name, so a column the table lacks gives that
// member's default instead of an error.
Result<json> get(Connection& db, const std::string& id) {
  auto stmt = db.prepare("SELECT * FROM drafts WHERE id=?1");
  if (!stmt) return fail("get draft " + id + ": " + stmt.error());
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row) return fail("get draft " + id + ": " + row.error());
  // A step that yields no row is reported with the same "Query returned no rows" text the header
  // promises.
  if (!*row) return fail("get draft " + id + ": Query returned no rows");
  return row_to_draft(*stmt, DraftColumns(*stmt));
}

// The status is bound only when given; an empty string is still a status and matches only drafts
// whose status is empty.
Result<json> list(Connection& db, const std::optional<std::string>& status) {
  auto stmt = status ? db.prepare("SELECT * FROM drafts WHERE status=?1 ORDER BY updated_at DESC")
                     : db.prepare("SELECT * FROM drafts ORDER BY updated_at DESC");
  if (!stmt) return stmt.take_error();
  if (status) stmt->bind(1, *status);
  return read_drafts(*stmt);
}

Result<json> update(Connection& db, const std::string& id, const std::optional<std::string>& title,
                    const std::optional<std::string>& content, std::int64_t word_count,
                    const std::optional<std::string>& summary) {
  auto tx = Transaction::begin(db);
  if (!tx) return tx.take_error();
  auto before = get(db, id);
  if (!before) return before;
  // An unknown id has already failed in get; with neither field given, the unwritten transaction
  // ends uncommitted and the stored draft is answered.
  if (!title && !content) return before;  // nothing to write

  if (title) {
    auto s = run(db, "UPDATE drafts SET title=?2, updated_at=?3 WHERE id=?1",
                 [&](Statement& st) { st.bind(1, id).bind(2, *title).bind(3, now_rfc3339()); });
    if (!s) return s.take_error();
  }
  if (content) {
    // The version rises on every body write, even an unchanged one. Example: stored body "a" at
    // version 3; writing "a" gives version 4 and no revision, then writing "b" gives version 5 and
    // a revision with version 5.
    auto s = run(db, "UPDATE drafts SET content=?2, word_count=?3, version=version+1, updated_at=?4 WHERE id=?1",
                 [&](Statement& st) { st.bind(1, id).bind(2, *content).bind(3, word_count).bind(4, now_rfc3339()); });
    if (!s) return s.take_error();
    // previous comes from the read taken before the UPDATE, so the comparison is against the old
    // body; row_to_draft always gives content as a string, empty for NULL.
    const json& previous = (*before)["content"];
    if (*content != previous.get_ref<const std::string&>()) {
      auto after = get(db, id);
      if (!after) return after;
      const json& v = (*after)["version"];
      // row_to_draft gives version as an integer (1 when NULL), so this read matches the increment
      // just made.
      const std::int64_t version = v.is_number_integer() ? v.get<std::int64_t>() : 1;
      auto r = run(db, kInsertRevision, [&](Statement& st) {
        st.bind(1, new_uuid_v4())
            .bind(2, id)
            .bind(3, version)
            .bind(4, *content)
            .bind(5, summary.value_or(""))
            .bind(6, word_count)
            .bind(7, now_rfc3339());
      });
      if (!r) return prefixed("revision: ", r.error());
    }
  }
  // The answer is read after every write, so it carries the new title, body, version and
  // updated_at.
  auto draft = get(db, id);
  if (!draft) return draft;
  if (auto s = tx->commit(); !s) return s.take_error();
  return draft;
}

// The three deletes bind the same id and share one transaction; an unknown id deletes zero rows,
// still commits and answers null.
Result<json> delete_draft(Connection& db, const std::string& id) {
  auto tx = Transaction::begin(db);
  if (!tx) return tx.take_error();
  for (std::string_view sql : {"DELETE FROM draft_revisions WHERE draft_id=?1",
                               "DELETE FROM draft_comments  WHERE draft_id=?1", "DELETE FROM drafts WHERE id=?1"}) {
    auto s = run(db, sql, [&](Statement& st) { st.bind(1, id); });
    if (!s) return s.take_error();
  }
  if (auto s = tx->commit(); !s) return s.take_error();
  return json();
}

// Each status sets its own time column to the same t as updated_at; "draft" and "pushed" set only
// updated_at. An unknown id updates nothing, and the following get fails with "Query returned no
// rows".
Result<json> set_status(Connection& db, const std::string& id, const std::string& status) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kStatements{{
      {"draft", "UPDATE drafts SET status='draft', updated_at=?2 WHERE id=?1"},
      {"in_review", "UPDATE drafts SET status='in_review', submitted_at=?2, updated_at=?2 WHERE id=?1"},
      {"approved", "UPDATE drafts SET status='approved', reviewed_at=?2, updated_at=?2 WHERE id=?1"},
      {"finalized", "UPDATE drafts SET status='finalized', finalized_at=?2, updated_at=?2 WHERE id=?1"},
      {"pushed", "UPDATE drafts SET status='pushed', updated_at=?2 WHERE id=?1"},
  }};
  const std::string t = now_rfc3339();
  for (const auto& [name, sql] : kStatements) {
    if (name != status) continue;
    auto s = run(db, sql, [&](Statement& st) { st.bind(1, id).bind(2, t); });
    if (!s) return s.take_error();
    return get(db, id);
  }
  // Only reached when no name matched, so no statement has run.
  return fail("未知状态: " + status);
}

Result<json> set_review_note(Connection& db, const std::string& id, const std::string& note,
                             const std::string& reason) {
  // Runs alone without a transaction; an id that matches no row changes nothing and still answers
  // null.
  auto s = run(db, "UPDATE drafts SET review_note=?2, reject_reason=?3, updated_at=?4 WHERE id=?1",
               [&](Statement& st) { st.bind(1, id).bind(2, note).bind(3, reason).bind(4, now_rfc3339()); });
  if (!s) return s.take_error();
  return json();
}

Result<json> revisions(Connection& db, const std::string& id) {
  // The selected column order is the one row_to_revision reads by position; an unknown id gives an
  // empty array.
  auto stmt = db.prepare(
      "SELECT version,content_snapshot,change_summary,word_count,created_at FROM draft_revisions WHERE "
      "draft_id=?1 ORDER BY version");
  if (!stmt) return stmt.take_error();
  stmt->bind(1, id);
  return read_rows(*stmt, row_to_revision);
}

}  // namespace lark::db
