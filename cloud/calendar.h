// The service's clock. Quotas are daily and reset at midnight China Standard Time (UTC+8, no
// daylight saving), the users' own day.
#pragma once

#include <cstdint>
#include <string>

namespace lark::cloud {

// Seconds since 1970-01-01T00:00:00Z.
std::int64_t unix_now();
// "YYYY-MM-DD" of the China Standard Time day holding `unix_seconds`.
std::string china_day(std::int64_t unix_seconds);
// "YYYY-MM" of the same.
std::string china_month(std::int64_t unix_seconds);
// RFC 3339 text in UTC (+00:00) of `unix_seconds`.
std::string rfc3339(std::int64_t unix_seconds);

}  // namespace lark::cloud
