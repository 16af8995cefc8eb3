/*
 * Checks decode_args against a five-key spec that mixes required and optional keys of every
 * argument type. A table pairs JSON arguments with the exact error expected, or with an empty
 * string when they should decode. A second test checks how null is treated for an optional key and
 * for an Any key.
 */
#include "command/args.h"

#include <gtest/gtest.h>

namespace lark {
namespace {

// The rows show that the keys marked true may be missing or null, while id and payload are
// required.
constexpr ArgSpec kSpecs[] = {
    {"id", ArgType::String},
    {"flag", ArgType::Boolean, true},
    {"count", ArgType::UnsignedInteger, true},
    {"temp", ArgType::Number, true},
    {"payload", ArgType::Any},
};

struct Row {
  const char* args;
  const char* error;  // empty: decodes
};

TEST(DecodeArgs, TableOfCalls) {
  // Keys are checked in spec order: with both id and flag wrong, the id error is the one reported.
  const Row rows[] = {
      // valid
      {R"({"id":"a","payload":null})", ""},
      {R"({"id":"","payload":{"x":1},"flag":null,"count":null,"temp":null})", ""},
      {R"({"id":"稿","payload":[1],"count":0,"temp":3})", ""},
      {R"({"id":"a","payload":1,"extra":"ignored"})", ""},
      // missing and null required
      {R"({})", "invalid args `id` for command `cmd`: command cmd missing required key id"},
      {R"({"id":"a"})", "invalid args `payload` for command `cmd`: command cmd missing required key payload"},
      {R"({"id":null,"payload":1})", "invalid args `id` for command `cmd`: invalid type: null, expected a string"},
      // wrong types, first failing key wins
      {R"({"id":5,"payload":1,"flag":"x"})", "invalid args `id` for command `cmd`: invalid type: integer `5`, expected a string"},
      {R"({"id":"a","payload":1,"flag":"true"})", "invalid args `flag` for command `cmd`: invalid type: string \"true\", expected a boolean"},
      {R"({"id":"a","payload":1,"count":-1})", "invalid args `count` for command `cmd`: invalid value: integer `-1`, expected u64"},
      {R"({"id":"a","payload":1,"count":1.5})", "invalid args `count` for command `cmd`: invalid type: floating point `1.5`, expected u64"},
      {R"({"id":"a","payload":1,"temp":"hot"})", "invalid args `temp` for command `cmd`: invalid type: string \"hot\", expected f64"},
      {R"({"id":["a"],"payload":1})", "invalid args `id` for command `cmd`: invalid type: sequence, expected a string"},
      {R"({"id":{},"payload":1})", "invalid args `id` for command `cmd`: invalid type: map, expected a string"},
      // a non-object counts as an object without members
      {R"([1,2])", "invalid args `id` for command `cmd`: command cmd missing required key id"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    auto r = decode_args("cmd", kSpecs, json::parse(row.args));
    // An empty error string marks a row that must decode.
    if (*row.error == '\0') {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), row.error);
    }
  }
}

// A null optional is left out of the values entirely, whereas an Any key keeps null as its value.
TEST(DecodeArgs, NullOptionalIsAbsentAndAnyKeepsNull) {
  auto r = decode_args("cmd", kSpecs, json::parse(R"({"id":"x","payload":null,"flag":null})"));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->values().contains("flag"));
  EXPECT_FALSE(r->opt_boolean("flag").has_value());
  EXPECT_TRUE(r->values().contains("payload"));
  EXPECT_TRUE(r->any("payload").is_null());
  EXPECT_EQ(r->str("id"), "x");
}

}  // namespace
}  // namespace lark
