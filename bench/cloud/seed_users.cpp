// cloud_seed_users DB COUNT TOKENS_FILE
//
// Fills a lark-cloud database with COUNT users ("bench<i>@example.com", password
// "bench password 1"), each with a session and three subscribed topics, and writes one session
// token per line to TOKENS_FILE. The password is hashed once, properly, and the stored form is
// shared, so that seeding a thousand users takes a second instead of minutes of hashing.
#include <cstdio>
#include <fstream>
#include <string>

#include "cloud/catalogue.h"
#include "cloud/database.h"
#include "cloud/password.h"
#include "cloud/seed_data.h"
#include "cloud/sessions.h"
#include "base/clock.h"
#include "base/uuid.h"

int main(int argc, char** argv) {
  using namespace lark::cloud;
  if (argc != 4) {
    std::fprintf(stderr, "usage: cloud_seed_users DB COUNT TOKENS_FILE\n");
    return 2;
  }
  int count = std::atoi(argv[2]);
  auto catalogue = Catalogue::load(seed_catalogue(), seed_spots());
  auto db = Database::open(argv[1]);
  if (!catalogue || !db) {
    std::fprintf(stderr, "cloud_seed_users: %s\n", (!catalogue ? catalogue.error() : db.error()).c_str());
    return 1;
  }
  std::vector<std::string> topics;
  for (const auto& d : catalogue->domains())
    for (const auto& t : d.topic_codes) topics.push_back(t);

  std::ofstream out(argv[3]);
  std::string hash = hash_password("bench password 1");
  std::string now = lark::now_rfc3339();
  auto conn = (*db)->acquire();
  Transaction tx(*conn);
  for (int i = 0; i < count; ++i) {
    std::string id = lark::new_uuid_v4();
    std::string email = "bench" + std::to_string(i) + "@example.com";
    conn->query(
            "INSERT INTO users (id, email, email_key, nickname, password_hash, plan_code, ai_bonus, created_at)"
            " VALUES (?1, ?2, ?2, ?3, ?4, 'free', 0, ?5)")
        .bind(1, id)
        .bind(2, email)
        .bind(3, "压测" + std::to_string(i))
        .bind(4, hash)
        .bind(5, now)
        .run();
    for (int k = 0; k < 3; ++k)
      conn->query("INSERT INTO subscriptions (user_id, topic_code, seq, created_at) VALUES (?1, ?2, ?3, ?4)")
          .bind(1, id)
          .bind(2, topics[(static_cast<std::size_t>(i) * 7 + static_cast<std::size_t>(k) * 11) % topics.size()])
          .bind(3, k + 1)
          .bind(4, now)
          .run();
    out << create_session(*conn, id).token << "\n";
  }
  tx.commit();
  return out ? 0 : 1;
}
