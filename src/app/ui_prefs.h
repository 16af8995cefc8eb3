// The interface's own preferences (the theme, for now), kept by the core in "ui-prefs.json" in the
// application data directory. The page's storage cannot hold them everywhere: the browser mode
// serves each start from a new port, so the page's origin, and with it its storage, is new each
// time.
//
// The file is one JSON object of key → any JSON value. Every change rewrites it atomically under
// an exclusive lock on "ui-prefs.json.lock", so changes of different keys from overlapping tasks
// or two processes all survive. A missing or damaged file reads as no preferences: nothing in it is
// worth refusing to start over. The backups leave it out; it is not the author's work.
#pragma once

#include <filesystem>
#include <string_view>

#include "command/command.h"

namespace lark {

inline constexpr const char* kUiPrefsFileName = "ui-prefs.json";

// Keys are 1 to 64 of a-z, 0-9, '.', '_' and '-' ("theme", "editor.width").
bool is_ui_pref_key(std::string_view key);

// The value stored under `key` in the file of `dir`, or null.
Result<json> read_ui_pref(const std::filesystem::path& dir, std::string_view key);
// Stores `value` under `key`; null removes the key.
Status write_ui_pref(const std::filesystem::path& dir, std::string_view key, const json& value);

// `key` (string) → the stored value or null.
Result<json> cmd_ui_pref_get(const Args& args, CommandContext& ctx);
// `key` (string), `value` (any JSON value; null removes it) → null.
Result<json> cmd_ui_pref_set(const Args& args, CommandContext& ctx);

}  // namespace lark
