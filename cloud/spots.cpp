/*
 * Checks the limit and mine query parameters and returns every problem in one 422. It then walks
 * the catalogue's spots in the order catalogue.spots() gives and keeps each spot that passes all
 * the filters given, stopping at limit. domain must match exactly; topic, topics and mine each
 * keep spots that share at least one topic code with their list.
 */
#include "cloud/spots.h"

#include <algorithm>
#include <charconv>

#include "cloud/subscriptions.h"

namespace lark::cloud {
namespace {

// With a repeated key in the multimap, find returns one of its values; an absent key gives an
// empty string.
std::string param(const QueryParams& params, const char* key) {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

// Empty pieces are skipped, so "a,,b," gives {"a","b"} and "" gives nothing. Trace of "a,b": the
// first piece ends at 1 and yields "a"; start becomes 2, find fails so the end is 3 and "b" is
// kept; start becomes 4 and the loop ends.
std::vector<std::string> split_codes(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool shares_topic(const Spot& spot, const std::vector<std::string>& codes) {
  for (const auto& c : spot.topic_codes)
    if (std::find(codes.begin(), codes.end(), c) != codes.end()) return true;
  return false;
}

}  // namespace

Outcome<json> query_spots(const Service& service, Connection& conn, const User& user,
                          const QueryParams& params) {
  json issues = json::array();
  auto issue = [&](const char* key, const char* msg) {
    issues.push_back({{"loc", {"query", key}}, {"msg", msg}, {"type", "value_error"}});
  };

  int limit = kDefaultSpotLimit;
  if (params.count("limit")) {
    std::string text = param(params, "limit");
    // A failed or partial parse is flagged; the value left in limit is never used, because the
    // issues return before the scan.
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (ec != std::errc() || p != text.data() + text.size() || limit < 1 || limit > kMaxSpotLimit)
      issue("limit", "limit 必须是 1 到 100 之间的整数");
  }
  bool mine = false;
  if (params.count("mine")) {
    std::string text = param(params, "mine");
    // An empty value, "0" or "false" leaves mine off.
    if (text == "1" || text == "true") mine = true;
    else if (text != "0" && text != "false" && !text.empty()) issue("mine", "mine 只能是 1 或 0");
  }
  if (!issues.empty()) return ApiError{422, std::move(issues)};

  std::string domain = param(params, "domain");
  std::string topic = param(params, "topic");
  std::vector<std::string> topics = split_codes(param(params, "topics"));
  std::vector<std::string> subscribed;
  if (mine) {
    subscribed = subscribed_codes(conn, user.id);
    // A user with no subscriptions gets an empty list under mine without the catalogue being
    // scanned.
    if (subscribed.empty()) return json::array();
  }

  json list = json::array();
  for (const Spot& spot : service.catalogue.spots()) {
    // The count is checked before the filters, so the scan ends as soon as limit spots are kept.
    if (static_cast<int>(list.size()) >= limit) break;
    if (!domain.empty() && spot.domain_code != domain) continue;
    if (!topic.empty() && !shares_topic(spot, {topic})) continue;
    if (!topics.empty() && !shares_topic(spot, topics)) continue;
    if (mine && !shares_topic(spot, subscribed)) continue;
    list.push_back(service.catalogue.spot_json(spot));
  }
  return list;
}

}  // namespace lark::cloud
