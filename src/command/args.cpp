/*
 * Decodes a command's raw JSON arguments against its declared specs and serves typed lookups on
 * the result. decode_args walks the specs in order and looks each name up with find. It skips
 * absent or null optional arguments, and check rejects a value of the wrong type with a message
 * built from describe and expected. Accepted values are copied into a fresh object that Args
 * wraps. The Args accessors read that object again through find and fall back to nullopt, an empty
 * string, false or null when a name is absent or holds another type.
 */
#include "command/args.h"

namespace lark {
namespace {

// Describes a JSON value the way a typed JSON reader reports what it found.
std::string describe(const json& v) {
  // Scalars quote their value in backticks, e.g. the integer -3 gives "integer `-3`", while arrays
  // and objects give only "sequence" or "map".
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + to_text(v) + "`";
    case json::value_t::string: return "string " + to_text(v);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unknown value";
  }
}

const char* expected(ArgType t) {
  switch (t) {
    case ArgType::String: return "a string";
    case ArgType::Boolean: return "a boolean";
    case ArgType::UnsignedInteger: return "u64";
    case ArgType::Number: return "f64";
    case ArgType::Any: return "any valid JSON value";
  }
  // Reached only when `t` holds a value outside the enumerators.
  return "";
}

// Empty when `v` has the type `t`, else the reason it does not.
std::string check(const json& v, ArgType t) {
  switch (t) {
    case ArgType::String:
      if (v.is_string()) return {};
      break;
    case ArgType::Boolean:
      if (v.is_boolean()) return {};
      break;
    case ArgType::UnsignedInteger:
      if (v.is_number_unsigned()) return {};
      // A value built from a signed integer keeps the signed kind even when it is not negative, so
      // that kind is accepted too when it is >= 0; a negative one gets "invalid value" rather than
      // "invalid type", e.g. "invalid value: integer `-1`, expected u64".
      if (v.is_number_integer()) {
        if (v.get<std::int64_t>() >= 0) return {};
        return "invalid value: " + describe(v) + ", expected u64";
      }
      break;
    case ArgType::Number:
      if (v.is_number()) return {};
      break;
    case ArgType::Any:
      return {};
  }
  return "invalid type: " + describe(v) + ", expected " + expected(t);
}

// The pointer refers into `obj` and stays valid only while `obj` is unchanged; a non-object such
// as an array or null yields null for every name.
const json* find(const json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

Result<Args> decode_args(std::string_view command, std::span<const ArgSpec> specs, const json& raw) {
  json decoded = json::object();
  for (const ArgSpec& spec : specs) {
    const json* v = find(raw, spec.name);
    auto invalid = [&](const std::string& reason) {
      return fail("invalid args `" + std::string(spec.name) + "` for command `" + std::string(command) +
                  "`: " + reason);
    };
    // A null for a required argument is not skipped here: it reaches check and fails unless the
    // type is Any, which keeps the null.
    if (v == nullptr) {
      if (spec.optional) continue;
      // The command name appears twice, e.g. "invalid args `id` for command `open`: command open
      // missing required key id".
      return invalid("command " + std::string(command) + " missing required key " + std::string(spec.name));
    }
    if (v->is_null() && spec.optional) continue;
    if (std::string reason = check(*v, spec.type); !reason.empty()) return invalid(reason);
    // Only declared names are copied, so undeclared keys in `raw` never reach the handler.
    decoded[std::string(spec.name)] = *v;
  }
  return Args(std::move(decoded));
}

// An absent or non-string value also yields an empty string, which cannot be told apart from an
// explicit "".
std::string Args::str(std::string_view name) const { return opt_str(name).value_or(std::string()); }

bool Args::boolean(std::string_view name) const { return opt_boolean(name).value_or(false); }

std::optional<std::string> Args::opt_str(std::string_view name) const {
  const json* v = find(values_, name);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<bool> Args::opt_boolean(std::string_view name) const {
  const json* v = find(values_, name);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

std::optional<std::uint64_t> Args::opt_uint(std::string_view name) const {
  const json* v = find(values_, name);
  // Accepts both integer kinds, like check; a negative or floating value gives nullopt.
  if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

std::optional<double> Args::opt_number(std::string_view name) const {
  const json* v = find(values_, name);
  // Every number kind converts to double, so integers above 2^53 lose precision.
  if (v && v->is_number()) return v->get<double>();
  return std::nullopt;
}

json Args::any(std::string_view name) const {
  const json* v = find(values_, name);
  // Returns a copy; an absent name and an explicit null both give null.
  return v ? *v : json();
}

}  // namespace lark
