/*
 * Formats a system-clock instant as UTC RFC 3339 text. It splits the instant into whole seconds
 * and a nanosecond remainder, prints the calendar fields through gmtime_r, then appends the
 * shortest exact fraction and the fixed +00:00 offset.
 */
#include "base/clock.h"

#include <ctime>
#include <cstdio>

namespace lark {

std::string format_rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns_total / 1'000'000'000;
  long long nanos = ns_total % 1'000'000'000;
  // Integer division truncates toward zero, so an instant before the epoch leaves a negative
  // remainder; borrowing one second brings it into 0..999999999, e.g. -1.5 s becomes secs -2,
  // nanos 500000000.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  if (nanos != 0) {
    // 123000000 ns prints ".123", 123456000 prints ".123456", 123456789 prints ".123456789".
    if (nanos % 1'000'000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1'000);
    else
      n = std::snprintf(buf, sizeof buf, ".%09lld", nanos);
    out.append(buf, static_cast<size_t>(n));
  }
  out += "+00:00";
  return out;
}

std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

}  // namespace lark
