/*
 * Tests the RFC 3339 text of system-clock times and the shape of new version-4 UUIDs. Whole
 * seconds get no fraction, and any other time pads its fraction to three, six or nine digits. The
 * second test checks that this text still sorts in time order.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/uuid.h"

namespace lark {
namespace {

TEST(Clock, FractionDigitsAreThreeSixOrNineOrNone) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{year{2025} / 3 / 1} + hours{8} + minutes{15} + seconds{30};
  const struct {
    nanoseconds frac;
    const char* text;
  } rows[] = {
      {nanoseconds{0}, "2025-03-01T08:15:30+00:00"},
      {milliseconds{120}, "2025-03-01T08:15:30.120+00:00"},
      {microseconds{123456}, "2025-03-01T08:15:30.123456+00:00"},
      {microseconds{1}, "2025-03-01T08:15:30.000001+00:00"},
      {nanoseconds{123456789}, "2025-03-01T08:15:30.123456789+00:00"},
      {nanoseconds{5}, "2025-03-01T08:15:30.000000005+00:00"},
  };
  // For example, 120 ms prints as .120, while 1 µs needs six digits, .000001, because three digits
  // would drop it.
  for (const auto& row : rows) {
    EXPECT_EQ(format_rfc3339(time_point_cast<system_clock::duration>(base + row.frac)), row.text);
  }
}

TEST(Clock, TextOrderIsTimeOrderAcrossFractionWidths) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{year{2025} / 3 / 1};
  const std::string whole = format_rfc3339(base);
  const std::string later = format_rfc3339(base + milliseconds{1});
  const std::string next_second = format_rfc3339(base + seconds{1});
  EXPECT_LT(whole, later);  // "…00+00:00" < "…00.001+00:00"
  EXPECT_LT(later, next_second);
}

TEST(Uuid, IsLowerCaseVersionFour) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // The regex fixes the version digit 4 and a variant digit of 8, 9, a or b. Comparing two values
  // catches a generator that repeats itself.
  const std::string a = new_uuid_v4(), b = new_uuid_v4();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace lark
