/*
 * Turns result rows into the store's JSON records in two ways. Drafts are read leniently:
 * DraftColumns maps each member to a column index by name, and row_to_draft walks kDraft, putting
 * each member's default in place of a missing, NULL or mistyped value. Revisions, comments and
 * channels are read strictly by fixed column positions through strict_record, which fails on the
 * first value of another storage class. Both builders walk tables sorted by member name, so
 * emplace_hint at the end places each member with a correct hint.
 */
#include "store/records.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lark::db {
namespace {

// Text gives text_default for a missing value, NullableText gives JSON null, and Integer gives
// int_default.
enum class Kind { Text, NullableText, Integer };

struct DraftMember {
  const char* name;
  const char* column;
  Kind kind;
  // Read only for Text members; NullableText and Integer entries hold nullptr.
  const char* text_default;
  // Read only for Integer members: 1 for version and 0 for wordCount.
  std::int64_t int_default;
};

// In ascending order of the member names, so that each one is appended at the end of the object.
constexpr std::array<DraftMember, kDraftMembers> kDraft{{
    {"content", "content", Kind::Text, "", 0},
    {"createdAt", "created_at", Kind::Text, "", 0},
    {"domainCode", "domain_code", Kind::NullableText, nullptr, 0},
    {"id", "id", Kind::Text, "", 0},
    {"importSource", "import_source", Kind::NullableText, nullptr, 0},
    {"importType", "import_type", Kind::NullableText, nullptr, 0},
    {"originalContent", "original_content", Kind::NullableText, nullptr, 0},
    {"rejectReason", "reject_reason", Kind::Text, "", 0},
    {"reviewNote", "review_note", Kind::Text, "", 0},
    {"spotId", "spot_id", Kind::NullableText, nullptr, 0},
    {"status", "status", Kind::Text, "draft", 0},
    {"template", "template", Kind::Text, "business-depth", 0},
    {"title", "title", Kind::Text, "", 0},
    {"updatedAt", "updated_at", Kind::Text, "", 0},
    {"version", "version", Kind::Integer, nullptr, 1},
    {"wordCount", "word_count", Kind::Integer, nullptr, 0},
}};

// A column of -1 is treated as NULL, so the default applies. An Integer member holding text such
// as '5' gets its default and is not parsed; a text member holding 42 becomes "42"; a real or a
// blob gives the default.
json draft_member(const Statement& row, int column, const DraftMember& m) {
  const ColumnType type = column < 0 ? ColumnType::Null : row.column_type(column);
  if (m.kind == Kind::Integer) {
    return type == ColumnType::Integer ? json(row.column_int64(column)) : json(m.int_default);
  }
  if (type == ColumnType::Text) return json(std::string(row.column_text(column)));
  if (type == ColumnType::Integer) return json(std::to_string(row.column_int64(column)));
  return m.kind == Kind::NullableText ? json() : json(m.text_default);
}

// The type name comes from column_type_name and the column name from the row, so the message names
// the offending column.
std::string type_error(const Statement& row, int i, ColumnType found) {
  return "Invalid column type " + std::string(column_type_name(found)) + " at index: " + std::to_string(i) +
         ", name: " + std::string(row.column_name(i));
}

Result<json> strict_text(const Statement& row, int i) {
  const ColumnType t = row.column_type(i);
  if (t != ColumnType::Text) return fail(type_error(row, i, t));
  return json(std::string(row.column_text(i)));
}

Result<json> strict_integer(const Statement& row, int i) {
  const ColumnType t = row.column_type(i);
  if (t != ColumnType::Integer) return fail(type_error(row, i, t));
  return json(row.column_int64(i));
}

// Any non-zero integer is true: 2 gives true and 0 gives false.
Result<json> strict_boolean(const Statement& row, int i) {
  const ColumnType t = row.column_type(i);
  if (t != ColumnType::Integer) return fail(type_error(row, i, t));
  return json(row.column_int64(i) != 0);
}

using Reader = Result<json> (*)(const Statement&, int);

// column is a fixed result position, so the SELECT that feeds a record must list its columns in
// that order.
struct StrictMember {
  const char* name;
  int column;
  Reader read;
};

// Builds an object from `members`, which are listed in ascending order of their names.
template <size_t N>
Result<json> strict_record(const Statement& row, const std::array<StrictMember, N>& members) {
  // emplace_hint at end() is a correct hint only because each members table is in ascending name
  // order.
  json out(json::value_t::object);
  auto& obj = out.get_ref<json::object_t&>();
  for (const StrictMember& m : members) {
    auto v = m.read(row, m.column);
    // The first failing member ends the record; the partly built object is dropped and its error
    // returned.
    if (!v) return v;
    obj.emplace_hint(obj.end(), m.name, std::move(*v));
  }
  return out;
}

}  // namespace

// Every slot starts at -1, so a Draft member with no matching column reads as missing. When two
// result columns share a name, the first one wins because a slot is set only while it is still
// negative.
DraftColumns::DraftColumns(const Statement& stmt) {
  index_.fill(-1);
  const int n = stmt.column_count();
  for (int i = 0; i < n; ++i) {
    const std::string_view name = stmt.column_name(i);
    for (size_t m = 0; m < kDraft.size(); ++m) {
      if (name == kDraft[m].column && index_[m] < 0) index_[m] = i;
    }
  }
}

json row_to_draft(const Statement& row, const DraftColumns& columns) {
  json out(json::value_t::object);
  auto& obj = out.get_ref<json::object_t&>();
  for (int m = 0; m < kDraftMembers; ++m) {
    const DraftMember& member = kDraft[static_cast<size_t>(m)];
    // columns[m] pairs with kDraft[m] because DraftColumns filled its slots in the same order.
    obj.emplace_hint(obj.end(), member.name, draft_member(row, columns[m], member));
  }
  return out;
}

Result<json> row_to_revision(const Statement& row) {
  // The positions follow the SELECT in revisions(): version 0, content_snapshot 1, change_summary
  // 2, word_count 3, created_at 4.
  static constexpr std::array<StrictMember, 5> kRevision{{
      {"content", 1, strict_text},
      {"createdAt", 4, strict_text},
      {"summary", 2, strict_text},
      {"version", 0, strict_integer},
      {"wordCount", 3, strict_integer},
  }};
  return strict_record(row, kRevision);
}

Result<json> row_to_comment(const Statement& row) {
  // The positions follow the comment column list: id 0 through created_at 8, with resolved 7 read
  // as a boolean.
  static constexpr std::array<StrictMember, 9> kComment{{
      {"authorName", 1, strict_text},
      {"authorRole", 2, strict_text},
      {"content", 5, strict_text},
      {"createdAt", 8, strict_text},
      {"id", 0, strict_text},
      {"kind", 6, strict_text},
      {"quote", 4, strict_text},
      {"resolved", 7, strict_boolean},
      {"section", 3, strict_integer},
  }};
  return strict_record(row, kComment);
}

Result<json> row_to_channel(const Statement& row) {
  // isDefault reads is_default at position 3 as a boolean, so any non-zero integer counts as true.
  static constexpr std::array<StrictMember, 4> kChannel{{
      {"appId", 2, strict_text},
      {"id", 0, strict_text},
      {"isDefault", 3, strict_boolean},
      {"name", 1, strict_text},
  }};
  return strict_record(row, kChannel);
}

}  // namespace lark::db
