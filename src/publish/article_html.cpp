/*
 * Scans article HTML without building a tree. find_images and html_text each walk it from the
 * start, skipping comments, reading a '<' followed by a letter (or by '/' and a letter) as a tag
 * through read_tag, and jumping over script and style contents. find_images records byte ranges of
 * img src values that replace_image_sources later overwrites, so both must see the same HTML.
 * Attribute values and text both go through decode_references.
 */
#include "publish/article_html.h"

#include <cstdint>

namespace lark::publish {
namespace {

// ASCII white space only; the no-break space is handled separately in html_text.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
  // Returns false when at is past the end or the prefix is longer than what remains; the prefix is
  // compared as given, so it must be lower case.
  if (at > text.size() || text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[at + i]) != prefix[i]) return false;
  return true;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  // NUL, values above U+10FFFF and surrogates become U+FFFD, so "&#0;" or "&#xD800;" never yield
  // invalid UTF-8.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the character references that article markup uses: the named few and every numeric one.
std::string decode_references(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    auto semi = text.find(';', i + 1);
    // A '&' with no ';' within 12 bytes is copied as is and scanning resumes at the next byte, so
    // "a & b" stays unchanged.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += '&';
      continue;
    }
    std::string_view name = text.substr(i + 1, semi - i - 1);
    bool done = false;
    if (!name.empty() && name[0] == '#') {
      const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      bool valid = !digits.empty();
      for (char c : digits) {
        int d = (c >= '0' && c <= '9') ? c - '0'
                : hex && lower(c) >= 'a' && lower(c) <= 'f' ? lower(c) - 'a' + 10
                                                             : -1;
        // The bound is checked before each digit, so cp stays below 2^32; "&#1114112;" is
        // 0x110000, passes the loop and becomes U+FFFD in append_utf8.
        if (d < 0 || cp > 0x10FFFF) {
          valid = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      }
      if (valid) {
        append_utf8(out, cp);
        done = true;
      }
    } else {
      // Unknown names such as "&copy;" fall through: the '&' is written and the rest is copied on
      // later iterations.
      for (auto [n, v] : kNamed)
        if (name == n) {
          out += v;
          done = true;
        }
    }
    if (done) i = semi;
    else out += '&';
  }
  return out;
}

// The end of the comment that starts at `at` ("<!--"), just after its "-->" (or the end of text).
std::size_t comment_end(std::string_view html, std::size_t at) {
  // Searching from at + 4 keeps "<!-->" from closing on its own dashes; an unclosed comment runs
  // to the end.
  auto close = html.find("-->", at + 4);
  return close == std::string_view::npos ? html.size() : close + 3;
}

struct Attribute {
  std::string name;  // lower case
  std::size_t value_begin = 0, value_end = 0;  // the value as written, quotes included; empty when none
  std::string value;  // decoded
};

struct Tag {
  std::string name;  // lower case; "/p" for an end tag
  std::vector<Attribute> attributes;
  std::size_t end = 0;  // just after ">"
};

// Reads the tag that starts at `at` ("<" followed by a letter or "/").
Tag read_tag(std::string_view html, std::size_t at) {
  Tag tag;
  std::size_t i = at + 1;
  if (i < html.size() && html[i] == '/') {
    tag.name += '/';
    ++i;
  }
  while (i < html.size() && !is_space(html[i]) && html[i] != '>' && html[i] != '/') tag.name += lower(html[i++]);
  while (i < html.size() && html[i] != '>') {
    if (is_space(html[i]) || html[i] == '/') {
      ++i;
      continue;
    }
    Attribute a;
    while (i < html.size() && !is_space(html[i]) && html[i] != '>' && html[i] != '=' &&
           !(html[i] == '/' && !a.name.empty()))
      a.name += lower(html[i++]);
    std::size_t j = i;
    while (j < html.size() && is_space(html[j])) ++j;
    if (j < html.size() && html[j] == '=') {
      ++j;
      while (j < html.size() && is_space(html[j])) ++j;
      a.value_begin = j;
      if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
        const char quote = html[j];
        auto close = html.find(quote, j + 1);
        // An unclosed quote makes the value run to the end of the HTML, and the tag ends there
        // too.
        if (close == std::string_view::npos) close = html.size() - 1;
        a.value = decode_references(html.substr(j + 1, close - j - 1));
        j = close + 1;
      } else {
        std::size_t k = j;
        while (k < html.size() && !is_space(html[k]) && html[k] != '>') ++k;
        a.value = decode_references(html.substr(j, k - j));
        j = k;
      }
      // The range includes any quotes, so replace_image_sources overwrites them along with the
      // value and writes its own double quotes.
      a.value_end = j;
      i = j;
    }
    if (!a.name.empty()) tag.attributes.push_back(std::move(a));
  }
  // A tag without '>' runs to the end of the HTML.
  tag.end = i < html.size() ? i + 1 : html.size();
  return tag;
}

bool opens_tag(std::string_view html, std::size_t i) {
  // "a < b", "<3" and a "</" at the very end are text, not tags.
  if (html[i] != '<' || i + 1 >= html.size()) return false;
  char c = lower(html[i + 1]);
  if (c == '/' && i + 2 < html.size()) c = lower(html[i + 2]);
  return c >= 'a' && c <= 'z';
}

