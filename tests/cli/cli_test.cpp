// Drives the real `larkwell-studio call` binary.
#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"
#include "support/process.h"

namespace lark {
namespace {

using test::run_process;
using test::TempDir;

class CliTest : public ::testing::Test {
 protected:
  TempDir home_;
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.path()}, {"XDG_DATA_HOME", home_.path() + "/data"},
            {"XDG_CACHE_HOME", home_.path() + "/cache"}, {"XDG_CONFIG_HOME", home_.path() + "/config"}};
  }
  test::ProcessResult call(std::vector<std::string> words, const std::string& input = {}) {
    words.insert(words.begin(), {LARK_BINARY, "call"});
    return run_process(words, env(), input);
  }
};

TEST_F(CliTest, UsageErrorsExitTwoWithNothingOnStdout) {
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"app_paths", "not json"},
      {"app_paths", "[1,2]"},
      {"app_paths", "{}", "extra"},
      {"app_paths", "@/nonexistent/args.json"},
      // nesting deep enough to exhaust the stack when copied is refused before any command runs
      {"draft_create", "{\"payload\":" + std::string(50000, '[') + std::string(50000, ']') + "}"},
  };
  for (const auto& words : rows) {
    auto r = call(words);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
}

// Argument sources that are no file, or that would never end, are usage errors with a message
// that says why, never a crash or an endless read.
TEST_F(CliTest, ArgumentSourcesThatCannotBeReadAreRefused) {
  const std::string big = home_.path() + "/big.json";
  test::write_file(big, "");
  std::filesystem::resize_file(big, kMaxArgumentBytes + 1);  // sparse: one byte over the limit
  struct Row {
    std::vector<std::string> words;
    const char* says;
  } rows[] = {
      {{"app_paths", "@" + home_.path()}, "is a directory"},
      {{"app_paths", "@/dev/zero"}, "larger than 64 MiB"},
      {{"app_paths", "@" + big}, "larger than 64 MiB"},
  };
  for (const Row& row : rows) {
    auto r = call(row.words);
    EXPECT_EQ(r.exit_code, 2) << row.words[1] << ": " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
  }
  std::string input(kMaxArgumentBytes + 1, ' ');
  auto piped = call({"app_paths", "-"}, input);
  EXPECT_EQ(piped.exit_code, 2);
  EXPECT_NE(piped.err.find("larger than 64 MiB"), std::string::npos) << piped.err;
}

TEST_F(CliTest, ArgumentsUpToTheLimitAreRead) {
  // An argument file of exactly the limit, mostly padding around a small object.
  std::string text = "{\"text\":\"云雀\"}";
  text.resize(kMaxArgumentBytes, ' ');
  const std::string file = home_.path() + "/padded.json";
  test::write_file(file, text);
  auto r = call({"count_words", "@" + file});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"ok\":3}\n");
}

TEST_F(CliTest, NestingUpToTheLimitIsAccepted) {
  const int depth = kMaxJsonDepth - 1;  // the argument object itself is one level
  auto r = call({"app_paths", "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(CliTest, UnknownCommandPrintsErrLineAndExitsOne) {
  auto r = call({"Draft_List"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "{\"err\":\"Command Draft_List not found\"}\n");
}

TEST_F(CliTest, AppPathsFromArgumentFileAndStdin) {
  const std::string file = home_.path() + "/args.json";
  std::ofstream(file) << "{}";
  for (auto r : {call({"app_paths"}), call({"app_paths", "@" + file}), call({"app_paths", "-"}, "{}")}) {
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    json line = json::parse(r.out);
    EXPECT_EQ(line["ok"]["data"], home_.path() + "/data/com.larkwell.studio");
    EXPECT_EQ(line["ok"]["logs"], home_.path() + "/data/com.larkwell.studio/logs");
    EXPECT_EQ(line["ok"]["cache"], home_.path() + "/cache/com.larkwell.studio");
    EXPECT_EQ(line["ok"]["downloads"], "");  // no user-dirs.dirs and no ~/Downloads
  }
}

TEST_F(CliTest, DownloadsFromUserDirsAndKeysInAscendingOrder) {
  std::filesystem::create_directories(home_.path() + "/config");
  std::ofstream(home_.path() + "/config/user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n";
  auto r = call({"app_paths"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("{\"ok\":{\"cache\":", 0), 0u) << r.out;
  EXPECT_EQ(json::parse(r.out)["ok"]["downloads"], home_.path() + "/下载");
}

}  // namespace
}  // namespace lark
