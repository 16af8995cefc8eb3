/*
 * Loads the compiled-in seed catalogue and spots from two JSON texts into domains, topics, sources
 * and spots, and turns them back into answer JSON. load checks that codes and ids are unique and
 * that every spot names known topics and a known source. It gives each spot the domain of its
 * first topic and counts spots per source. Domains and sources are kept in vectors with
 * code-to-position indexes, topics in a map keyed by code. Spots end up sorted by score, then
 * publication time, then id.
 */
#include "cloud/catalogue.h"

#include <algorithm>
#include <set>

namespace lark::cloud {
namespace {

std::vector<std::string> strings(const json& list) {
  std::vector<std::string> out;
  // Throws json::exception on a non-string element, which load turns into an error.
  for (const auto& v : list) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace

Result<Catalogue> Catalogue::load(std::string_view catalogue_text, std::string_view spots_text) {
  Catalogue c;
  json cat = parse_json(catalogue_text);
  json sp = parse_json(spots_text);
  if (cat.is_discarded()) return fail("seed catalogue: not JSON");
  if (sp.is_discarded()) return fail("seed spots: not JSON");
  // The seed is ours and compiled in; a type error in it is a build fault, reported once here.
  try {
    for (const auto& d : cat.at("domains")) {
      Domain domain{d.at("code").get<std::string>(), d.at("name").get<std::string>(),
                    d.at("description").get<std::string>(), d.at("icon").get<std::string>(), {}};
      // Checked before the topics are read; the domain enters the index only after them.
      if (c.domain_index_.count(domain.code)) return fail("seed catalogue: duplicate domain " + domain.code);
      for (const auto& t : d.at("topics")) {
        Topic topic{t.at("code").get<std::string>(), t.at("name").get<std::string>(), domain.code,
                    strings(t.at("keywords"))};
        // Topic codes must be unique across all domains, not just within one.
        if (c.topics_.count(topic.code)) return fail("seed catalogue: duplicate topic " + topic.code);
        domain.topic_codes.push_back(topic.code);
        c.topics_.emplace(topic.code, std::move(topic));
      }
      // The index stores the position the domain is about to take in domains_.
      c.domain_index_.emplace(domain.code, c.domains_.size());
      c.domains_.push_back(std::move(domain));
    }
    for (const auto& s : cat.at("sources")) {
      Source source{s.at("code").get<std::string>(), s.at("name").get<std::string>(),
                    s.at("kind").get<std::string>(), s.at("url").get<std::string>(),
                    strings(s.at("domains"))};
      if (c.source_index_.count(source.code)) return fail("seed catalogue: duplicate source " + source.code);
      c.source_index_.emplace(source.code, c.sources_.size());
      c.sources_.push_back(std::move(source));
    }
    std::set<std::string> ids;
    for (const auto& s : sp.at("spots")) {
      Spot spot;
      spot.id = s.at("id").get<std::string>();
      spot.title = s.at("title").get<std::string>();
      // summary, url and publishedAt may be absent and default to empty text; the other members
      // are required.
      spot.summary = s.value("summary", "");
      spot.url = s.value("url", "");
      spot.source_code = s.at("source").get<std::string>();
      spot.published_at = s.value("publishedAt", "");
      spot.score = s.at("score").get<double>();
      spot.topic_codes = strings(s.at("topics"));
      if (!ids.insert(spot.id).second) return fail("seed spots: duplicate id " + spot.id);
      if (spot.topic_codes.empty()) return fail("seed spots: no topic for " + spot.id);
      for (const auto& code : spot.topic_codes)
        if (!c.topics_.count(code)) return fail("seed spots: unknown topic " + code + " in " + spot.id);
      if (!c.source_index_.count(spot.source_code))
        return fail("seed spots: unknown source " + spot.source_code + " in " + spot.id);
      // The first listed topic decides the spot's domain.
      spot.domain_code = c.topics_.at(spot.topic_codes.front()).domain_code;
      ++c.spot_count_by_source_[spot.source_code];
      c.spots_.push_back(std::move(spot));
    }
  } catch (const json::exception& e) {
    return fail(std::string("seed: ") + e.what());
  }
  // Highest score comes first; ties go to the later publishedAt by text comparison, then to the
  // smaller id, which fixes the order because ids are unique.
  std::stable_sort(c.spots_.begin(), c.spots_.end(), [](const Spot& a, const Spot& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.published_at != b.published_at) return a.published_at > b.published_at;
    return a.id < b.id;
  });
  return c;
}

const Domain* Catalogue::domain(std::string_view code) const {
  auto it = domain_index_.find(code);
  // Returns nullptr for an unknown code.
  return it == domain_index_.end() ? nullptr : &domains_[it->second];
}

const Topic* Catalogue::topic(std::string_view code) const {
  auto it = topics_.find(code);
  return it == topics_.end() ? nullptr : &it->second;
}

const Source* Catalogue::source(std::string_view code) const {
  auto it = source_index_.find(code);
  return it == source_index_.end() ? nullptr : &sources_[it->second];
}

json Catalogue::topic_json(const Topic& topic) const {
  return {{"code", topic.code}, {"name", topic.name}, {"domainCode", topic.domain_code},
          {"keywords", topic.keywords}};
}

json Catalogue::domain_json(const Domain& domain) const {
  json top = json::array();
  // Takes at most kTopTopics topics, in seed order; the codes came from load, so each lookup finds
  // its topic.
  for (std::size_t i = 0; i < domain.topic_codes.size() && i < kTopTopics; ++i)
    top.push_back(topic_json(*topic(domain.topic_codes[i])));
  return {{"code", domain.code},
          {"name", domain.name},
          {"description", domain.description},
          {"icon", domain.icon},
          {"topic_count", domain.topic_codes.size()},
          {"top_topics", std::move(top)}};
}

json Catalogue::spot_json(const Spot& spot) const {
  // An unknown source falls back to its code as the name.
  const Source* src = source(spot.source_code);
  return {{"id", spot.id},
          {"title", spot.title},
          {"summary", spot.summary},
          {"url", spot.url},
          {"sourceCode", spot.source_code},
          {"sourceName", src ? src->name : spot.source_code},
          {"publishedAt", spot.published_at},
          {"score", spot.score},
          {"topicCodes", spot.topic_codes},
          {"domainCode", spot.domain_code}};
}

json Catalogue::source_json(const Source& source) const {
  // A source with no spots reports a count of 0.
  auto it = spot_count_by_source_.find(source.code);
  return {{"code", source.code},
          {"name", source.name},
          {"kind", source.kind},
          {"url", source.url},
          {"domainCodes", source.domain_codes},
          {"spotCount", it == spot_count_by_source_.end() ? 0 : it->second}};
}

}  // namespace lark::cloud
