#include "cloud/routes.h"

#include <httplib.h>

#include <cstdio>
#include <optional>

#include "cloud/ai.h"
#include "cloud/events.h"
#include "cloud/publishing.h"
#include "cloud/sessions.h"
#include "cloud/spots.h"
#include "cloud/subscriptions.h"
#include "cloud/usage.h"

namespace lark::cloud {
namespace {

using httplib::Request;
using httplib::Response;

void reply(Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(to_text(body), "application/json; charset=utf-8");
}

void reply(Response& res, const ApiError& error) {
  if (error.status == 401) res.set_header("WWW-Authenticate", "Bearer");
  reply(res, error.status, error_body(error));
}

void reply(Response& res, Outcome<json>&& outcome, int ok_status = 200) {
  if (outcome) reply(res, ok_status, *outcome);
  else reply(res, outcome.error());
}

// The one place where failures that are not refusals (a database fault, a failing random
// generator) become an answer: 500 with a detail, and a line on standard error.
template <class F>
httplib::Server::Handler guarded(F f) {
  return [f](const Request& req, Response& res) {
    // The library reads bodies up to the batch limit; every other route is held to the smaller
    // one. Refusing after the read (not before) lets the client finish sending and see the answer.
    if (req.body.size() > kMaxBodyBytes && req.path != kBatchPath) {
      return reply(res, refuse(413, "请求体过大，上限为 1 MiB"));
    }
    try {
      f(req, res);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "lark-cloud: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(), e.what());
      reply(res, refuse(500, "服务器内部错误，请稍后重试"));
    }
  };
}

// A route for signed-in users: F(user, request, response) runs only with a valid token.
template <class F>
httplib::Server::Handler signed_in(const Service& service, F f) {
  return guarded([&service, f](const Request& req, Response& res) {
    Outcome<User> user = [&] {
      auto conn = service.db.acquire();
      return authenticate(*conn, req.get_header_value("Authorization"));
    }();
    if (!user) return reply(res, user.error());
    f(*user, req, res);
  });
}

std::optional<std::string> query_param(const Request& req, const char* key) {
  if (!req.has_param(key)) return std::nullopt;
  return req.get_param_value(key);
}

std::string default_detail(int status, const Request& req) {
  switch (status) {
    case 404: return "接口不存在：" + req.method + " " + req.path;
    case 413: return req.path == kBatchPath ? "请求体过大，上限为 64 MiB" : "请求体过大，上限为 1 MiB";
    case 400: return "请求格式不正确";
    case 500: return "服务器内部错误，请稍后重试";
    default: return "HTTP " + std::to_string(status);
  }
}

}  // namespace

void install_routes(httplib::Server& server, const Service& service) {
  const Service& s = service;

  // Answers the library produces itself (unknown path, body too large, malformed request) get a
  // JSON detail too; answers of the routes already have their body.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const Request& req, Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        reply(res, refuse(res.status, default_detail(res.status, req)));
        return httplib::Server::HandlerResponse::Handled;
      }));

  server.Post("/api/v1/auth/register", guarded([&s](const Request& req, Response& res) {
    reply(res, register_account(s, req.body), 201);
  }));
  server.Post("/api/v1/auth/login", guarded([&s](const Request& req, Response& res) {
    reply(res, login(s, req.body));
  }));
  server.Get("/api/v1/auth/me", signed_in(s, [&s](const User& user, const Request&, Response& res) {
    auto conn = s.db.acquire();
    reply(res, 200, session_json(*conn, s.plans, user));
  }));
  server.Post("/api/v1/auth/logout", guarded([&s](const Request& req, Response& res) {
    auto conn = s.db.acquire();
    std::string authorization = req.get_header_value("Authorization");
    auto user = authenticate(*conn, authorization);
    if (!user) return reply(res, user.error());
    reply(res, 200, json{{"revoked", revoke_session(*conn, authorization)}});
  }));

  server.Post("/api/v1/ai/authorize", signed_in(s, [&s](const User& user, const Request& req, Response& res) {
    reply(res, authorize_ai(s, user, req.body));
  }));
  server.Post("/api/v1/ai/report", signed_in(s, [&s](const User& user, const Request& req, Response& res) {
    reply(res, report_ai(s, user, req.body));
  }));

  server.Get("/api/v1/domains", signed_in(s, [&s](const User&, const Request&, Response& res) {
    json list = json::array();
    for (const Domain& d : s.catalogue.domains()) list.push_back(s.catalogue.domain_json(d));
    reply(res, 200, list);
  }));
  server.Get("/api/v1/topics", signed_in(s, [&s](const User&, const Request& req, Response& res) {
    std::string code = req.get_param_value("domain");
    json list = json::array();
    if (!code.empty()) {
      const Domain* d = s.catalogue.domain(code);
      if (!d) return reply(res, refuse(404, "领域不存在：" + code));
      for (const auto& t : d->topic_codes) list.push_back(s.catalogue.topic_json(*s.catalogue.topic(t)));
    } else {
      for (const Domain& d : s.catalogue.domains())
        for (const auto& t : d.topic_codes) list.push_back(s.catalogue.topic_json(*s.catalogue.topic(t)));
    }
    reply(res, 200, list);
  }));
  server.Get("/api/v1/sources", signed_in(s, [&s](const User&, const Request&, Response& res) {
    json list = json::array();
    for (const Source& src : s.catalogue.sources()) list.push_back(s.catalogue.source_json(src));
    reply(res, 200, list);
  }));

  server.Get("/api/v1/me/topics", signed_in(s, [&s](const User& user, const Request&, Response& res) {
    auto conn = s.db.acquire();
    reply(res, 200, my_topics(s, *conn, user));
  }));
  server.Post("/api/v1/me/topics", signed_in(s, [&s](const User& user, const Request& req, Response& res) {
    reply(res, subscribe_topics(s, user, req.body));
  }));
  server.Delete(R"(/api/v1/me/topics/([^/]+))",
                signed_in(s, [&s](const User& user, const Request& req, Response& res) {
                  reply(res, unsubscribe_topic(s, user, req.matches[1].str()));
                }));

  server.Get("/api/v1/spots", signed_in(s, [&s](const User& user, const Request& req, Response& res) {
    auto conn = s.db.acquire();
    reply(res, query_spots(s, *conn, user, req.params));
  }));

  // Open to everyone; with a valid token the caller's plan is marked `current`.
  server.Get("/api/v1/plans", guarded([&s](const Request& req, Response& res) {
    std::string current;
    if (req.has_header("Authorization")) {
      auto conn = s.db.acquire();
      if (auto user = authenticate(*conn, req.get_header_value("Authorization")))
        current = s.plans.plan_or_default(user->plan_code).code;
    }
    json list = json::array();
    for (const Plan& p : s.plans.plans()) list.push_back(plan_offer_json(p, p.code == current));
    reply(res, 200, list);
  }));
  server.Get("/api/v1/usage", signed_in(s, [&s](const User& user, const Request& req, Response& res) {
    auto conn = s.db.acquire();
    reply(res, usage_of(s, *conn, user, query_param(req, "month")));
  }));
  server.Post("/api/v1/publish", signed_in(s, [&s](const User& user, const Request& req, Response& res) {
    reply(res, record_push(s, user, req.body), 201);
  }));
  server.Get("/api/v1/publish/history", signed_in(s, [&s](const User& user, const Request&, Response& res) {
    auto conn = s.db.acquire();
    reply(res, 200, publish_history(*conn, user));
  }));

  server.Post("/api/v1/events/batch", signed_in(s, [&s](const User& user, const Request& req, Response& res) {
    reply(res, store_events(s, user, req.body));
  }));
}

}  // namespace lark::cloud
