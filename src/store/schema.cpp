#include "store/schema.h"

namespace lark::db {

// Booleans are INTEGER 0/1, timestamps RFC 3339 text in UTC (text order is time order), and no
// column holds JSON.
const char* const kSchemaScript = R"sql(
PRAGMA journal_mode = WAL;

CREATE TABLE IF NOT EXISTS drafts (
  id               TEXT PRIMARY KEY,
  title            TEXT NOT NULL,
  content          TEXT NOT NULL DEFAULT '',
  original_content TEXT,
  import_type      TEXT,
  import_source    TEXT,
  template         TEXT NOT NULL DEFAULT 'business-depth',
  domain_code      TEXT,
  word_count       INTEGER NOT NULL DEFAULT 0,
  status           TEXT NOT NULL DEFAULT 'draft',
  version          INTEGER NOT NULL DEFAULT 1,
  review_note      TEXT NOT NULL DEFAULT '',
  reject_reason    TEXT NOT NULL DEFAULT '',
  spot_id          TEXT,
  submitted_at     TEXT,
  reviewed_at      TEXT,
  finalized_at     TEXT,
  created_at       TEXT NOT NULL,
  updated_at       TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_drafts_status ON drafts (status);
CREATE INDEX IF NOT EXISTS ix_drafts_updated ON drafts (updated_at DESC);

CREATE TABLE IF NOT EXISTS draft_revisions (
  id               TEXT PRIMARY KEY,
  draft_id         TEXT NOT NULL,
  version          INTEGER NOT NULL,
  content_snapshot TEXT NOT NULL,
  change_summary   TEXT NOT NULL DEFAULT '',
  word_count       INTEGER NOT NULL DEFAULT 0,
  created_at       TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_rev_draft ON draft_revisions (draft_id, version);

CREATE TABLE IF NOT EXISTS draft_comments (
  id          TEXT PRIMARY KEY,
  draft_id    TEXT NOT NULL,
  author_name TEXT NOT NULL DEFAULT 'local',
  author_role TEXT NOT NULL DEFAULT 'owner',
  section     INTEGER NOT NULL DEFAULT 0,
  quote       TEXT NOT NULL DEFAULT '',
  content     TEXT NOT NULL,
  kind        TEXT NOT NULL DEFAULT 'suggestion',
  resolved    INTEGER NOT NULL DEFAULT 0,
  created_at  TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_cmt_draft ON draft_comments (draft_id, resolved);

CREATE TABLE IF NOT EXISTS channels (
  id         TEXT PRIMARY KEY,
  name       TEXT NOT NULL,
  app_id     TEXT NOT NULL,
  is_default INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
)sql";

}  // namespace lark::db
