/*
 * Binds each API path to its handler on the router. Every handler is wrapped by guarded, which
 * turns DbUnavailable into a 503 with Retry-After; signed_in authenticates the bearer token before
 * the handler proper runs; and a token check on the request head refuses bad tokens before any
 * body is read. Register and login run on the password lane, all others on the quick lane.
 * Handlers capture the service by reference, so it must outlive the router.
 */
#include "cloud/routes.h"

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

using Request = HttpRequest;
using Response = HttpResponse;

void reply(Response& res, int status, const json& body) {
  res.status = status;
  res.body = to_text(body);
}

void reply(Response& res, const ApiError& error) {
  // A 401 carries WWW-Authenticate: Bearer so the client knows which credentials are asked for.
  if (error.status == 401) res.headers.emplace_back("WWW-Authenticate", "Bearer");
  reply(res, error.status, error_body(error));
}

// ok_status lets creating routes answer 201; a failure takes the error's own status.
void reply(Response& res, Outcome<json>&& outcome, int ok_status = 200) {
  if (outcome) reply(res, ok_status, *outcome);
  else reply(res, outcome.error());
}

// A route for signed-in users: F(user, request, response) runs only with a valid token.
template <class F>
Router::Handler signed_in(const Service& service, F f) {
  return [&service, f](Request& req, Response& res) {
    // The connection lives only inside this lambda, so it is released before f runs, and f
    // acquires its own when it needs one.
    Outcome<User> user = [&] {
      auto conn = service.db.acquire();
      return authenticate(*conn, req.authorization);
    }();
    if (!user) return reply(res, user.error());
    f(*user, req, res);
  };
}

// The answer while the database cannot be reached: the client may simply try again.
void reply_unavailable(Response& res, const Request& req, const DbUnavailable& e) {
  std::fprintf(stderr, "lark-cloud: %s %s: database unavailable: %s\n", req.method.c_str(), req.path.c_str(), e.what());
  res = refusal(503, kDatabaseUnavailable);
  // Tells the client to wait one second before retrying.
  res.headers.emplace_back("Retry-After", "1");
}

// Every route answers 503 rather than 500 while the database is away; other faults stay 500.
Router::Handler guarded(Router::Handler h) {
  return [h = std::move(h)](Request& req, Response& res) {
    try {
      // Only DbUnavailable is caught here; any other exception leaves the handler.
      h(req, res);
    } catch (const DbUnavailable& e) {
      reply_unavailable(res, req, e);
    }
  };
}

// An absent key gives nullopt, a key present with no value an empty string.
std::optional<std::string> query_param(const Request& req, const char* key) {
  auto it = req.params.find(key);
  if (it == req.params.end()) return std::nullopt;
  return it->second;
}

std::string param_or_empty(const Request& req, const char* key) { return query_param(req, key).value_or(""); }

}  // namespace

