#include "store/payload.h"

#include <limits>

namespace lark::db {
namespace {

const json* member(const json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> string_member(const json& payload, std::string_view key) {
  const json* v = member(payload, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<std::int64_t> integer_member(const json& payload, std::string_view key) {
  const json* v = member(payload, key);
  // The JSON reader keeps numbers written with a fraction or an exponent as floating point, and
  // numbers below the signed range too; numbers above it arrive unsigned.
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return v->get<std::int64_t>();
}

}  // namespace lark::db
