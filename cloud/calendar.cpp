/*
 * Converts Unix seconds into China Standard Time day and month strings, and into UTC RFC 3339
 * text.
 */
#include "cloud/calendar.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/clock.h"

namespace lark::cloud {
namespace {

std::tm china_tm(std::int64_t unix_seconds) {
  // Shifting by eight hours and breaking the result down as UTC gives China wall time, so 16:00Z
  // becomes 00:00 of the next day.
  std::time_t t = static_cast<std::time_t>(unix_seconds + 8 * 3600);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string china_day(std::int64_t unix_seconds) {
  std::tm tm = china_tm(unix_seconds);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string china_month(std::int64_t unix_seconds) { return china_day(unix_seconds).substr(0, 7); }

std::string rfc3339(std::int64_t unix_seconds) {
  return format_rfc3339(std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds)));
}

}  // namespace lark::cloud
