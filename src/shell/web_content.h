// The embedded web interface: the files built into the program and how a request path maps onto
// them. Shared by the window (its own URI scheme) and the browser mode (loopback HTTP).
//
// Everything here is immutable after start-up and safe to call from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lark {

// One embedded file. `bytes` is Brotli-compressed when `brotli` is set.
struct WebAsset {
  std::string_view path;          // "/index.html", "/assets/index-1a2b3c.js", …
  std::string_view content_type;  // MIME type without parameters
  std::string_view bytes;
  bool brotli;
};

// The files of this build: the built interface, or a minimal start page when the build has none.
std::span<const WebAsset> embedded_web_assets();

struct WebFile {
  std::string content_type;
  std::string body;
};

// The file for a request path (without query): the embedded file of that exact path, otherwise
// the start page, since the interface keeps its page addresses in the fragment. Fails only when
// an embedded file cannot be decompressed.
Result<WebFile> serve_web_path(std::string_view path);

// The embedded file that serve_web_path answers a request path with, still compressed when it was
// embedded so; null when the build has no start page.
const WebAsset* web_asset_for_path(std::string_view path);

// The content-security policy sent with every served file.
const std::string& content_security_policy();

// Decompresses a Brotli stream; fails with a short reason on corrupt or truncated input.
Result<std::string> brotli_decompress(std::string_view compressed);

}  // namespace lark
