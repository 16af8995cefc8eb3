/*
 * Maps request paths onto the embedded files and decodes them. A path is looked up among the
 * embedded assets by exact match, with the start page as the fallback. Brotli-packed bodies are
 * inflated in chunks and returned with their content type. The content-security policy is built
 * once from the page's own origin, fixed hosts, the cloud relay's default base, and loopback HTTP
 * and WebSocket ports.
 */
#include "shell/web_content.h"

#include <memory>

#include <brotli/decode.h>

#include "cloudlink/cloud_relay.h"

namespace lark {
namespace {

// Hosts the page may reach besides its own origin. The interface itself reaches the network only
// through the core; these keep a direct connection possible for the cloud (its public host and
// the built-in default base), the official-account platform's API and loopback services.
constexpr const char* kCloudHost = "https://cloud.larkwell.studio";
constexpr const char* kWeixinApiHost = "https://api.weixin.qq.com";

// This is a linear scan, and the first asset with an equal path wins, so a later duplicate is
// never reached.
const WebAsset* find_asset(std::string_view path) {
  for (const WebAsset& asset : embedded_web_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace

Result<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("brotli: out of memory");
  std::string out;
  auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  size_t avail_in = compressed.size();
  // Each round decodes into a 64 KiB stack buffer and appends what was written. A result that
  // needs more output just loops, so a 200 KiB body takes four rounds.
  for (;;) {
    uint8_t buffer[64 * 1024];
    uint8_t* next_out = buffer;
    size_t avail_out = sizeof buffer;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream count as corrupt input rather than being ignored.
      if (avail_in != 0) return fail("brotli: trailing bytes after the stream");
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_ERROR) {
      return fail(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
    // All input is used up at this point while the decoder still expects more, so the stream ended
    // early.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("brotli: truncated stream");
  }
}

const WebAsset* web_asset_for_path(std::string_view path) {
  const WebAsset* asset = find_asset(path);
  // The result is null only when the start page itself is absent.
  return asset != nullptr ? asset : find_asset("/index.html");
}

Result<WebFile> serve_web_path(std::string_view path) {
  const WebAsset* asset = web_asset_for_path(path);
  if (asset == nullptr) return fail("the start page is missing from this build");
  WebFile file{std::string(asset->content_type), {}};
  if (!asset->brotli) {
    file.body = std::string(asset->bytes);
    return file;
  }
  auto body = brotli_decompress(asset->bytes);
  if (!body) return fail(std::string(asset->path) + ": " + body.error());
  file.body = std::move(*body);
  return file;
}

// Built on the first call under C++'s one-time initialisation of function statics, then returned
// by reference.
const std::string& content_security_policy() {
  static const std::string policy = std::string("default-src 'self'; ") +
                                    "connect-src 'self' " + kCloudHost + " " + std::string(default_cloud_base()) + " " +
                                    kWeixinApiHost + " http://127.0.0.1:* ws://127.0.0.1:*; " +
                                    "style-src 'self' 'unsafe-inline'; " +
                                    "script-src 'self'; " +
                                    "img-src 'self' data: blob: https:; " +
                                    "font-src 'self' data:";
  return policy;
}

}  // namespace lark
