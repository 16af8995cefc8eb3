/*
 * Checks a backup file and merges it into the store. check_backup makes no writes: it wants a
 * regular file with the SQLite header that opens read-only, passes integrity_check, has a
 * user_version no higher than kSchemaVersion and can select every expected column of the four
 * tables. restore_from reads backup drafts in rowid order, up to 50 per store transaction. A draft
 * whose id is new is inserted with its revisions and comments. A draft whose body matches the
 * stored one, or whose prefixed copy exists already, is kept. Otherwise it is inserted as a copy
 * with a new id and prefixed title, and its children move to that copy. Channels are merged in the
 * final batch, and the counts come back as a RestoreReport.
 */
#include "store/restore.h"

#include <fstream>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "store/schema.h"
#include "base/clock.h"
#include "base/uuid.h"

namespace lark::db {
namespace {

// Title prefix of a restored copy; its text is four characters, which the substr(title,1,4) query
// below depends on.
constexpr std::string_view kRestoredPrefix = "（恢复）";
// Each batch commits on its own, so an error in a later batch returns with the earlier batches
// already kept.
constexpr int kDraftsPerTransaction = 50;

// Columns copied as they are; a restored copy gets a new id (and title, update time).
constexpr std::string_view kDraftColumns =
    "id,title,content,original_content,import_type,import_source,template,domain_code,word_count,status,version,"
    "review_note,reject_reason,spot_id,submitted_at,reviewed_at,finalized_at,created_at,updated_at";
// Positions within kDraftColumns; they must stay in step with that list, whose 19 entries end with
// updated_at at index 18.
constexpr int kDraftId = 0, kDraftTitle = 1, kDraftContent = 2, kDraftUpdatedAt = 18, kDraftColumnCount = 19;
constexpr std::string_view kRevisionColumns = "id,draft_id,version,content_snapshot,change_summary,word_count,created_at";
constexpr int kRevisionColumnCount = 7;
constexpr std::string_view kCommentColumns =
    "id,draft_id,author_name,author_role,section,quote,content,kind,resolved,created_at";
constexpr int kCommentColumnCount = 10;
constexpr std::string_view kChannelColumns = "id,name,app_id,is_default,created_at";
constexpr int kChannelColumnCount = 5;

// rest must start with a space: select_sql("a,b", "t", " LIMIT 0") gives "SELECT a,b FROM t LIMIT
// 0".
std::string select_sql(std::string_view columns, std::string_view table, std::string_view rest = {}) {
  return "SELECT " + std::string(columns) + " FROM " + std::string(table) + std::string(rest);
}

// Parameters are numbered from 1: insert_sql("INSERT", "t", "a,b", 2) gives "INSERT INTO t (a,b)
// VALUES (?1,?2)".
std::string insert_sql(std::string_view verb, std::string_view table, std::string_view columns, int count) {
  std::string sql = std::string(verb) + " INTO " + std::string(table) + " (" + std::string(columns) + ") VALUES (";
  for (int i = 1; i <= count; ++i) sql += (i > 1 ? ",?" : "?") + std::to_string(i);
  return sql + ")";
}

bool has_sqlite_header(const std::filesystem::path& file) {
  static constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  char head[16] = {};
  std::ifstream in(file, std::ios::binary);
  // A file shorter than 16 bytes fails the read and counts as having no header.
  return in.read(head, sizeof head) && std::equal(head, head + 16, kMagic);
}

// The single value of a one-row query.
Result<std::string> scalar(Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return stmt.take_error();
  auto row = stmt->step();
  if (!row) return row.take_error();
  // No row gives an empty string; the value is read as text from column 0.
  return *row ? std::string(stmt->column_text(0)) : std::string();
}

// The statements of one restore, prepared once.
struct Statements {
  Statement revisions_of;  // backup
  Statement comments_of;   // backup
  Statement find_draft;    // store
  Statement insert_draft;
  Statement insert_revision;
  Statement insert_comment;
};

// Title and body of a restored copy, as one key.
std::string copy_key(std::string_view title, std::string_view content) {
  std::string key(title);
  key += '\0';
  key += content;
  return key;
}

// Copies the rows of `draft_id` read by `from` with `insert`; with `new_owner`, each row gets a new
// id and that owner.
Status copy_children(Statement& from, Statement& insert, int columns, std::string_view draft_id,
                     const std::string* new_owner) {
  // Reset before binding so the same prepared statements serve every draft. With new_owner, ?1 and
  // ?2 are overwritten after the full copy, which relies on id and draft_id being the first two
  // columns of both the revision and comment lists; a row whose id the store already has is
  // ignored by INSERT OR IGNORE.
  from.reset();
  from.bind(1, draft_id);
  for (;;) {
    auto row = from.step();
    if (!row) return row.take_error();
    if (!*row) return {};
    insert.reset();
    for (int c = 0; c < columns; ++c) insert.bind_value(c + 1, from, c);
    if (new_owner) insert.bind(1, new_uuid_v4()).bind(2, *new_owner);
    if (auto s = insert.run(); !s) return s;
  }
}

}  // namespace

json to_json(const RestoreReport& r) {
  // Keys in ascending order, like the store's other records.
  return json{{"added", r.added}, {"channels", r.channels}, {"duplicated", r.duplicated}, {"kept", r.kept}};
}

Status check_backup(const std::filesystem::path& file, const std::string& label) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return fail("找不到备份文件「" + label + "」");
  const std::string not_store = "「" + label + "」不是云雀 Studio 的草稿库备份，没有做任何改动";
  if (!has_sqlite_header(file)) return fail(not_store);
  // Drops the integrity report's header line and turns newlines into spaces, so the reason fits
  // inside one message.
  auto damaged = [&](std::string why) {
    // The integrity check's report opens with a header line and may span several lines.
    constexpr std::string_view kHeader = "*** in database main ***\n";
    if (why.starts_with(kHeader)) why.erase(0, kHeader.size());
    for (char& c : why) c = c == '\n' ? ' ' : c;
    return fail("备份文件「" + label + "」已损坏（" + why + "），没有做任何改动");
  };
  auto db = Connection::open_immutable(file.string());
  if (!db) return damaged(db.error());
  // The argument 1 makes the check stop after its first problem, so the report holds at most one
  // error.
  auto integrity = scalar(*db, "PRAGMA integrity_check(1)");
  if (!integrity) return damaged(integrity.error());
  if (*integrity != "ok") return damaged(*integrity);
  auto version = scalar(*db, "PRAGMA user_version");
  if (!version) return damaged(version.error());
  // A backup at the same or a lower schema version passes; only a higher one is refused.
  if (const long long v = std::stoll(*version); v > kSchemaVersion) {
    return fail("备份「" + label + "」来自更新版本的云雀 Studio（数据格式 " + std::to_string(v) + "，本程序只能读到 " +
                std::to_string(kSchemaVersion) + "），请先升级程序再恢复；没有做任何改动");
  }
  for (auto [columns, table] : {std::pair{kDraftColumns, "drafts"}, {kRevisionColumns, "draft_revisions"},
                                {kCommentColumns, "draft_comments"}, {kChannelColumns, "channels"}}) {
    // LIMIT 0 checks that each table has every listed column without reading rows; any failure
    // gives the not-store message.
    if (!db->prepare(select_sql(columns, table, " LIMIT 0"))) return fail(not_store);
  }
  return {};
}

