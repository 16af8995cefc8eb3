// The topic catalogue and the spot feed: domains with their topics, the sources that spots come
// from, and the scored spots themselves.
//
// Read-only seed data, parsed and checked once at start-up from the files compiled into the
// program (seed/catalogue.json and seed/spots.json); shared by all request threads without a lock.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace lark::cloud {

// How many topics a domain shows in `top_topics`.
inline constexpr std::size_t kTopTopics = 6;

struct Topic {
  std::string code;
  std::string name;
  std::string domain_code;
  std::vector<std::string> keywords;
};

struct Domain {
  std::string code;
  std::string name;
  std::string description;
  std::string icon;
  std::vector<std::string> topic_codes;  // most popular first
};

struct Source {
  std::string code;
  std::string name;
  std::string kind;  // "rss", "web", "social"
  std::string url;
  std::vector<std::string> domain_codes;
};

struct Spot {
  std::string id;
  std::string title;
  std::string summary;       // may be empty
  std::string url;           // may be empty
  std::string source_code;
  std::string published_at;  // RFC 3339, may be empty
  double score = 0;
  std::vector<std::string> topic_codes;
  std::string domain_code;   // the domain of the first topic
};

class Catalogue {
 public:
  // Parses and cross-checks the two seed texts: unique codes, every topic of a spot and every
  // source known. Fails with a message naming the first fault.
  static Result<Catalogue> load(std::string_view catalogue_text, std::string_view spots_text);

  const std::vector<Domain>& domains() const { return domains_; }
  const std::vector<Source>& sources() const { return sources_; }
  // Spots by score, highest first; equal scores newest first, then by id.
  const std::vector<Spot>& spots() const { return spots_; }
  const Domain* domain(std::string_view code) const;
  const Topic* topic(std::string_view code) const;
  const Source* source(std::string_view code) const;

  // Wire records.
  json topic_json(const Topic& topic) const;
  json domain_json(const Domain& domain) const;
  json spot_json(const Spot& spot) const;
  json source_json(const Source& source) const;

 private:
  std::vector<Domain> domains_;
  std::vector<Source> sources_;
  std::vector<Spot> spots_;
  std::map<std::string, Topic, std::less<>> topics_;
  std::map<std::string, std::size_t, std::less<>> domain_index_;
  std::map<std::string, std::size_t, std::less<>> source_index_;
  std::map<std::string, std::size_t, std::less<>> spot_count_by_source_;
};

}  // namespace lark::cloud
