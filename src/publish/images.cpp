#include "publish/images.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "cloudlink/http_client.h"
#include "base/uuid.h"

namespace lark::publish {
namespace {

std::string short_source(std::string_view src) {
  constexpr std::size_t kShown = 60;
  // Data URIs are never shown; other sources are cut at 60 bytes, stepping back over continuation
  // bytes so no character is split.
  if (src.substr(0, 5) == "data:") return "（内嵌图片）";
  if (src.size() <= kShown) return std::string(src);
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(src[cut]) & 0xC0) == 0x80) --cut;
  return std::string(src.substr(0, cut)) + "…";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is copied as is; "%2F" gives '/'.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
  // White space is dropped first; the rest must be a whole number of 4-character groups and fit
  // the int that EVP_DecodeBlock takes.
  if (clean.size() % 4 != 0 || clean.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return fail("base64 数据不完整");
  std::string out(clean.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return fail("base64 数据无效");
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t size = static_cast<std::size_t>(n);
  // Each trailing '=' removes one byte: "QQ==" decodes to 3 bytes and is cut to 1.
  for (std::size_t k = clean.size(); k > 0 && clean[k - 1] == '='; --k) --size;
  out.resize(size);
  return out;
}

std::string file_name_for(std::string_view format) {
  return "image." + std::string(format.empty() ? "bin" : format);
}

std::string megabytes(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

Result<std::string> read_local(const std::string& path, std::size_t max_bytes) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return fail("找不到图片文件 " + path);
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return fail("无法读取图片文件 " + path);
  // Opened at its end, the stream's position is the file's size, which is checked before any byte
  // is read.
  const auto size = static_cast<std::size_t>(in.tellg());
  if (size > max_bytes) return fail("图片过大（" + megabytes(size) + "）");
  std::string bytes(size, '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return fail("无法读取图片文件 " + path);
  return bytes;
}

Result<std::string> download(const std::string& url, std::size_t max_bytes) {
  HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(8);
  options.total_timeout = std::chrono::seconds(30);
  auto client = make_http_client(options);
  if (!client) return client.take_error();
  std::string bytes;
  bool too_large = false;
  HttpOutcome outcome = (*client)->send({"GET", url, {}, std::nullopt},
                                        {nullptr, [&](std::string_view chunk) {
                                           // A chunk that would pass max_bytes is not kept and
                                           // marks the body too large, which fails the download
                                           // whatever the status.
                                           if (bytes.size() + chunk.size() > max_bytes) too_large = true;
                                           else bytes.append(chunk);
                                         }});
  if (too_large) return fail("图片过大（超过 " + megabytes(max_bytes) + "）");
  // No status or a transport error reads as a network failure; any status but 200 fails with its
  // number.
  if (!outcome.status || outcome.error) return fail("下载失败，请检查网络或先把图片保存到本机再插入");
  if (*outcome.status != 200) return fail("下载失败（HTTP " + std::to_string(*outcome.status) + "）");
  return bytes;
}

}  // namespace

std::string sniff_image_format(std::string_view b) {
  // Only the signatures of these five formats are recognised; anything else gives an empty format.
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "jpg";
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return "png";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "gif";
  if (b.size() >= 2 && b.substr(0, 2) == "BM") return "bmp";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
  return "";
}

std::string image_mime_type(std::string_view format) {
  if (format == "jpg") return "image/jpeg";
  if (format.empty()) return "application/octet-stream";
  return "image/" + std::string(format);
}

Result<std::string> decode_data_uri(std::string_view uri) {
  if (uri.substr(0, 5) != "data:") return fail("不是 data: 地址");
  auto comma = uri.find(',');
  if (comma == std::string_view::npos) return fail("data: 地址缺少数据");
  std::string_view meta = uri.substr(5, comma - 5);
  std::string_view payload = uri.substr(comma + 1);
  // Only a ";base64" suffix on the metadata selects base64; the media type is ignored and the
  // payload is percent-decoded either way.
  const bool base64 = meta.size() >= 7 && meta.substr(meta.size() - 7) == ";base64";
  if (base64) return base64_decode(percent_decode(payload));
  return percent_decode(payload);
}

Result<Image> load_image(std::string_view src, std::size_t max_bytes) {
  auto failed = [&](const std::string& why) { return fail("图片 " + short_source(src) + " 无法读取：" + why); };
  Result<std::string> bytes = fail("");
  if (src.substr(0, 5) == "data:") {
    bytes = decode_data_uri(src);
    // A data: URI is decoded in full before its size is compared with the limit.
    if (bytes && bytes->size() > max_bytes) bytes = fail("图片过大（" + megabytes(bytes->size()) + "）");
  } else if (src.substr(0, 7) == "file://") {
    std::string_view rest = src.substr(7);
    if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    bytes = read_local(percent_decode(rest), max_bytes);
  } else if (!src.empty() && src[0] == '/') {
    // A bare absolute path is used as written, without percent decoding.
    bytes = read_local(std::string(src), max_bytes);
  } else if (src.substr(0, 7) == "http://" || src.substr(0, 8) == "https://") {
    bytes = download(std::string(src), max_bytes);
  } else {
    bytes = fail("不支持这种图片地址，请重新插入图片");
  }
  if (!bytes) return failed(bytes.error());
  Image image;
  // The format comes from the bytes, not the extension; an unknown format gives "image.bin".
  image.format = sniff_image_format(*bytes);
  image.file_name = file_name_for(image.format);
  image.bytes = std::move(*bytes);
  return image;
}

std::string to_data_uri(const Image& image) {
  // EVP_EncodeBlock writes 4 characters per 3 bytes plus a NUL, which the resize drops: 4 bytes
  // need 9, leaving 8.
  std::string encoded(4 * ((image.bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(image.bytes.data()),
                                static_cast<int>(image.bytes.size()));
  encoded.resize(static_cast<std::size_t>(std::max(n, 0)));
  return "data:" + image_mime_type(image.format) + ";base64," + encoded;
}

bool is_local_source(std::string_view src) {
  // Matches the two local branches of load_image, so embed_local_images never downloads.
  return src.substr(0, 7) == "file://" || (!src.empty() && src[0] == '/');
}

MultipartBody multipart_file(std::string_view field, const Image& image) {
  std::string boundary;
  // A fresh boundary is drawn until it does not occur in the image bytes, so the body cannot end
  // early.
  do boundary = "----lark" + new_uuid_v4();
  while (image.bytes.find(boundary) != std::string::npos);
  MultipartBody out;
  out.content_type = "multipart/form-data; boundary=" + boundary;
  out.body.reserve(image.bytes.size() + 256);
  out.body += "--" + boundary + "\r\n";
  out.body += "Content-Disposition: form-data; name=\"" + std::string(field) + "\"; filename=\"" + image.file_name +
              "\"\r\n";
  out.body += "Content-Type: " + image_mime_type(image.format) + "\r\n\r\n";
  out.body += image.bytes;
  out.body += "\r\n--" + boundary + "--\r\n";
  return out;
}

}  // namespace lark::publish
