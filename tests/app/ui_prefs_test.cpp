// The interface's preferences through the dispatcher, on a real data directory.
#include "app/ui_prefs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <vector>

#include "app/command_table.h"
#include "command/dispatcher.h"

namespace lark {
namespace {

namespace fs = std::filesystem;

// Puts cache and logs inside the data directory, so the one remove_all of root_ in TearDown clears
// everything.
class DataDirOnly final : public PathService {
 public:
  explicit DataDirOnly(fs::path data) : data_(std::move(data)) {}
  Result<fs::path> data_dir() const override { return data_; }
  Result<fs::path> cache_dir() const override { return data_ / "cache"; }
  Result<fs::path> log_dir() const override { return data_ / "logs"; }
  fs::path download_dir() const override { return {}; }

 private:
  fs::path data_;
};

// Reads the whole file, and a missing file yields an empty string instead of throwing.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary ofstream is flushed and closed at the end of this statement, before the next
// command reads the file.
void write_text(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

class UiPrefs : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(root_); }

  // Both helpers use the synchronous call, so each assertion sees the file exactly as the command
  // left it.
  Result<json> get(const json& args) const { return dispatcher_.call("ui_pref_get", args); }
  Result<json> set(const json& args) const { return dispatcher_.call("ui_pref_set", args); }
  fs::path file() const { return data_ / kUiPrefsFileName; }

