// The JSON records that the store hands out, built from result rows: Draft, Revision, Comment and
// Channel. Members are camel case and written in ascending order of their names.
#pragma once

#include <array>
#include <type_traits>
#include <utility>

#include "store/sqlite.h"
#include "base/json.h"
#include "base/result.h"

namespace lark::db {

inline constexpr int kDraftMembers = 16;

// Where each Draft member sits in a statement's result, found by column name once per statement
// (-1 when the result has no such column).
class DraftColumns {
 public:
  explicit DraftColumns(const Statement& stmt);
  int operator[](int member) const { return index_[static_cast<size_t>(member)]; }

 private:
  std::array<int, kDraftMembers> index_;
};

// Never fails: a value that is NULL, of another storage class or missing gives the member's
// default ("" / null / "business-depth" / "draft" / 0 / 1); an integer in a text member becomes
// its decimal text.
json row_to_draft(const Statement& row, const DraftColumns& columns);

// The next three read strictly: a value of another storage class fails with
// "Invalid column type {type} at index: {i}, name: {column}".

// Columns: version, content_snapshot, change_summary, word_count, created_at.
Result<json> row_to_revision(const Statement& row);
// Columns: id, author_name, author_role, section, quote, content, kind, resolved, created_at.
Result<json> row_to_comment(const Statement& row);
// Columns: id, name, app_id, is_default.
Result<json> row_to_channel(const Statement& row);

// Every remaining row of `stmt`, each read by `read(stmt)` (a json, or a Result<json> whose first
// failure ends the reading), as one JSON array.
template <class Read>
Result<json> read_rows(Statement& stmt, Read read) {
  json out(json::value_t::array);
  auto& rows = out.get_ref<json::array_t&>();
  for (;;) {
    auto row = stmt.step();
    if (!row) return row.take_error();
    if (!*row) return out;
    if constexpr (std::is_same_v<decltype(read(stmt)), json>) {
      rows.push_back(read(stmt));
    } else {
      auto record = read(stmt);
      if (!record) return record.take_error();
      rows.push_back(std::move(*record));
    }
  }
}

}  // namespace lark::db
