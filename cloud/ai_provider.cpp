/*
 * Builds the AI provider configuration from an optional JSON file, command-line values and
 * separate secret files, then validates it. Values are layered in order. The file fills the fields
 * first, non-empty options then replace provider, endpoint and model, and the key files replace
 * apiKey and fernetKey. Every file goes through read_whole, which caps it at 64 KiB and accepts
 * regular files and pipes. Error messages name paths and members but not file contents.
 */
#include "cloud/ai_provider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/json.h"
#include "base/utf8.h"

namespace lark::cloud {
namespace {

constexpr std::size_t kMaxKey = 4096;  // keeps the token well inside what the client decrypts

constexpr off_t kMaxFile = 64 * 1024;

Result<std::string> read_whole(const std::string& path, const std::string& what) {
  // O_CLOEXEC keeps the descriptor out of any child process started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot read " + what + " " + path + ": " + std::strerror(errno));
  // Closes the descriptor on every return below, whether it succeeds or fails.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // A pipe serves too, so that a secret can come from a shell's here-string or /dev/fd/N.
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)))
    return fail("cannot read " + what + " " + path + ": not a file");
  // A pipe reports no meaningful size, so the limit is enforced again while reading.
  if (st.st_size > kMaxFile) return fail(what + " " + path + " is larger than 64 KiB");
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read " + what + " " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Fails as soon as more than 65536 bytes have arrived.
    if (text.size() > static_cast<std::size_t>(kMaxFile)) return fail(what + " " + path + " is larger than 64 KiB");
  }
  return text;
}

std::string trimmed(const std::string& s) {
  constexpr const char* kSpace = " \t\r\n\v\f";
  const auto start = s.find_first_not_of(kSpace);
  // Empty text, or text that is all white space, yields an empty string.
  if (start == std::string::npos) return {};
  return s.substr(start, s.find_last_not_of(kSpace) - start + 1);
}

bool has_control(std::string_view s) {
  // Bytes of 0x80 and above are not counted, so UTF-8 text passes.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// A secret from a file of its own: the file's text without white space around it.
Result<std::string> read_secret(const std::string& path, const std::string& what) {
  auto text = read_whole(path, what);
  if (!text) return text.take_error();
  std::string secret = trimmed(*text);
  // A file holding only white space counts as empty.
  if (secret.empty()) return fail(what + " " + path + " is empty");
  return secret;
}

struct Fields {
  std::string provider, endpoint, model, api_key, fernet_key;
};

Status read_config_file(const std::string& path, Fields& out) {
  auto text = read_whole(path, "the AI configuration");
  if (!text) return text.take_error();
  // Parse errors are not passed on: their excerpt of the file could hold a key.
  json doc = parse_json(*text);
  if (doc.is_discarded() || !doc.is_object())
    return fail("the AI configuration " + path + " is not a JSON object");
  const std::pair<const char*, std::string*> members[] = {{"provider", &out.provider},
                                                          {"endpoint", &out.endpoint},
                                                          {"model", &out.model},
                                                          {"apiKey", &out.api_key},
                                                          {"fernetKey", &out.fernet_key}};
  // Members absent from the file leave their field empty for the options to fill; any unknown
  // member fails the whole file.
  for (const auto& [name, value] : doc.items()) {
    std::string* target = nullptr;
    for (const auto& [known, field] : members)
      if (name == known) target = field;
    if (target == nullptr)
      return fail("the AI configuration " + path + " has an unknown member \"" + decode_utf8_lossy(name) +
                  "\" (known: provider, endpoint, model, apiKey, fernetKey)");
    // Non-text values are refused; text values are stored trimmed.
    if (!value.is_string()) return fail("in the AI configuration " + path + ", \"" + name + "\" must be text");
    *target = trimmed(value.get<std::string>());
  }
  return {};
}

Status check_endpoint(const std::string& endpoint) {
  const bool scheme = endpoint.rfind("http://", 0) == 0 || endpoint.rfind("https://", 0) == 0;
  // Only used once the scheme check has passed, when it points just past "//".
  const std::size_t host = endpoint.find("//") + 2;
  if (!scheme || endpoint.size() <= host || endpoint[host] == '/' || endpoint.find(' ') != std::string::npos ||
      has_control(endpoint) || !is_valid_utf8(endpoint))
    return fail("the AI endpoint must be an http:// or https:// URL with a host");
  return {};
}

}  // namespace

Result<std::optional<AiProvider>> load_ai_provider(const AiSettings& settings) {
  Fields f;
  if (!settings.config_file.empty()) {
    if (auto read = read_config_file(settings.config_file, f); !read) return read.take_error();
  }
  // An option overrides the file only when it was given.
  if (!settings.provider.empty()) f.provider = settings.provider;
  if (!settings.endpoint.empty()) f.endpoint = settings.endpoint;
  if (!settings.model.empty()) f.model = settings.model;
  if (!settings.key_file.empty()) {
    auto key = read_secret(settings.key_file, "the AI key file");
    if (!key) return key.take_error();
    f.api_key = *key;
  }
  if (!settings.fernet_key_file.empty()) {
    auto key = read_secret(settings.fernet_key_file, "the Fernet key file");
    if (!key) return key.take_error();
    f.fernet_key = *key;
  }

  AiProvider ai;
  // The Fernet key is parsed even when no provider follows, so a malformed key is reported either
  // way.
  if (!f.fernet_key.empty()) {
    auto key = parse_fernet_key(f.fernet_key);
    if (!key) return fail("the Fernet key " + key.error());
    ai.fernet_key = *key;
  }
  // A Fernet key alone configures nothing, while a provider name alone counts as configured and
  // then fails as incomplete.
  if (f.provider.empty() && f.endpoint.empty() && f.model.empty() && f.api_key.empty())
    return std::optional<AiProvider>();

  std::string missing;
  const std::pair<const std::string*, const char*> required[] = {
      {&f.endpoint, "the endpoint (--ai-endpoint or \"endpoint\")"},
      {&f.model, "the model (--ai-model or \"model\")"},
      {&f.api_key, "the provider key (--ai-key-file or \"apiKey\")"},
      {&f.fernet_key, "the Fernet key (--fernet-key-file or \"fernetKey\")"}};
  for (const auto& [value, name] : required)
    if (value->empty()) missing += (missing.empty() ? "" : ", ") + std::string(name);
  if (!missing.empty()) return fail("the AI configuration is incomplete: missing " + missing);

  if (auto ok = check_endpoint(f.endpoint); !ok) return ok.take_error();
  // These sizes are in bytes, not characters.
  if (f.model.size() > 200 || has_control(f.model) || !is_valid_utf8(f.model))
    return fail("the AI model must be a name of at most 200 bytes without control characters");
  if (f.provider.size() > 64 || has_control(f.provider) || !is_valid_utf8(f.provider))
    return fail("the AI provider must be a name of at most 64 bytes without control characters");
  // The key goes into a request header on the client: printable ASCII only.
  bool key_ok = f.api_key.size() <= kMaxKey;
  // Accepts only bytes 0x21 to 0x7E, so spaces, control bytes and non-ASCII all fail.
  for (unsigned char c : f.api_key) key_ok = key_ok && c > 0x20 && c < 0x7F;
  if (!key_ok) return fail("the provider key must be printable ASCII without spaces, at most 4096 characters");

  // An empty provider keeps the member's default.
  if (!f.provider.empty()) ai.provider = f.provider;
  ai.endpoint = f.endpoint;
  ai.model = f.model;
  ai.api_key = f.api_key;
  return std::optional<AiProvider>(std::move(ai));
}

}  // namespace lark::cloud
