// The HTTP client on libcurl: one easy handle per client, so one connection per call.
#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <mutex>
#include <strings.h>

#include "cloudlink/http_client.h"

namespace lark {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// curl_global_init must run once before handles are made from several threads.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return rc;
}

long clamp_ms(std::chrono::milliseconds ms) {
  return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(ms.count(), 1, LONG_MAX));
}

HttpFailure classify(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpFailure::Connect;
    default:
      return HttpFailure::Other;
  }
}

bool has_header(const HttpRequest& request, const char* name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& h) { return strcasecmp(h.first.c_str(), name) == 0; });
}

// State shared with the C callbacks of one transfer.
struct Transfer {
  CURL* handle = nullptr;
  const HttpResponseSink* sink = nullptr;
  std::optional<int> status;
  bool callback_failed = false;

  // The head is complete at its blank line; interim 1xx heads are not the response.
  void head_line(std::string_view line) {
    if (status || (line != "\r\n" && line != "\n")) return;
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) announce(static_cast<int>(code));
  }
  void announce(int code) {
    status = code;
    if (sink->on_head) sink->on_head(code);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    t->head_line(std::string_view(data, size * count));
    return size * count;
  } catch (...) {  // no exception may unwind through libcurl
    t->callback_failed = true;
    return 0;
  }
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    if (!t->status) {
      long code = 0;
      curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
      t->announce(static_cast<int>(code));
    }
    if (n > 0 && t->sink->on_body) t->sink->on_body(std::string_view(data, n));
    return n;
  } catch (...) {
    t->callback_failed = true;
    return 0;
  }
}

HttpError setup_failure() { return HttpError{HttpFailure::Other, "the request could not be set up"}; }

// A URL must name its scheme: curl would otherwise guess one (and resolve whatever host the text
// starts with).
std::optional<HttpError> check_url(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return setup_failure();
  if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); uc != CURLUE_OK)
    return HttpError{HttpFailure::Other, std::string("invalid URL: ") + curl_url_strerror(uc)};
  return std::nullopt;
}

// POST, PUT, PATCH and DELETE without a body still state a length of zero: some servers otherwise
// wait for a body until the connection closes.
bool sends_body(const HttpRequest& request) {
  return request.body || request.method == "POST" || request.method == "PUT" || request.method == "PATCH" ||
         request.method == "DELETE";
}

// The request's header lines as curl takes them, with the lines that keep curl's own defaults out.
std::optional<HttpError> build_headers(const HttpRequest& request, HeaderList& headers) {
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    headers.release();
    headers.reset(next);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    // A line break in a header would let the text write further headers of its own.
    if ((name + value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos || name.empty())
      return HttpError{HttpFailure::Other, "invalid header " + (name.empty() ? std::string("name") : name)};
    // "Name;" is curl's spelling of a header with an empty value ("Name:" would remove it).
    if (!add_header(value.empty() ? name + ";" : name + ": " + value)) return setup_failure();
  }
  if (sends_body(request)) {
    // curl would add a form content type and, for large bodies, wait for "100 Continue".
    if (!has_header(request, "Content-Type") && !add_header("Content-Type:")) return setup_failure();
    if (!add_header("Expect:")) return setup_failure();
  }
  return std::nullopt;
}

// Every option of one transfer; false when curl refuses one.
bool set_options(CURL* h, const HttpRequest& request, const HttpClientOptions& options, const HeaderList& headers,
                 Transfer& transfer, char* errbuf) {
  static const char kEmpty[] = "";
  const char* body = request.body ? request.body->data() : kEmpty;
  const curl_off_t body_size = request.body ? static_cast<curl_off_t>(request.body->size()) : 0;

  bool ok = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            // Time-outs must not use signals: many clients run on different threads.
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  if (ok && request.method == "HEAD") ok = curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
  if (ok && sends_body(request)) {
    ok = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, body_size) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_POSTFIELDS, body) == CURLE_OK;
  }
  if (ok && options.connect_timeout)
    ok = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(*options.connect_timeout)) == CURLE_OK;
  if (ok && options.total_timeout)
    ok = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, clamp_ms(*options.total_timeout)) == CURLE_OK;
  if (ok && !options.verify_tls) {
    ok = curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK;
  }
  return ok;
}

// The outcome of a performed transfer: its status, and the failure of curl or of a callback.
HttpOutcome outcome_of(CURL* h, CURLcode rc, Transfer& transfer, const char* errbuf) {
  if (rc == CURLE_OK && !transfer.status) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    try {
      transfer.announce(static_cast<int>(code));
    } catch (...) {
      transfer.callback_failed = true;
    }
  }
  HttpOutcome out;
  out.status = transfer.status;
  if (rc == CURLE_OK && !transfer.callback_failed) return out;
  if (transfer.callback_failed) {
    out.error = HttpError{HttpFailure::Other, "the response could not be handled"};
    return out;
  }
  std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  out.error = HttpError{classify(rc), std::move(text)};
  return out;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(EasyHandle handle, HttpClientOptions options)
      : handle_(std::move(handle)), options_(options) {}

  HttpOutcome send(const HttpRequest& request, const HttpResponseSink& sink) override {
    HttpOutcome out;
    if (options_.total_timeout && options_.total_timeout->count() <= 0) {
      out.error = HttpError{HttpFailure::Timeout, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)};
      return out;
    }
    HeaderList headers;
    if (auto refused = check_url(request.url); refused) out.error = std::move(refused);
    else if (auto bad = build_headers(request, headers); bad) out.error = std::move(bad);
    if (out.error) return out;

    CURL* h = handle_.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    Transfer transfer{h, &sink, std::nullopt, false};
    if (!set_options(h, request, options_, headers, transfer, errbuf)) {
      out.error = setup_failure();
      return out;
    }
    const CURLcode rc = curl_easy_perform(h);
    // The handle keeps pointers to this frame's buffers; it performs only once.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    return outcome_of(h, rc, transfer, errbuf);
  }

 private:
  EasyHandle handle_;
  HttpClientOptions options_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_http_client(const HttpClientOptions& options) {
  if (CURLcode rc = global_init(); rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  EasyHandle handle(curl_easy_init());
  if (!handle) return fail("the HTTP client could not be created");
  return std::unique_ptr<HttpClient>(std::make_unique<CurlHttpClient>(std::move(handle), options));
}

}  // namespace lark
