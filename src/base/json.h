// JSON helpers shared by the core. nlohmann::json keeps object members in ascending key order,
// which is the order every object built by the core is written in.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace lark {

using json = nlohmann::json;

// Serialises compactly as UTF-8 (non-ASCII unescaped); invalid UTF-8 inside strings becomes
// U+FFFD instead of throwing.
std::string to_text(const json& value);


// Values nested deeper than this are refused: copying and destroying a JSON value recurses, so an
// unbounded depth could exhaust the stack.
inline constexpr int kMaxJsonDepth = 512;

// The largest argument text the command line and the browser mode read (an imported article, the
// largest legitimate argument, is far below it), and how it is named in their refusals.
inline constexpr std::size_t kMaxArgumentBytes = std::size_t{64} << 20;
inline constexpr const char* kMaxArgumentText = "64 MiB";

// Parses text; on failure, or when nesting exceeds kMaxJsonDepth, returns the discarded value
// (is_discarded()). Never throws.
json parse_json(std::string_view text);

}  // namespace lark