// "<!DOCTYPE …>", "<![CDATA[…]]>" or "<?xml …?>": markup that is neither text nor an element.
bool is_declaration(std::string_view html, std::size_t i) {
  return html[i] == '<' && i + 1 < html.size() && (html[i + 1] == '!' || html[i + 1] == '?');
}

// Where the raw text of <script> or <style> that began before `from` ends: at its end tag.
std::size_t raw_text_end(std::string_view html, std::size_t from, std::string_view name) {
  // Takes the first "</" followed by the name in any letter case; the caller resumes there and
  // reads the end tag as an ordinary tag. Without one the raw text runs to the end.
  for (std::size_t i = html.find("</", from); i != std::string_view::npos; i = html.find("</", i + 2))
    if (starts_with_nocase(html, i + 2, name)) return i;
  return html.size();
}

bool is_block(std::string_view name) {
  // End tags count too, so both <p> and </p> add a blank.
  if (!name.empty() && name[0] == '/') name.remove_prefix(1);
  static constexpr std::string_view kBlocks[] = {"p",  "div", "br", "li", "ul", "ol", "h1", "h2", "h3", "h4",
                                                 "h5", "h6",  "blockquote", "pre", "section", "hr", "tr",
                                                 "td", "th", "table", "figure", "figcaption"};
  for (auto b : kBlocks)
    if (name == b) return true;
  return false;
}

}  // namespace

std::vector<ImageRef> find_images(std::string_view html) {
  std::vector<ImageRef> refs;
  for (std::size_t i = 0; i < html.size();) {
    if (html.compare(i, 4, "<!--") == 0) {
      i = comment_end(html, i);
      continue;
    }
    if (!opens_tag(html, i)) {
      ++i;
      continue;
    }
    Tag tag = read_tag(html, i);
    if (tag.name == "img") {
      for (auto& a : tag.attributes)
        if (a.name == "src" && a.value_end > a.value_begin) {
          refs.push_back({a.value_begin, a.value_end, std::move(a.value)});
          break;
        }
    } else if (tag.name == "script" || tag.name == "style") {
      i = raw_text_end(html, tag.end, tag.name);
      continue;
    }
    i = tag.end;
  }
  return refs;
}

std::string replace_image_sources(std::string_view html, const std::vector<ImageRef>& refs,
                                  const std::vector<std::string>& sources) {
  std::string out;
  out.reserve(html.size());
  std::size_t at = 0;
  // Pairs refs and sources by position, stopping at the shorter list; the copying between them
  // needs refs ascending and non-overlapping, as find_images returns them.
  for (std::size_t k = 0; k < refs.size() && k < sources.size(); ++k) {
    out.append(html.substr(at, refs[k].begin - at));
    out += '"';
    out += escape_html(sources[k]);
    out += '"';
    at = refs[k].end;
  }
  out.append(html.substr(at));
  return out;
}

std::string html_text(std::string_view html) {
  std::string raw;
  raw.reserve(html.size());
  for (std::size_t i = 0; i < html.size();) {
    if (html.compare(i, 4, "<!--") == 0) {
      i = comment_end(html, i);
      continue;
    }
    if (is_declaration(html, i)) {
      auto close = html.find('>', i);
      i = close == std::string_view::npos ? html.size() : close + 1;
      continue;
    }
    if (!opens_tag(html, i)) {
      // A '<' that opens no tag starts the next text run, as in "1 < 2".
      std::size_t next = html.find('<', i + 1);
      if (next == std::string_view::npos) next = html.size();
      raw.append(decode_references(html.substr(i, next - i)));
      i = next;
      continue;
    }
    Tag tag = read_tag(html, i);
    if (tag.name == "script" || tag.name == "style") {
      i = raw_text_end(html, tag.end, tag.name);
      continue;
    }
    // The blank keeps "<p>a</p><p>b</p>" as "a b", not "ab".
    if (is_block(tag.name)) raw += ' ';
    i = tag.end;
  }
  // Collapse white space, the no-break space included.
  std::string out;
  out.reserve(raw.size());
  bool blank = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // The no-break space is two bytes in UTF-8; both are consumed and count as one white space.
    const bool nbsp = raw.compare(i, 2, "\xC2\xA0") == 0;
    if (is_space(raw[i]) || nbsp) {
      blank = true;
      if (nbsp) ++i;
      continue;
    }
    // A blank is written only between two kept characters, so none appears at either end.
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += raw[i];
  }
  return out;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // The single quote is left as is; replace_image_sources writes its values in double quotes.
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool is_wechat_image(std::string_view src) {
  // Only these four exact scheme-and-host prefixes match; another host or another letter case does
  // not.
  for (std::string_view prefix : {"http://mmbiz.qpic.cn/", "https://mmbiz.qpic.cn/", "http://mmbiz.qlogo.cn/",
                                  "https://mmbiz.qlogo.cn/"})
    if (src.substr(0, prefix.size()) == prefix) return true;
  return false;
}

}  // namespace lark::publish
