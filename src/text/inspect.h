// The article inspector: checks a Markdown article against the house rules of long-form
// official-account writing and scores it.
//
// `inspect` is a pure function: no state, no I/O, no failure; safe on any thread. Any byte
// string is accepted; invalid UTF-8 reads as U+FFFD (see unicode_chars.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lark {

enum class Severity { Info, Warn, Block };

// "info", "warn" or "block".
std::string_view severity_text(Severity severity);
// What a finding of this severity costs the score: 3, 8 or 20.
unsigned severity_weight(Severity severity);

struct Finding {
  std::string rule;  // a fixed rule code such as "title_missing"
  Severity severity = Severity::Info;
  std::string message;
  std::string fix;
};

struct Report {
  std::vector<Finding> findings;  // in rule order
  std::uint8_t score = 100;       // 100 minus the findings' weights, at least 0
  std::int64_t word_count = 0;    // letters and digits of the plain text
  bool blocking = false;          // some finding has severity block
};

Report inspect(std::string_view markdown);

}  // namespace lark
