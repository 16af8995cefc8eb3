// The fallback secret file on a real directory: content, permissions, atomic rewrites, malformed
// files, and concurrent writers.
#include "secrets/secret_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "support/process.h"

namespace lark {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class SecretFileTest : public ::testing::Test {
 protected:
  test::TempDir tmp_;
  fs::path dir_ = fs::path(tmp_.path()) / "nested" / "com.larkwell.studio";
  SecretFile file_{dir_};
};

TEST_F(SecretFileTest, PutCreatesTheDirectoryAndAnOwnerOnlyCompactObject) {
  ASSERT_TRUE(file_.put("auth.session.token", "t1").ok());
  ASSERT_TRUE(file_.put("b", "line\n\"quoted\" 云雀 🐦").ok());
  EXPECT_EQ(file_.path(), dir_ / "credentials.dat");
  EXPECT_EQ(mode_of(file_.path()), 0600u);
  EXPECT_EQ(test::read_file(file_.path()), R"({"auth.session.token":"t1","b":"line\n\"quoted\" 云雀 🐦"})");
  EXPECT_EQ(file_.get("b"), "line\n\"quoted\" 云雀 🐦");
  EXPECT_EQ(file_.get("missing"), std::nullopt);
  // Nothing but the file and its lock file is left behind: no temporary files.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"credentials.dat", "credentials.dat.lock"}));
}

TEST_F(SecretFileTest, RewriteMakesAnOpenFileOwnerOnly) {
  test::write_file(file_.path(), R"({"a":"1"})");
  fs::permissions(file_.path(), fs::perms(0644));
  ASSERT_TRUE(file_.put("b", "2").ok());
  EXPECT_EQ(mode_of(file_.path()), 0600u);
  EXPECT_EQ(test::read_file(file_.path()), R"({"a":"1","b":"2"})");
}

TEST_F(SecretFileTest, EraseRewritesAParseableFileWithOrWithoutTheKey) {
  test::write_file(file_.path(), R"({ "a" : "1", "b" : "2" })");
  ASSERT_TRUE(file_.erase("zz").ok());
  EXPECT_EQ(test::read_file(file_.path()), R"({"a":"1","b":"2"})");
  ASSERT_TRUE(file_.erase("a").ok());
  EXPECT_EQ(test::read_file(file_.path()), R"({"b":"2"})");
}

TEST_F(SecretFileTest, EraseWithoutAFileCreatesNothing) {
  ASSERT_TRUE(file_.erase("a").ok());
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(SecretFileTest, MalformedFilesReadAsEmptyAreLeftByEraseAndReplacedByPut) {
  const std::string rows[] = {
      "[]", "garbage", "", "\"a\"", "null", R"({"a":1})", R"({"a":"x","b":null})", R"({"a":{"b":"c"}})",
      R"({"a":"x")", "{\"a\":\"\xff\"}",
  };
  for (const std::string& text : rows) {
    test::write_file(file_.path(), text);
    EXPECT_EQ(file_.get("a"), std::nullopt) << text;
    ASSERT_TRUE(file_.erase("a").ok()) << text;
    EXPECT_EQ(test::read_file(file_.path()), text);
    ASSERT_TRUE(file_.put("new", "v").ok()) << text;
    EXPECT_EQ(test::read_file(file_.path()), R"({"new":"v"})") << text;
  }
}

TEST_F(SecretFileTest, ADirectoryInTheWayFailsWithTheSystemText) {
  fs::create_directories(file_.path());  // "credentials.dat" is a directory
  EXPECT_EQ(file_.get("a"), std::nullopt);
  auto put = file_.put("a", "1");
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error(), "Is a directory");
}

TEST_F(SecretFileTest, AFileInPlaceOfTheDirectoryFailsWithTheSystemText) {
  test::write_file(dir_.parent_path() / "blocker", "");
  SecretFile blocked(dir_.parent_path() / "blocker" / "sub");
  auto put = blocked.put("a", "1");
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error(), "Not a directory");
}

TEST_F(SecretFileTest, ConcurrentWritersOfDifferentKeysAllSurvive) {
  constexpr int kThreads = 8, kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      SecretFile own(dir_);  // every command makes its own
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
        EXPECT_TRUE(own.put(key, key + "-value").ok());
        if (k % 5 == 4) {
          EXPECT_TRUE(own.erase("t" + std::to_string(t) + "k" + std::to_string(k - 1)).ok());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  json doc = parse_json(test::read_file(file_.path()));
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc.size(), static_cast<std::size_t>(kThreads * (kKeys - kKeys / 5)));
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
      if (k % 5 == 3) {
        EXPECT_FALSE(doc.contains(key)) << key;
      } else {
        EXPECT_EQ(doc.value(key, ""), key + "-value") << key;
      }
    }
  }
}

}  // namespace
}  // namespace lark
