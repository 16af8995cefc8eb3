// Reading members of the JSON objects that callers hand to the store (creation payload, patch,
// comment payload). A payload that is not an object counts as an empty object, and a member of
// the wrong JSON type counts as missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace lark::db {

std::optional<std::string> string_member(const json& payload, std::string_view key);

// Only a number written without fraction or exponent that fits a signed 64-bit integer: 1e2,
// 3.0 and 2^63 count as missing.
std::optional<std::int64_t> integer_member(const json& payload, std::string_view key);

}  // namespace lark::db