Result<RestoreReport> restore_from(Connection& store, const std::filesystem::path& backup_file) {
  auto backup = Connection::open_immutable(backup_file.string());
  if (!backup) return backup.take_error();
  auto prepare = [](Connection& db, const std::string& sql) { return db.prepare(sql); };
  // ORDER BY rowid keeps one order while this statement is stepped across many store commits.
  auto drafts = prepare(*backup, select_sql(kDraftColumns, "drafts", " ORDER BY rowid"));
  auto revisions_of = prepare(*backup, select_sql(kRevisionColumns, "draft_revisions", " WHERE draft_id=?1"));
  auto comments_of = prepare(*backup, select_sql(kCommentColumns, "draft_comments", " WHERE draft_id=?1"));
  auto find_draft = prepare(store, "SELECT content FROM drafts WHERE id=?1");
  auto insert_draft = prepare(store, insert_sql("INSERT", "drafts", kDraftColumns, kDraftColumnCount));
  // A revision or comment whose id the store has already stays as the store has it.
  auto insert_revision =
      prepare(store, insert_sql("INSERT OR IGNORE", "draft_revisions", kRevisionColumns, kRevisionColumnCount));
  auto insert_comment =
      prepare(store, insert_sql("INSERT OR IGNORE", "draft_comments", kCommentColumns, kCommentColumnCount));
  // Every statement is prepared before the first write, so a failed preparation leaves the store
  // untouched.
  for (auto* s : {&drafts, &revisions_of, &comments_of, &find_draft, &insert_draft, &insert_revision, &insert_comment}) {
    if (!*s) return s->take_error();
  }
  Statements st{std::move(*revisions_of), std::move(*comments_of),  std::move(*find_draft),
                std::move(*insert_draft), std::move(*insert_revision), std::move(*insert_comment)};

  // Restored copies already in the store, so that a second restore does not copy again.
  std::unordered_set<std::string> copies;
  {
    // substr counts characters: the prefix is four.
    auto existing = store.prepare("SELECT title, content FROM drafts WHERE substr(title,1,4)=?1");
    if (!existing) return existing.take_error();
    existing->bind(1, kRestoredPrefix);
    for (;;) {
      auto row = existing->step();
      if (!row) return row.take_error();
      if (!*row) break;
      copies.insert(copy_key(existing->column_text(0), existing->column_text(1)));
    }
  }

  RestoreReport report;
  bool more = true;
  // Each pass is one transaction of up to kDraftsPerTransaction drafts; the pass that reaches the
  // end also merges channels before it commits.
  while (more) {
    auto tx = Transaction::begin(store);
    if (!tx) return tx.take_error();
    for (int n = 0; n < kDraftsPerTransaction; ++n) {
      auto row = drafts->step();
      if (!row) return row.take_error();
      if (!*row) {
        more = false;
        break;
      }
      const std::string id(drafts->column_text(kDraftId));
      st.find_draft.reset();
      st.find_draft.bind(1, id);
      auto found = st.find_draft.step();
      if (!found) return found.take_error();
      const std::optional<std::string> present =
          *found ? std::optional<std::string>(st.find_draft.column_text(0)) : std::nullopt;
      // A statement left on a row keeps its read snapshot past the commit, and the next batch's
      // BEGIN IMMEDIATE then fails at once as soon as another connection has written.
      st.find_draft.reset();
      // The insert is bound with every backup column up front; a new id uses it as it stands, and
      // a copy overwrites the id, title and updated_at parameters.
      st.insert_draft.reset();
      for (int c = 0; c < kDraftColumnCount; ++c) st.insert_draft.bind_value(c + 1, *drafts, c);
      // The backup row goes in unchanged, with its revisions and comments keeping their own ids
      // and owner.
      if (!present) {
        if (auto s = st.insert_draft.run(); !s) return s.take_error();
        if (auto s = copy_children(st.revisions_of, st.insert_revision, kRevisionColumnCount, id, nullptr); !s)
          return s.take_error();
        if (auto s = copy_children(st.comments_of, st.insert_comment, kCommentColumnCount, id, nullptr); !s)
          return s.take_error();
        ++report.added;
        continue;
      }
      // Example: the store holds draft X with body "v2" and the backup has X with "v1", so a copy
      // with the prefixed title and body "v1" is inserted; a second restore finds that key in
      // copies and counts X as kept.
      const std::string_view content = drafts->column_text(kDraftContent);
      const std::string title = std::string(kRestoredPrefix) + std::string(drafts->column_text(kDraftTitle));
      if (*present == content || copies.contains(copy_key(title, content))) {
        ++report.kept;
        continue;
      }
      const std::string copy_id = new_uuid_v4();
      st.insert_draft.bind(kDraftId + 1, copy_id).bind(kDraftTitle + 1, title).bind(kDraftUpdatedAt + 1, now_rfc3339());
      if (auto s = st.insert_draft.run(); !s) return s.take_error();
      if (auto s = copy_children(st.revisions_of, st.insert_revision, kRevisionColumnCount, id, &copy_id); !s)
        return s.take_error();
      if (auto s = copy_children(st.comments_of, st.insert_comment, kCommentColumnCount, id, &copy_id); !s)
        return s.take_error();
      // Recording the key makes a later backup draft in this run with the same prefixed title and
      // body count as kept rather than be copied again.
      copies.insert(copy_key(title, content));
      ++report.duplicated;
    }
    if (!more) {
      auto channels = backup->prepare(select_sql(kChannelColumns, "channels"));
      // A channel whose id the store already has stays as the store has it.
      auto insert = store.prepare(insert_sql("INSERT OR IGNORE", "channels", kChannelColumns, kChannelColumnCount));
      if (!channels) return channels.take_error();
      if (!insert) return insert.take_error();
      for (;;) {
        auto row = channels->step();
        if (!row) return row.take_error();
        if (!*row) break;
        insert->reset();
        for (int c = 0; c < kChannelColumnCount; ++c) insert->bind_value(c + 1, *channels, c);
        if (auto s = insert->run(); !s) return s.take_error();
        // changes() gives 1 for an inserted channel and 0 for an ignored one, so only new channels
        // are counted.
        report.channels += store.changes();
      }
    }
    if (auto s = tx->commit(); !s) return s.take_error();
  }
  return report;
}

}  // namespace lark::db