  fs::path root_ = fs::temp_directory_path() / ("lark-ui-prefs-" + std::to_string(::getpid()));
  fs::path data_ = root_ / "data";
  DataDirOnly paths_{data_};
  NullEventSink events_;
  TaskRuntime runtime_;
  Dispatcher dispatcher_{command_table(), paths_, events_, runtime_};
};

TEST_F(UiPrefs, StoresReadsAndRemovesValuesWithoutDisturbingOthers) {
  auto none = get({{"key", "theme"}});
  ASSERT_TRUE(none.ok()) << none.error();
  // A key that was never set reads as JSON null, not as an error.
  EXPECT_EQ(*none, nullptr);
  EXPECT_FALSE(fs::exists(file()));  // reading writes nothing

  ASSERT_TRUE(set({{"key", "theme"}, {"value", "light"}}).ok());
  // A value can be a whole object with non-ASCII keys and text, and it comes back unchanged.
  ASSERT_TRUE(set({{"key", "editor.width"}, {"value", {{"px", 720}, {"名称", "宽版 🐦"}}}}).ok());
  ASSERT_TRUE(set({{"key", "theme"}, {"value", "system"}}).ok());
  EXPECT_EQ(*get({{"key", "theme"}}), "system");
  EXPECT_EQ(*get({{"key", "editor.width"}}), (json{{"px", 720}, {"名称", "宽版 🐦"}}));
  // The file holds one flat object keyed by preference name, and the second theme write replaced
  // the first instead of adding an entry.
  EXPECT_EQ(parse_json(read_text(file())), (json{{"editor.width", {{"px", 720}, {"名称", "宽版 🐦"}}}, {"theme", "system"}}));

  // Null removes the key and only that key; removing a missing key is not an error.
  ASSERT_TRUE(set({{"key", "theme"}, {"value", nullptr}}).ok());
  ASSERT_TRUE(set({{"key", "never-set"}, {"value", nullptr}}).ok());
  EXPECT_EQ(*get({{"key", "theme"}}), nullptr);
  EXPECT_EQ(parse_json(read_text(file())), (json{{"editor.width", {{"px", 720}, {"名称", "宽版 🐦"}}}}));

  // Every rewrite went through a temporary file that is gone again.
  for (const auto& entry : fs::directory_iterator(data_)) {
    const auto name = entry.path().filename().string();
    // Only the preferences file and its lock file may remain, so any other name, such as a
    // leftover temporary file, fails here.
    EXPECT_TRUE(name == kUiPrefsFileName || name == std::string(kUiPrefsFileName) + ".lock") << name;
  }
}

TEST_F(UiPrefs, RefusesBadArgumentsAndWritesNothing) {
  // 65 characters is one more than the 64-character key accepted at the end of this test.
  const std::string long_key(65, 'a');
  const struct {
    const char* command;
    json args;
    std::string error;
  } rows[] = {
      {"ui_pref_get", json::object(),
       "invalid args `key` for command `ui_pref_get`: command ui_pref_get missing required key key"},
      {"ui_pref_set", {{"key", "theme"}},
       "invalid args `value` for command `ui_pref_set`: command ui_pref_set missing required key value"},
      {"ui_pref_set", {{"key", 7}, {"value", "light"}}, "invalid args `key` for command `ui_pref_set`: "},
      {"ui_pref_set", {{"key", ""}, {"value", "light"}}, "ui_pref: invalid key \"\""},
      {"ui_pref_set", {{"key", "Theme"}, {"value", "light"}}, "ui_pref: invalid key \"Theme\""},
      {"ui_pref_set", {{"key", "../theme"}, {"value", "light"}}, "ui_pref: invalid key \"../theme\""},
      {"ui_pref_set", {{"key", "主题"}, {"value", "light"}}, "ui_pref: invalid key \"主题\""},
      {"ui_pref_set", {{"key", long_key}, {"value", "light"}}, "ui_pref: invalid key \"" + long_key + "\""},
      {"ui_pref_get", {{"key", "a b"}}, "ui_pref: invalid key \"a b\""},
      {"ui_pref_set", {{"key", "big"}, {"value", std::string(16 * 1024, 'x')}},
       "ui_pref: the value of \"big\" is larger than 16 KiB"},
  };
  // Each expected error is matched as a prefix, so the numeric-key row passes whatever detail
  // follows its colon.
  for (const auto& row : rows) {
    auto r = dispatcher_.call(row.command, row.args);
    ASSERT_FALSE(r.ok()) << row.args.dump();
    EXPECT_EQ(r.error().rfind(row.error, 0), 0u) << r.error();
  }
  // None of the refused calls created even the data directory.
  EXPECT_FALSE(fs::exists(data_));
  // The longest allowed key is fine.
  EXPECT_TRUE(set({{"key", std::string(64, 'a')}, {"value", true}}).ok());
}

TEST_F(UiPrefs, DamagedFileReadsAsEmptyAndIsReplacedByTheNextChange) {
  fs::create_directories(data_);
  // Truncated JSON, an array instead of an object, an empty file and bytes that are not valid
  // UTF-8 must all read as if nothing were stored.
  for (const char* damaged : {"{\"theme\": \"li", "[\"theme\", \"light\"]", "", "\xff\xfe"}) {
    write_text(file(), damaged);
    auto r = get({{"key", "theme"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, nullptr) << damaged;
    // The next write keeps nothing from the damaged file: the result holds only the new key.
    ASSERT_TRUE(set({{"key", "theme"}, {"value", "light"}}).ok());
    EXPECT_EQ(parse_json(read_text(file())), (json{{"theme", "light"}}));
  }
}

TEST_F(UiPrefs, DataDirectoryThatCannotBeMadeIsAnError) {
  fs::create_directories(root_);
  // A regular file at the data path makes directory creation fail, and that error comes back with
  // its create_dir_all prefix.
  write_text(data_, "a file where the directory should be");
  auto r = set({{"key", "theme"}, {"value", "light"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("create_dir_all: ", 0), 0u) << r.error();
}

TEST_F(UiPrefs, OverlappingChangesOfDifferentKeysAllSurvive) {
  // Two dozen writes are dispatched at once, and each rewrites the whole file. Reading back every
  // key shows that no writer dropped another's key.
  constexpr int kWriters = 24;
  std::vector<std::promise<Result<json>>> answers(kWriters);
  for (int i = 0; i < kWriters; ++i) {
    dispatcher_.dispatch("ui_pref_set", {{"key", "k" + std::to_string(i)}, {"value", i}},
                         [&answers, i](Result<json> r) { answers[i].set_value(std::move(r)); });
  }
  // Waiting for every answer before reading the file means all 24 writes have ended.
  for (auto& a : answers) ASSERT_TRUE(a.get_future().get().ok());
  json stored = parse_json(read_text(file()));
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(stored["k" + std::to_string(i)], i) << i;
}

}  // namespace
}  // namespace lark
