// The start page of a build without the web interface (LARK_BUILD_UI=OFF): the program still
// opens and serves a page, which says how to get the real one.
#include "shell/web_content.h"

namespace lark {

std::span<const WebAsset> embedded_web_assets() {
  static constexpr std::string_view kPage =
      "<!doctype html>\n"
      "<html lang=\"zh-CN\">\n"
      "  <head>\n"
      "    <meta charset=\"UTF-8\" />\n"
      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
      "    <title>云雀 Studio</title>\n"
      "  </head>\n"
      "  <body>\n"
      "    <div id=\"root\"><h1>云雀 Studio</h1><p>This build has no web interface "
      "(configure with -DLARK_BUILD_UI=ON).</p></div>\n"
      "  </body>\n"
      "</html>\n";
  static const WebAsset assets[] = {{"/index.html", "text/html", kPage, false}};
  return assets;
}

}  // namespace lark
