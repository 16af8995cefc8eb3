/*
 * Keeps the interface's preferences as one JSON object in a file in the data directory, mapping
 * each key to any JSON value. Reads treat a missing, unreadable or non-object file as an empty
 * object. Writes take a lock file, re-read the file, change one key and replace the file
 * atomically, so two setters using the lock keep each other's keys. A null value deletes the key.
 */
#include "app/ui_prefs.h"

#include <system_error>

#include "base/posix_file.h"

namespace lark {
namespace {

namespace fs = std::filesystem;

// Preferences are small; a larger value is a mistake of the caller, not something to keep.
constexpr std::size_t kMaxValueBytes = 16 * 1024;

// Any read failure, or a document that is not an object, yields {}, so a damaged file behaves as
// empty and the next write replaces it.
json read_all(const fs::path& file) {
  auto text = read_regular_file(file);
  if (!text) return json::object();
  json doc = parse_json(*text);
  return doc.is_object() ? doc : json::object();
}

Status check_key(std::string_view key) {
  if (is_ui_pref_key(key)) return {};
  return fail("ui_pref: invalid key \"" + std::string(key) + "\": use 1 to 64 of a-z, 0-9, '.', '_' and '-'");
}

}  // namespace

// Accepts 1 to 64 bytes from a-z, 0-9, '.', '_' and '-'. For example, "Theme.dark" fails on its
// capital letter.
bool is_ui_pref_key(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<json> read_ui_pref(const fs::path& dir, std::string_view key) {
  if (auto ok = check_key(key); !ok) return ok.take_error();
  json prefs = read_all(dir / kUiPrefsFileName);
  auto it = prefs.find(std::string(key));
  // A missing key reads as null. Writes never store null, because null erases the key.
  return it == prefs.end() ? json(nullptr) : *it;
}

Status write_ui_pref(const fs::path& dir, std::string_view key, const json& value) {
  if (auto ok = check_key(key); !ok) return ok;
  // The limit is measured on the value's serialized text, not on the whole file.
  if (to_text(value).size() > kMaxValueBytes) {
    return fail("ui_pref: the value of \"" + std::string(key) + "\" is larger than 16 KiB");
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("create_dir_all: " + ec.message());
  const fs::path file = dir / kUiPrefsFileName;
  // The lock is held until return, so the read, change and write below form one step among writers
  // that take this lock.
  auto lock = FileLock::acquire(file.string() + ".lock");
  if (!lock) return fail("write ui prefs: " + lock.error());
  json prefs = read_all(file);
  if (value.is_null()) {
    // Deleting an absent key returns at once without rewriting the file.
    if (!prefs.contains(std::string(key))) return {};
    prefs.erase(std::string(key));
  } else {
    prefs[std::string(key)] = value;
  }
  if (auto s = write_file_atomically(file, to_text(prefs)); !s) return fail("write ui prefs: " + s.error());
  return {};
}

Result<json> cmd_ui_pref_get(const Args& args, CommandContext& ctx) {
  auto dir = ctx.paths.data_dir();
  if (!dir) return fail("app_data_dir: " + dir.error());
  return read_ui_pref(*dir, args.str("key"));
}

Result<json> cmd_ui_pref_set(const Args& args, CommandContext& ctx) {
  auto dir = ctx.paths.data_dir();
  if (!dir) return fail("app_data_dir: " + dir.error());
  if (auto s = write_ui_pref(*dir, args.str("key"), args.any("value")); !s) return s.take_error();
  // A successful set answers null.
  return json(nullptr);
}

}  // namespace lark
