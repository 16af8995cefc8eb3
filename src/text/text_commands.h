// The text-tool commands: import_clean, count_words and inspect_article.
//
// Event-loop commands over the pure functions of clean.h and inspect.h; none of them fails for
// any text.
#pragma once

#include "command/command.h"

namespace lark {

// {"promoHits", "removed", "text", "truncated", "wordCount"} for the cleaned `text`.
Result<json> cmd_import_clean(const Args& args, CommandContext& ctx);

// The weighted word count of `text`, as a JSON number.
Result<json> cmd_count_words(const Args& args, CommandContext& ctx);

// The inspector's report on `markdown`: {"blocking", "findings", "score", "word_count"}, each
// finding {"fix", "message", "rule", "severity"}.
Result<json> cmd_inspect_article(const Args& args, CommandContext& ctx);

}  // namespace lark
