// The images of an article: reading them from where the editor put them, telling their format by
// their first bytes, and the multipart body that carries one to WeChat.
//
// Functions block on file and network I/O; they keep no state and are safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lark::publish {

struct Image {
  std::string bytes;
  std::string format;     // "jpg", "png", "gif", "bmp", "webp", or "" when unknown
  std::string file_name;  // e.g. "image.png": WeChat reads the extension
};

// "jpg", "png", "gif", "bmp", "webp" by the signature at the start of `bytes`; "" otherwise.
std::string sniff_image_format(std::string_view bytes);

// The MIME type of a format ("image/jpeg" for "jpg"); "application/octet-stream" when unknown.
std::string image_mime_type(std::string_view format);

// Reads an image from a "data:" URI (base64 or percent-encoded), a "file://" URL, an absolute
// path, or an http(s) address (downloaded within 30 seconds). Refuses anything larger than
// `max_bytes` before reading it all. Fails with a Chinese sentence naming the problem.
Result<Image> load_image(std::string_view src, std::size_t max_bytes);

// The bytes of a "data:" URI's payload; fails when it is not a well-formed data URI.
Result<std::string> decode_data_uri(std::string_view uri);

// The image as a "data:" URI ("data:image/png;base64,…").
std::string to_data_uri(const Image& image);

// True for the sources that name a file on this machine (absolute paths and "file://" URLs).
bool is_local_source(std::string_view src);

// A multipart/form-data body with one file part.
struct MultipartBody {
  std::string content_type;  // "multipart/form-data; boundary=…"
  std::string body;
};
MultipartBody multipart_file(std::string_view field, const Image& image);

}  // namespace lark::publish
