// The secret commands through the real `larkwell-studio call` with no D-Bus session reachable, so
// every secret goes to the fallback file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "answer.h"

namespace lark {
namespace {

namespace fs = std::filesystem;
using test::call;

class FallbackCommands : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(tmp_.path() + "/run"); }

  // No session bus address, no display to autolaunch one, and an empty runtime directory, so
  // that no user bus is found either.
  std::map<std::string, std::string> env() const {
    return {{"HOME", tmp_.path()},
            {"XDG_DATA_HOME", tmp_.path() + "/data"},
            {"XDG_RUNTIME_DIR", tmp_.path() + "/run"},
            {"DBUS_SESSION_BUS_ADDRESS", ""},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }
  fs::path data_dir() const { return fs::path(tmp_.path()) / "data" / "com.larkwell.studio"; }
  fs::path file() const { return data_dir() / "credentials.dat"; }
  void write_file(const std::string& text) const { test::write_file(file(), text); }

  test::Answer store(const std::string& key, const std::string& value) const {
    return call("store_secret", {{"key", key}, {"value", value}}, env());
  }
  test::Answer get(const std::string& key) const { return call("get_secret", {{"key", key}}, env()); }
  test::Answer erase(const std::string& key) const { return call("delete_secret", {{"key", key}}, env()); }

  test::TempDir tmp_;
};

TEST_F(FallbackCommands, StoreGetDeleteRoundTrip) {
  EXPECT_EQ(get("auth.session.token").value, nullptr);
  ASSERT_TRUE(store("auth.session.token", "first").ok);
  ASSERT_TRUE(store("auth.session.token", "second").ok);
  ASSERT_TRUE(store("other", "x").ok);
  EXPECT_EQ(get("auth.session.token").value, "second");
  EXPECT_EQ(test::read_file(file()), R"({"auth.session.token":"second","other":"x"})");
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto deleted = erase("auth.session.token");
  ASSERT_TRUE(deleted.ok);
  EXPECT_EQ(deleted.value, nullptr);
  EXPECT_EQ(get("auth.session.token").value, nullptr);
  EXPECT_EQ(test::read_file(file()), R"({"other":"x"})");
  // Deleting a key that is not there rewrites the file with the same members.
  ASSERT_TRUE(erase("never").ok);
  EXPECT_EQ(test::read_file(file()), R"({"other":"x"})");
}

TEST_F(FallbackCommands, ProbeReportsTheFileStore) {
  auto a = call("probe_credential_store", json::object(), env());
  ASSERT_TRUE(a.ok) << a.err;
  auto arch = test::run_process({"uname", "-m"});
  while (!arch.out.empty() && arch.out.back() == '\n') arch.out.pop_back();
  EXPECT_EQ(a.value, (json{{"arch", arch.out}, {"platform", "linux"}, {"store", "encryptedfile"}}));
}

TEST_F(FallbackCommands, AwkwardKeysAndValuesRoundTrip) {
  const std::pair<std::string, std::string> rows[] = {
      {"line\nbreak", "value\r\nwith\nbreaks"},
      {"\"quoted\" 'key'", "{\"json\":\"inside\"}"},
      {"云雀.账号", "令牌：全角，标点。🐦"},
      {"emoji 🔑", ""},
      {"nul", std::string("nul\0value", 9)},
      {"big", std::string(1 << 20, 'v')},
  };
  for (const auto& [key, value] : rows) ASSERT_TRUE(store(key, value).ok) << key;
  for (const auto& [key, value] : rows) EXPECT_EQ(get(key).value, value) << key;
  json doc = parse_json(test::read_file(file()));
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc.size(), std::size(rows));
}

TEST_F(FallbackCommands, KeyWithANulCharacterIsRefused) {
  // The platform's attributes are text without NUL, so such a key could never reach the store.
  auto a = store(std::string("a\0b", 3), "v");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.err, "keyring init failed: Attribute user is invalid: cannot contain NUL characters");
}

TEST_F(FallbackCommands, EmptyKeyIsRefusedByStoreButReachesTheFile) {
  auto a = store("", "v");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.err, "keyring init failed: Attribute user is invalid: cannot be empty");
  EXPECT_FALSE(fs::exists(file()));

  write_file(R"({"":"from file","k":"v"})");
  EXPECT_EQ(get("").value, "from file");
  ASSERT_TRUE(erase("").ok);
  EXPECT_EQ(test::read_file(file()), R"({"k":"v"})");
}

TEST_F(FallbackCommands, MalformedFileIsReadAsEmptyAndReplacedOnlyByStore) {
  for (const std::string text : {"[]", "garbage", R"({"k":1,"j":"s"})", R"({"k":"v","n":null})"}) {
    write_file(text);
    auto got = get("k");
    ASSERT_TRUE(got.ok) << text;
    EXPECT_EQ(got.value, nullptr) << text;
    ASSERT_TRUE(erase("k").ok) << text;
    EXPECT_EQ(test::read_file(file()), text);
    ASSERT_TRUE(store("k", "new").ok) << text;
    EXPECT_EQ(test::read_file(file()), R"({"k":"new"})") << text;
  }
}

TEST_F(FallbackCommands, UnusableDataDirectory) {
  // A plain file where the data directory's parent should be.
  std::ofstream(tmp_.path() + "/data") << "";
  auto a = store("k", "v");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.err, "Not a directory");
  EXPECT_EQ(get("k").value, nullptr);
  EXPECT_TRUE(erase("k").ok);
}

TEST_F(FallbackCommands, TwoProcessesWritingDifferentKeysAllSurvive) {
  constexpr int kWriters = 2, kKeys = 12;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "w" + std::to_string(w) + "-" + std::to_string(k);
        auto r = test::run_call("store_secret", to_text(json{{"key", key}, {"value", key}}), env());
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      }
    });
  }
  for (auto& t : writers) t.join();
  json doc = parse_json(test::read_file(file()));
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc.size(), static_cast<std::size_t>(kWriters * kKeys));
  for (int w = 0; w < kWriters; ++w)
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "w" + std::to_string(w) + "-" + std::to_string(k);
      EXPECT_EQ(doc.value(key, ""), key);
    }
}

}  // namespace
}  // namespace lark
