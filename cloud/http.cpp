/*
 * Matches requests to registered routes, decides on a request from its head alone, runs the chosen
 * handler, and builds JSON refusals. add stores routes in order and admit scans them in that
 * order, so the first match wins; the index admit returns is what run later takes. Every refusal
 * goes through refusal, with default_detail's text when the server answers for itself.
 */
#include "cloud/http.h"

#include <cstdio>
#include <exception>

#include "cloud/api_error.h"

namespace lark::cloud {

void Router::add(std::string method, std::string path, bool signed_in, Lane lane, Handler handler) {
  Route r;
  r.method = std::move(method);
  if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/*") == 0) {
    r.takes_segment = true;
    path.pop_back();  // keep the slash: the prefix to match
  }
  r.path = std::move(path);
  r.signed_in = signed_in;
  r.lane = lane;
  r.handler = std::move(handler);
  routes_.push_back(std::move(r));
}

Router::Admission Router::admit(HttpRequest& head, bool body_pending,
                                std::optional<std::size_t> declared_length) const {
  Admission a;
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    const Route& r = routes_[i];
    if (r.method != head.method) continue;
    if (r.takes_segment) {
      // The request path must be strictly longer than the prefix, so "/notes/" alone does not
      // match and a taken segment is never empty.
      if (head.path.size() <= r.path.size() || head.path.compare(0, r.path.size(), r.path) != 0) continue;
      std::string_view rest(head.path);
      rest.remove_prefix(r.path.size());
      // Only one segment is taken: "/notes/a" matches with path_segment "a", while "/notes/a/b"
      // goes on to the next route.
      if (rest.find('/') != std::string_view::npos) continue;
      head.path_segment = std::string(rest);
    } else if (r.path != head.path) {
      continue;
    }
    a.route = static_cast<int>(i);
    a.lane = r.lane;
    break;
  }
  if (a.route < 0) {
    a.refusal = refusal(404, default_detail(404, head.method, head.path));
    return a;
  }
  // The size is checked before the token, so an oversized declared body on a signed-in route gets
  // 413 even without a token.
  if (declared_length && *declared_length > kMaxBodyBytes) {
    a.refusal = refusal(413, default_detail(413, head.method, head.path));
    return a;
  }
  // The token is checked here only when a body is pending and a check has been set; otherwise no
  // refusal is set and the route is admitted.
  if (body_pending && routes_[static_cast<std::size_t>(a.route)].signed_in && token_check_) {
    a.refusal = token_check_(head);
  }
  return a;
}

HttpResponse Router::run(int route, HttpRequest& request) const {
  HttpResponse res;
  try {
    // at throws std::out_of_range for an index outside the table, such as -1, and the catch below
    // turns that into 500 as well.
    routes_.at(static_cast<std::size_t>(route)).handler(request, res);
  } catch (const std::exception& e) {
    // The exception's text goes only to stderr; the client gets the generic 500 detail.
    std::fprintf(stderr, "lark-cloud: %s %s failed: %s\n", request.method.c_str(), request.path.c_str(), e.what());
    res = refusal(500, default_detail(500, request.method, request.path));
  }
  return res;
}

HttpResponse refusal(int status, const std::string& detail) {
  HttpResponse res;
  res.status = status;
  res.body = to_text(error_body(refuse(status, detail)));
  return res;
}

std::string default_detail(int status, std::string_view method, std::string_view path) {
  switch (status) {
    case 404: return "接口不存在：" + std::string(method) + " " + std::string(path);
    case 413: return "请求体过大，上限为 1 MiB";
    case 400: return "请求格式不正确";
    case 503: return "服务器繁忙，请稍后重试";
    case 500: return "服务器内部错误，请稍后重试";
    // Statuses without their own text fall back to this one, e.g. 429 gives "HTTP 429".
    default: return "HTTP " + std::to_string(status);
  }
}

}  // namespace lark::cloud
