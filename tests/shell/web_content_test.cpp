// The embedded interface as both front doors serve it: which file a path gets, the Brotli layer and
// the content-security policy.
#include "shell/web_content.h"

#include "cloudlink/cloud_relay.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

namespace lark {
namespace {

// Fetches /index.html through serve_web_path. If that fails, the expectation failure is recorded
// and an empty string is returned, so callers keep running but every substring or equality check
// against the page then fails.
std::string start_page() {
  auto page = serve_web_path("/index.html");
  EXPECT_TRUE(page.ok()) << page.error();
  return page.ok() ? page->body : std::string();
}

TEST(WebContent, StartPageDeclaresWhatTheInterfaceNeeds) {
  const std::string page = start_page();
  // Each fragment is matched as a plain substring, so the page may carry other attributes around
  // them; streaming the fragment names which one is absent.
  for (const char* part : {"<html lang=\"zh-CN\">", "<meta charset=\"UTF-8\"",
                           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\"",
                           "<title>云雀 Studio</title>", "<div id=\"root\">"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
}

TEST(WebContent, EveryOtherPathGetsTheStartPage) {
  const std::string page = start_page();
  // None of these paths match an embedded file exactly: the bare root, a deep client route, a
  // folder and a missing file under /assets/, a near-miss extension, the empty path and a
  // different letter case. The test requires all of them to fall back to the start page as
  // text/html.
  for (const char* path : {"/", "/drafts/42", "/assets/", "/assets/missing.js", "/index.htm", "", "/INDEX.HTML"}) {
    auto served = serve_web_path(path);
    ASSERT_TRUE(served.ok()) << path;
    EXPECT_EQ(served->content_type, "text/html") << path;
    EXPECT_EQ(served->body, page) << path;
  }
}

TEST(WebContent, EveryEmbeddedFileIsServedDecompressedUnderItsOwnPath) {
  for (const WebAsset& asset : embedded_web_assets()) {
    auto served = serve_web_path(asset.path);
    ASSERT_TRUE(served.ok()) << asset.path << ": " << served.error();
    EXPECT_EQ(served->content_type, asset.content_type);
    EXPECT_FALSE(served->body.empty()) << asset.path;
    // A compressed asset is stored as Brotli bytes, so its served body must differ from the stored
    // bytes; this proves the layer was removed. Uncompressed assets are only checked for a
    // non-empty body and their declared type.
    if (asset.brotli) {
      EXPECT_NE(served->body, asset.bytes) << asset.path;
    }
  }
}

#ifdef LARK_UI_EMBEDDED
// The built interface: the start page, one style sheet, the main script and the script loaded on
// demand, the last three under /assets/ with a content hash in their names.
TEST(WebContent, BuiltInterfaceIsFourCompressedFilesReferencedByTheStartPage) {
  const std::string page = start_page();
  int styles = 0, scripts = 0;
  for (const WebAsset& asset : embedded_web_assets()) {
    EXPECT_TRUE(asset.brotli) << asset.path;
    // The start page is exempt from the /assets/ prefix and hash checks, but the check above still
    // requires it to be compressed.
    if (asset.path == "/index.html") continue;
    ASSERT_TRUE(asset.path.starts_with("/assets/")) << asset.path;
    // A hyphen anywhere in the path is the only sign of a content hash that is checked.
    EXPECT_NE(asset.path.find('-'), std::string_view::npos) << "no content hash in " << asset.path;
    if (asset.path.ends_with(".css")) ++styles;
    if (asset.path.ends_with(".js")) ++scripts;
  }
  // With four assets, the start page, one .css and two .js files account for all of them, so
  // nothing else may be embedded.
  EXPECT_EQ(embedded_web_assets().size(), 4u);
  EXPECT_EQ(styles, 1);
  EXPECT_EQ(scripts, 2);
  EXPECT_NE(page.find("<script type=\"module\""), std::string::npos);
  EXPECT_NE(page.find("rel=\"stylesheet\""), std::string::npos);
}
#endif

// Builds Brotli input independently of the embedded assets. The output buffer is sized to the
// encoder's worst case, and size goes in as the capacity and comes back as the bytes written,
// which the resize then keeps. Quality is 5 in text mode.
std::string brotli_compress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(Brotli, RoundTripsAndRejectsDamagedStreams) {
  std::string text;
  // More than one 64 KiB output buffer of the decoder.
  for (int i = 0; i < 3000; ++i) text += "云雀 Studio，写作与发布。🐦 " + std::to_string(i) + "\n";
  // Each line is about 40 to 44 UTF-8 bytes (three-byte CJK characters, a four-byte emoji, digits
  // and a newline), so 3000 lines come to roughly 125 KB, spanning at least two decoder buffers.
  const std::string compressed = brotli_compress(text);
  auto back = brotli_decompress(compressed);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, text);
  // A compressed empty string is still a valid stream and yields an empty result, unlike zero
  // input bytes, which are rejected below.
  EXPECT_EQ(*brotli_decompress(brotli_compress("")), "");

  // A stream cut in half, a complete stream followed by one extra byte, and a garbage header must
  // all fail. The stream has to end exactly where the input ends.
  EXPECT_FALSE(brotli_decompress(std::string_view(compressed).substr(0, compressed.size() / 2)).ok());
  EXPECT_FALSE(brotli_decompress(compressed + "x").ok());
  EXPECT_FALSE(brotli_decompress("\xff\xff\xff\xff").ok());
  EXPECT_FALSE(brotli_decompress("").ok());
}

// Compared by exact equality, so directive order and spacing are fixed. The build's cloud base is
// spliced in between the fixed cloud host and the WeChat API host, and loopback is allowed on any
// port over http and ws.
TEST(ContentSecurityPolicy, AllowsOnlyItsOwnScriptsAndTheKnownHosts) {
  // The built-in cloud base is the build's choice; the policy names whichever it is.
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; "
            "connect-src 'self' https://cloud.larkwell.studio " + std::string(default_cloud_base()) +
            " https://api.weixin.qq.com "
            "http://127.0.0.1:* ws://127.0.0.1:*; "
            "style-src 'self' 'unsafe-inline'; script-src 'self'; img-src 'self' data: blob: https:; "
            "font-src 'self' data:");
}

}  // namespace
}  // namespace lark
