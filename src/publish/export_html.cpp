/*
 * Turns an article into one standalone HTML file in the download folder: export_article creates
 * the folder, names the file with export_file_stem, embeds local images with embed_local_images,
 * wraps the body with standalone_html and tries numbered names until one can be created new.
 */
#include "publish/export_html.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/posix_file.h"
#include "base/utf8.h"
#include "publish/article_checks.h"
#include "publish/article_html.h"
#include "publish/images.h"

namespace lark::publish {

std::string standalone_html(std::string_view title, std::string_view body) {
  std::string out;
  out.reserve(body.size() + 512);
  out += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // Only the title is escaped; the body is inserted as markup.
  out += "<title>" + escape_html(title) + "</title>\n</head>\n";
  out += "<body style=\"margin:0 auto;max-width:677px;padding:20px 16px;background:#ffffff;\">\n";
  out += body;
  out += "\n</body>\n</html>\n";
  return out;
}

std::string export_file_stem(std::string_view title) {
  std::string stem;
  for (std::size_t i = 0; i < title.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(title[i]);
    // Control characters, DEL and the listed characters become blanks rather than vanishing, so
    // words stay apart.
    if (c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
      stem += ' ';
    else
      stem += static_cast<char>(c);
  }
  stem = std::string(trim_unicode_space(stem));
  while (!stem.empty() && stem.front() == '.') stem.erase(0, 1);  // no hidden files
  // The limit counts characters, not bytes; the second trim removes blanks the cut left at the
  // end, and leading dots go only after the first trim, so " .notes" becomes "notes".
  stem = first_chars(stem, 60);
  stem = std::string(trim_unicode_space(stem));
  return stem.empty() ? "未命名文章" : stem;
}

std::string embed_local_images(std::string_view body) {
  constexpr std::size_t kLargestEmbedded = 32u << 20;
  std::vector<ImageRef> refs;
  std::vector<std::string> sources;
  for (auto& ref : find_images(body)) {
    // Web addresses are left alone; a local image that cannot be read or exceeds 32 MB fails
    // load_image and keeps its src.
    if (!is_local_source(ref.src)) continue;
    auto image = load_image(ref.src, kLargestEmbedded);
    if (!image) continue;
    sources.push_back(to_data_uri(*image));
    // refs holds only the images that loaded, in document order, so it lines up with sources.
    refs.push_back(std::move(ref));
  }
  return replace_image_sources(body, refs, sources);
}

Result<std::filesystem::path> export_article(const std::filesystem::path& downloads, std::string_view title,
                                             std::string_view body) {
  if (downloads.empty())
    return fail("找不到下载文件夹，无法导出。请在系统设置中指定下载文件夹（或在主目录下新建 Downloads 文件夹）后重试");
  std::error_code ec;
  std::filesystem::create_directories(downloads, ec);
  if (ec) return fail("无法创建下载文件夹 " + downloads.string() + "：" + ec.message());

  const std::string stem = export_file_stem(title);
  const std::string document = standalone_html(title, embed_local_images(body));
  for (int n = 1; n < 1000; ++n) {
    const std::filesystem::path path =
        downloads / (stem + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + ".html");
    // O_EXCL makes creation fail on an existing name, even one created between attempts; n = 1
    // gives "stem.html", then "stem (2).html" and so on up to 999.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return fail("无法写入 " + path.string() + "：" + os_error_text(errno));
    }
    if (!write_all(fd.get(), document) || fd.close() != 0) {
      // errno is saved before remove, which can change it, and the partly written file is removed
      // so a failed export leaves nothing behind.
      const int err = errno;
      std::filesystem::remove(path, ec);
      return fail("无法写入 " + path.string() + "：" + os_error_text(err));
    }
    return path;
  }
  return fail("下载文件夹里同名文件太多，请先整理后再导出");
}

}  // namespace lark::publish
