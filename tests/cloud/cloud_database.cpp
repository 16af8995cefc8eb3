#include "cloud_database.h"

#include <gtest/gtest.h>

#include "cloud/database.h"

namespace lark::test {

std::vector<std::vector<std::string>> db_rows(const std::string& db, const std::string& sql,
                                              const std::vector<std::string>& params) {
  std::vector<std::vector<std::string>> rows;
  auto opened = cloud::Database::open(db);
  if (!opened) {
    ADD_FAILURE() << opened.error();
    return rows;
  }
  auto conn = (*opened)->acquire();
  auto st = conn->query(sql);
  for (std::size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
  while (st.step()) {
    std::vector<std::string> row;
    for (int c = 0; c < st.columns(); ++c) row.push_back(st.text(c));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace lark::test
