// The checks an article passes before it is pushed, with WeChat's limits, each failure a Chinese
// sentence that names the limit. The interface shows the same checks while the author edits.
//
// Lengths count Unicode characters (code points), as the platform does. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace lark::publish {

inline constexpr std::size_t kTitleMax = 32;
inline constexpr std::size_t kAuthorMax = 16;
inline constexpr std::size_t kDigestMax = 128;
inline constexpr std::size_t kDigestDefault = 54;        // characters of the text taken when no digest is given
inline constexpr std::size_t kContentChars = 20000;      // the visible text must stay below this
inline constexpr std::size_t kContentBytes = 1 << 20;    // the HTML must stay below this
inline constexpr std::size_t kBodyImageBytes = 1 << 20;  // each body image must stay below this
inline constexpr std::size_t kCoverBytes = 10 << 20;     // the cover (permanent material) at most this

struct ArticleFields {
  std::string title;
  std::string author;
  std::optional<std::string> digest;  // none or blank: the first 54 characters of the text
  std::string content;                // the WeChat-ready HTML
  std::string cover;                  // where the cover image is; empty when none was chosen
};

struct Problem {
  std::string field;  // "title", "author", "digest", "content", "cover", "image"
  std::string message;
};

struct CheckResult {
  std::string digest;  // the digest that will be sent
  std::vector<Problem> problems;
};

// Title, author, digest, content and the presence of a cover.
CheckResult check_article(const ArticleFields& article);

// A loaded image: the cover (`index` 0) or the index-th body image (from 1). Empty when it passes.
std::optional<Problem> check_image(std::size_t index, std::string_view format, std::size_t bytes);

// Code points of UTF-8 text (each invalid byte counts as one).
std::size_t char_count(std::string_view text);

// The first `n` characters of the text.
std::string first_chars(std::string_view text, std::size_t n);

json to_json(const CheckResult& result);

}  // namespace lark::publish
