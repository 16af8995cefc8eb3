// Command arguments: the declared shape of each argument and the decoded argument object.
//
// Decoding checks every declared argument in order and stops at the first that fails, with the
// message "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace lark {

enum class ArgType {
  String,
  Boolean,
  UnsignedInteger,  // unsigned 64-bit
  Number,           // any JSON number
  Any,              // any JSON value, null included
};

struct ArgSpec {
  std::string_view name;
  ArgType type;
  bool optional = false;
};

// The arguments of one call after decoding: every required argument is present with its declared
// type; optional arguments that were missing or null are absent. Accessors for a required
// argument may only be used for names the command declares.
class Args {
 public:
  Args() = default;
  explicit Args(json decoded) : values_(std::move(decoded)) {}

  std::string str(std::string_view name) const;
  bool boolean(std::string_view name) const;
  std::optional<std::string> opt_str(std::string_view name) const;
  std::optional<bool> opt_boolean(std::string_view name) const;
  std::optional<std::uint64_t> opt_uint(std::string_view name) const;
  std::optional<double> opt_number(std::string_view name) const;
  // The value as it came; null when absent.
  json any(std::string_view name) const;

  const json& values() const { return values_; }

 private:
  json values_ = json::object();
};

// Checks `raw` (the call's argument object) against `specs`. A non-object counts as an object
// without members.
Result<Args> decode_args(std::string_view command, std::span<const ArgSpec> specs, const json& raw);

}  // namespace lark
