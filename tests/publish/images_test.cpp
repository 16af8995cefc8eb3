/*
 * Tests image loading for publishing: recognising the format from leading bytes, decoding data
 * URIs, loading from paths, file URLs, data URIs and HTTP with a byte limit, and building a
 * multipart upload body. The failure rows check that every refusal names the image and says why. A
 * loopback HTTP server serves one JPEG route in the success test and no routes in the failure
 * test.
 */
#include "publish/images.h"

#include <gtest/gtest.h>

#include "cloudlink/loopback_server.h"
#include "support/process.h"

namespace lark::publish {
namespace {

// The length is given because the bytes contain NULs. The FormatBySignature rows require these 21
// bytes to be recognised as png, and the loaders must return them unchanged.
const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\r\n--x", 21);
// Also sized explicitly because of embedded NULs. The rows require these 11 bytes to be recognised
// as jpg.
const std::string kJpg("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11);

// Formats other than png and jpg are still named. A signature cut short, SVG text and empty input
// all give the empty string.
TEST(Images, FormatBySignature) {
  struct Row {
    std::string bytes;
    const char* format;
  } rows[] = {
      {kPng, "png"}, {kJpg, "jpg"}, {"GIF89a...", "gif"}, {"BM....", "bmp"}, {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "webp"},
      {"\x89PNG", ""}, {"<svg/>", ""}, {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(sniff_image_format(row.bytes), row.format);
}

// In base64, line breaks are skipped, an empty payload is valid, and the length must be a multiple
// of four with only base64 characters. A data URI without ";base64" is percent-decoded instead.
// Text with no comma, or not starting with data:, is refused.
TEST(Images, DataUris) {
  struct Row {
    const char* uri;
    bool ok;
    std::string bytes;
  } rows[] = {
      {"data:image/png;base64,aGVsbG8=", true, "hello"},
      {"data:image/png;base64,aGVsbG8h", true, "hello!"},
      {"data:image/png;base64,aGVs\nbA==", true, "hell"},
      {"data:;base64,", true, ""},
      {"data:text/plain,%E4%B8%AD%20x", true, "中 x"},
      {"data:image/png;base64,aGVsbG8", false, ""},  // not a multiple of four
      {"data:image/png;base64,a*==", false, ""},
      {"data:image/png;base64", false, ""},
      {"/tmp/a.png", false, ""},
  };
  for (const auto& row : rows) {
    auto bytes = decode_data_uri(row.uri);
    EXPECT_EQ(static_cast<bool>(bytes), row.ok) << row.uri;
    // Bytes are compared only when the row expects success and decoding gave a value, so a wrong
    // success is reported once, by the line above.
    if (bytes && row.ok) {
      EXPECT_EQ(*bytes, row.bytes) << row.uri;
    }
  }
}

TEST(Images, LoadsFromEveryKindOfSource) {
  test::TempDir dir;
  const std::string file = dir.path() + "/封面 图.png";
  test::write_file(file, kPng);
  test::HttpServer server;
  server.routes().Get("/pic.jpg", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kJpg, "image/jpeg");
  });
  ASSERT_TRUE(server.start());

  struct Row {
    std::string src;
    std::string format;
  } rows[] = {
      {file, "png"},
      {"file://" + dir.path() + "/%E5%B0%81%E9%9D%A2%20%E5%9B%BE.png", "png"},
      {"file://localhost" + dir.path() + "/封面 图.png", "png"},
      {"data:image/png;base64,iVBORw0KGgoAAAANSUhEUg0KLS14", "png"},
      {server.base() + "/pic.jpg", "jpg"},
  };
  for (const auto& row : rows) {
    auto image = load_image(row.src, 1000);
    ASSERT_TRUE(image) << row.src << ": " << image.error();
    EXPECT_EQ(image->format, row.format) << row.src;
    // The file name depends only on the detected format, never on the source's own name.
    EXPECT_EQ(image->file_name, "image." + row.format);
    EXPECT_EQ(image->bytes, row.format == "png" ? kPng : kJpg) << row.src;
  }
}

// With a limit of 50 bytes, kPng plus 100 filler bytes is too large. A directory is reported as a
// missing file, and an unused port gives a download failure without an HTTP status.
TEST(Images, RefusalsNameTheImage) {
  test::TempDir dir;
  const std::string big = dir.path() + "/big.png";
  test::write_file(big, kPng + std::string(100, 'x'));
  test::HttpServer server;
  ASSERT_TRUE(server.start());  // no routes: every address is 404

  struct Row {
    std::string src;
    const char* says;
  } rows[] = {
      {dir.path() + "/missing.png", "找不到图片文件"},
      {dir.path(), "找不到图片文件"},  // a folder is not an image
      {big, "图片过大"},
      {server.base() + "/gone.png", "下载失败（HTTP 404）"},
      {"http://127.0.0.1:" + std::to_string(test::unused_port()) + "/x.png", "下载失败"},
      {"images/relative.png", "不支持这种图片地址"},
      {"data:image/png;base64,!!!!", "base64"},
  };
  for (const auto& row : rows) {
    auto image = load_image(row.src, 50);
    ASSERT_FALSE(image) << row.src;
    EXPECT_NE(image.error().find(row.says), std::string::npos) << image.error();
    // Every refusal must begin with "图片 ", so callers can show it as is.
    EXPECT_EQ(image.error().rfind("图片 ", 0), 0u) << image.error();
  }
}

// Checks the exact multipart layout: an opening boundary line, the disposition with field and file
// name, the content type, a blank line, the raw bytes, then the closing boundary followed by "--".
TEST(Images, MultipartCarriesTheFileIntact) {
  Image image{kPng, "png", "image.png"};
  MultipartBody part = multipart_file("media", image);
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(part.content_type.rfind(prefix, 0), 0u);
  const std::string boundary = part.content_type.substr(prefix.size());
  EXPECT_EQ(part.body, "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"media\"; filename=\"image.png\"\r\n"
                           "Content-Type: image/png\r\n\r\n" +
                           kPng + "\r\n--" + boundary + "--\r\n");
  // The boundary never occurs inside the file.
  EXPECT_EQ(part.body.find(boundary, 2 + boundary.size()), part.body.size() - boundary.size() - 4);
  // A jpg file gets image/jpeg as its part type, with the bytes right after the headers.
  EXPECT_NE(multipart_file("media", Image{kJpg, "jpg", "image.jpg"}).body.find("Content-Type: image/jpeg\r\n\r\n" + kJpg),
            std::string::npos);
}

}  // namespace
}  // namespace lark::publish
