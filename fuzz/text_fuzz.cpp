// Feeds arbitrary bytes to the cleaner, the word count and the inspector, and checks what every
// result must satisfy whatever the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/clean.h"
#include "text/inspect.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::uint64_t words = lark::word_count(input);
  check(words <= 2 * size);  // at most 1.6 per three-byte character, or 1 per byte

  const lark::CleanResult cleaned = lark::clean(input);
  check(cleaned.text.size() <= size);
  check(std::is_sorted(cleaned.promo_hits.begin(), cleaned.promo_hits.end()));
  check(std::adjacent_find(cleaned.promo_hits.begin(), cleaned.promo_hits.end()) == cleaned.promo_hits.end());
  check(cleaned.removed <= static_cast<std::uint64_t>(std::count(input.begin(), input.end(), '\n')) + 1);
  for (const auto& hit : cleaned.promo_hits) check(cleaned.text.find(hit) != std::string::npos);
  lark::word_count(cleaned.text);

  const lark::Report report = lark::inspect(input);
  check(report.word_count >= 0 && static_cast<std::uint64_t>(report.word_count) <= size);
  unsigned cost = 0;
  bool blocking = false;
  for (const auto& f : report.findings) {
    cost += lark::severity_weight(f.severity);
    blocking = blocking || f.severity == lark::Severity::Block;
    check(!f.rule.empty() && !f.message.empty() && !f.fix.empty());
  }
  check(report.score == (cost > 100 ? 0 : 100 - cost));
  check(report.blocking == blocking);
  check(report.findings.size() <= 7);
  return 0;
}
