#include "text/text_commands.h"

#include "text/clean.h"
#include "text/inspect.h"

namespace lark {
namespace {

// A cleaned text this short (in word-count units) is reported as truncated.
constexpr std::uint64_t kTruncatedBelow = 100;

}  // namespace

Result<json> cmd_import_clean(const Args& args, CommandContext&) {
  CleanResult cleaned = clean(args.str("text"));
  const std::uint64_t words = word_count(cleaned.text);
  // lark::json keeps members in ascending key order: promoHits, removed, text, truncated, wordCount.
  return json{{"promoHits", std::move(cleaned.promo_hits)},
              {"removed", cleaned.removed},
              {"text", std::move(cleaned.text)},
              {"truncated", words < kTruncatedBelow},
              {"wordCount", words}};
}

Result<json> cmd_count_words(const Args& args, CommandContext&) { return json(word_count(args.str("text"))); }

Result<json> cmd_inspect_article(const Args& args, CommandContext&) {
  Report report = inspect(args.str("markdown"));
  json findings = json::array();
  for (Finding& f : report.findings) {
    findings.push_back(json{{"fix", std::move(f.fix)},
                            {"message", std::move(f.message)},
                            {"rule", std::move(f.rule)},
                            {"severity", severity_text(f.severity)}});
  }
  // The report keeps the snake-case key word_count, unlike the cleaner's wordCount.
  return json{{"blocking", report.blocking},
              {"findings", std::move(findings)},
              {"score", report.score},
              {"word_count", report.word_count}};
}

}  // namespace lark
