// Reading the article's HTML: its images and its visible text.
//
// A small scanner, not a full HTML parser: it knows tags, quoted and unquoted attribute values,
// comments and the raw text of <script> and <style>, which is all the article markup needs.
// Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lark::publish {

// One <img> element's source: where its value (quotes included) stands in the HTML, and the value
// with character references decoded.
struct ImageRef {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string src;
};

// Every <img> with a src attribute, in document order; images inside comments do not count.
std::vector<ImageRef> find_images(std::string_view html);

// `html` with the value of each image in `refs` replaced by the matching entry of `sources`
// (written double-quoted, escaped). `refs` are in document order, as find_images gives them.
std::string replace_image_sources(std::string_view html, const std::vector<ImageRef>& refs,
                                  const std::vector<std::string>& sources);

// The visible text: tags, comments, scripts and styles dropped, character references decoded,
// every run of white space one blank, no blank at either end. Block ends count as white space, so
// paragraphs do not run together.
std::string html_text(std::string_view html);

// The text with & < > " escaped for an attribute value or element content.
std::string escape_html(std::string_view text);

// True when the image is already on WeChat's own image host and needs no upload.
bool is_wechat_image(std::string_view src);

}  // namespace lark::publish
