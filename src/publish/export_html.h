// Exporting an article as one standalone HTML file into the user's download folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lark::publish {

// A complete UTF-8 HTML document around the article's markup, titled with `title`.
std::string standalone_html(std::string_view title, std::string_view body);

// A file name (without extension) made from the title: characters that file systems or shells
// refuse dropped, at most 60 characters, "未命名文章" when nothing is left.
std::string export_file_stem(std::string_view title);

// `body` with every image that is a file on this machine written into it as a "data:" URI, so that
// the exported file shows its images wherever it is opened. Images that cannot be read, and
// addresses on the web, stay as they are.
std::string embed_local_images(std::string_view body);

// Writes the document (local images embedded) into `downloads` as "<stem>.html", or "<stem> (2).html" and so on when the
// name is taken (an existing file is never overwritten). Fails with a Chinese sentence; an empty
// `downloads` means the system names no download folder.
Result<std::filesystem::path> export_article(const std::filesystem::path& downloads, std::string_view title,
                                             std::string_view body);

}  // namespace lark::publish
