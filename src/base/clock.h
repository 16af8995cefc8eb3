// UTC timestamps as RFC 3339 text with the offset +00:00, e.g. 2025-03-01T08:15:30.123456+00:00.
// The fraction has 3, 6 or 9 digits, as few as represent the value exactly, and is left out when
// zero, so the text order of two timestamps is their time order.
#pragma once

#include <chrono>
#include <string>

namespace lark {

std::string format_rfc3339(std::chrono::system_clock::time_point t);
std::string now_rfc3339();

}  // namespace lark
