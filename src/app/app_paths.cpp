#include "app/app_paths.h"

#include <filesystem>

#include "base/utf8.h"

namespace lark {
namespace {

// Path text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p) { return decode_utf8_lossy(p.string()); }

}  // namespace

Result<json> cmd_app_paths(const Args&, CommandContext& ctx) {
  auto data = ctx.paths.data_dir();
  if (!data) return data.take_error();
  auto cache = ctx.paths.cache_dir();
  if (!cache) return cache.take_error();
  auto logs = ctx.paths.log_dir();
  if (!logs) return logs.take_error();
  const std::filesystem::path downloads = ctx.paths.download_dir();

  for (const auto* dir : {&*data, &*cache, &*logs}) {
    std::error_code ec;  // failures to create are ignored: the report is still useful
    std::filesystem::create_directories(*dir, ec);
  }
  return json{{"cache", path_text(*cache)},
              {"data", path_text(*data)},
              {"downloads", path_text(downloads)},
              {"logs", path_text(*logs)}};
}

}  // namespace lark
