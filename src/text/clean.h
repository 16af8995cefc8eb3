// The import cleaner and the weighted word count.
//
// `clean` removes copy-and-paste noise from a pasted article line by line: separator lines,
// short lines with a promotional phrase (follow-us prompts, QR-code captions, reprint notices)
// and surplus blank lines. Long lines that merely mention such a phrase are kept and the phrase
// is reported instead. `word_count` is the system's measure of article length: a CJK character
// weighs 1.6, a run of letters and digits 1, any other non-blank character 0.5.
//
// Both are pure functions: no state, no I/O, no failure; safe on any thread. Any byte string is
// accepted; invalid UTF-8 reads as U+FFFD (see unicode_chars.h) and is copied through unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lark {

struct CleanResult {
  std::string text;                     // the kept lines, trimmed, joined by "\n", trimmed
  std::vector<std::string> promo_hits;  // phrases of kept lines: unique, ascending byte order
  std::uint64_t removed = 0;            // lines dropped for a promotional phrase
};

CleanResult clean(std::string_view input);

// CJK × 1.6 + words + other × 0.5, rounded to the nearest integer, halves away from zero.
std::uint64_t word_count(std::string_view text);

}  // namespace lark