void install_routes(Router& router, const Service& service) {
  const Service& s = service;
  constexpr bool kOpen = false, kSignedIn = true;
  // Routes added through quick always get guarded and Lane::kQuick; register and login call
  // router.add directly to run on Lane::kPassword.
  auto quick = [&](const char* method, const char* path, bool needs_token, Router::Handler h) {
    router.add(method, path, needs_token, Lane::kQuick, guarded(std::move(h)));
  };

  // A body on a route for signed-in users is read only after its head showed a token the service
  // issued. This runs on the event loop, so it only reads.
  router.set_token_check([&s](const Request& head) -> std::optional<Response> {
    Response res;
    try {
      auto conn = s.db.acquire();
      auto refused = head_token_refusal(*conn, head.authorization);
      // nullopt lets the router go on to read the body; a returned response is sent instead.
      if (!refused) return std::nullopt;
      reply(res, *refused);
    } catch (const DbUnavailable& e) {
      reply_unavailable(res, head, e);
    } catch (const std::exception& e) {
      // Nothing may escape into the event loop.
      std::fprintf(stderr, "lark-cloud: %s %s failed: %s\n", head.method.c_str(), head.path.c_str(), e.what());
      // Any other failure becomes a 500 with the default detail for this method and path.
      res = refusal(500, default_detail(500, head.method, head.path));
    }
    return res;
  });

  router.add("POST", "/api/v1/auth/register", kOpen, Lane::kPassword, guarded([&s](Request& req, Response& res) {
    reply(res, register_account(s, req.body, req.client_address), 201);
  }));
  router.add("POST", "/api/v1/auth/login", kOpen, Lane::kPassword, guarded([&s](Request& req, Response& res) {
    reply(res, login(s, req.body, req.client_address));
  }));
  // The route every client calls most: the account and its day's counts in one query.
  quick("GET", "/api/v1/auth/me", kSignedIn, [&s](Request& req, Response& res) {
    auto conn = s.db.acquire();
    Quota quota;
    auto user = authenticate(*conn, req.authorization, s.plans, quota);
    if (!user) return reply(res, user.error());
    reply(res, 200, session_json(s.plans, *user, quota));
  });
  quick("POST", "/api/v1/auth/logout", kSignedIn, [&s](Request& req, Response& res) {
    auto conn = s.db.acquire();
    // The token is authenticated first, so an invalid one gets the authentication error instead of
    // a revoke attempt.
    auto user = authenticate(*conn, req.authorization);
    if (!user) return reply(res, user.error());
    reply(res, 200, json{{"revoked", revoke_session(*conn, req.authorization)}});
  });

  quick("POST", "/api/v1/ai/authorize", kSignedIn, signed_in(s, [&s](const User& user, Request& req, Response& res) {
    reply(res, authorize_ai(s, user, req.body));
  }));
  quick("POST", "/api/v1/ai/report", kSignedIn, signed_in(s, [&s](const User& user, Request& req, Response& res) {
    reply(res, report_ai(s, user, req.body));
  }));

  quick("GET", "/api/v1/domains", kSignedIn, signed_in(s, [&s](const User&, Request&, Response& res) {
    json list = json::array();
    for (const Domain& d : s.catalogue.domains()) list.push_back(s.catalogue.domain_json(d));
    reply(res, 200, list);
  }));
  quick("GET", "/api/v1/topics", kSignedIn, signed_in(s, [&s](const User&, Request& req, Response& res) {
    std::string code = param_or_empty(req, "domain");
    json list = json::array();
    // A missing or empty domain parameter lists the topics of every domain in catalogue order; an
    // unknown code gives 404.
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
  quick("GET", "/api/v1/sources", kSignedIn, signed_in(s, [&s](const User&, Request&, Response& res) {
    json list = json::array();
    for (const Source& src : s.catalogue.sources()) list.push_back(s.catalogue.source_json(src));
    reply(res, 200, list);
  }));

  quick("GET", "/api/v1/me/topics", kSignedIn, signed_in(s, [&s](const User& user, Request&, Response& res) {
    auto conn = s.db.acquire();
    reply(res, 200, my_topics(s, *conn, user));
  }));
  quick("POST", "/api/v1/me/topics", kSignedIn, signed_in(s, [&s](const User& user, Request& req, Response& res) {
    reply(res, subscribe_topics(s, user, req.body));
  }));
  quick("DELETE", "/api/v1/me/topics/*", kSignedIn, signed_in(s, [&s](const User& user, Request& req, Response& res) {
    reply(res, unsubscribe_topic(s, user, req.path_segment));
  }));

  quick("GET", "/api/v1/spots", kSignedIn, signed_in(s, [&s](const User& user, Request& req, Response& res) {
    auto conn = s.db.acquire();
    reply(res, query_spots(s, *conn, user, req.params));
  }));

  // Open to everyone; with a valid token the caller's plan is marked `current`.
  quick("GET", "/api/v1/plans", kOpen, [&s](Request& req, Response& res) {
    std::string current;
    // A token that fails to authenticate is ignored here: the list is still returned, with current
    // left empty.
    if (req.has_authorization) {
      auto conn = s.db.acquire();
      // plan_or_default maps a plan code no longer offered to the default plan, so the default is
      // then marked current.
      if (auto user = authenticate(*conn, req.authorization)) current = s.plans.plan_or_default(user->plan_code).code;
    }
    json list = json::array();
    for (const Plan& p : s.plans.plans()) list.push_back(plan_offer_json(p, p.code == current));
    reply(res, 200, list);
  });
  quick("GET", "/api/v1/usage", kSignedIn, signed_in(s, [&s](const User& user, Request& req, Response& res) {
    auto conn = s.db.acquire();
    // month is passed as nullopt when the parameter is absent.
    reply(res, usage_of(s, *conn, user, query_param(req, "month")));
  }));
  quick("POST", "/api/v1/publish", kSignedIn, signed_in(s, [&s](const User& user, Request& req, Response& res) {
    reply(res, record_push(s, user, req.body), 201);
  }));
  quick("GET", "/api/v1/publish/history", kSignedIn, signed_in(s, [&s](const User& user, Request&, Response& res) {
    auto conn = s.db.acquire();
    reply(res, 200, publish_history(*conn, user));
  }));

  quick("POST", std::string(kBatchPath).c_str(), kSignedIn,
        signed_in(s, [&s](const User& user, Request& req, Response& res) {
          reply(res, store_events(s, user, req.body));
        }));
}

}  // namespace lark::cloud
