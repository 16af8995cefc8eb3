// The secret store against a real Secret Service (gnome-keyring) in a private D-Bus session.
// session.sh starts the session for each CTest entry; every suite checks that it runs in the mode
// it was written for.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "answer.h"
#include "secrets/credential_store.h"

namespace lark {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::run_process;

// What `secret-tool lookup service LarkwellStudio account KEY` prints, or nullopt when it finds nothing.
std::optional<std::string> secret_tool_lookup(const std::string& key) {
  auto r = run_process({"secret-tool", "lookup", "service", "LarkwellStudio", "account", key});
  if (r.exit_code != 0) return std::nullopt;
  return r.out;
}

// How many items `secret-tool search --all` lists for the key.
int secret_tool_item_count(const std::string& key) {
  auto r = run_process({"secret-tool", "search", "--all", "service", "LarkwellStudio", "account", key});
  std::istringstream lines(r.out + r.err);
  int items = 0;
  for (std::string line; std::getline(lines, line);) items += line.rfind("[/", 0) == 0;
  return items;
}

CredentialEntry entry(const std::string& key) { return *CredentialEntry::make(kCredentialService, key); }

// Commands run with their own data directory; the session's bus comes from the environment.
class SessionTest : public ::testing::Test {
 protected:
  explicit SessionTest(const char* mode) : mode_(mode) {}
  void SetUp() override {
    const char* session = std::getenv("LARK_TEST_SESSION");
    if (session == nullptr || mode_ != session) GTEST_SKIP() << "needs tests/secrets/session.sh " << mode_;
  }
  std::map<std::string, std::string> env() const { return {{"XDG_DATA_HOME", tmp_.path() + "/data"}}; }
  fs::path data_dir() const { return fs::path(tmp_.path()) / "data" / "com.larkwell.studio"; }
  fs::path file() const { return data_dir() / "credentials.dat"; }
  void write_file(const std::string& text) const { test::write_file(file(), text); }
  test::Answer store(const std::string& key, const std::string& value) const {
    return call("store_secret", {{"key", key}, {"value", value}}, env());
  }
  test::Answer get(const std::string& key) const { return call("get_secret", {{"key", key}}, env()); }
  test::Answer erase(const std::string& key) const { return call("delete_secret", {{"key", key}}, env()); }
  test::Answer probe() const { return call("probe_credential_store", json::object(), env()); }
  test::Answer diagnose() const { return call("diagnostics_credential_store", json::object(), env()); }

  std::string mode_;
  test::TempDir tmp_;
};

// ---- a working Secret Service ----

class UnlockedKeyring : public SessionTest {
 protected:
  UnlockedKeyring() : SessionTest("unlocked") {}
};

TEST_F(UnlockedKeyring, StoredSecretIsTheKeyringItem) {
  ASSERT_TRUE(store("auth.session.token", "tok-1").ok);
  ASSERT_TRUE(store("auth.session.token", "tok-2").ok);
  EXPECT_EQ(secret_tool_lookup("auth.session.token"), "tok-2");
  EXPECT_EQ(secret_tool_item_count("auth.session.token"), 1);  // replaced, not added
  EXPECT_EQ(get("auth.session.token").value, "tok-2");
  EXPECT_FALSE(fs::exists(data_dir()));  // the file is never touched
}

TEST_F(UnlockedKeyring, NoItemIsNullWithoutALookAtTheFile) {
  write_file(R"({"only.in.file":"stale"})");
  auto a = get("only.in.file");
  ASSERT_TRUE(a.ok) << a.err;
  EXPECT_EQ(a.value, nullptr);
}

TEST_F(UnlockedKeyring, StoreLeavesAnOlderFileCopyAndDeleteClearsBothPlaces) {
  write_file(R"({"k":"old","other":"x"})");
  ASSERT_TRUE(store("k", "new").ok);
  EXPECT_EQ(test::read_file(file()), R"({"k":"old","other":"x"})");
  auto a = erase("k");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(secret_tool_lookup("k"), std::nullopt);
  EXPECT_EQ(test::read_file(file()), R"({"other":"x"})");
  EXPECT_EQ(get("k").value, nullptr);
  EXPECT_TRUE(erase("k").ok);  // nothing left anywhere
}

TEST_F(UnlockedKeyring, ProbeLeavesTheProbeItem) {
  auto a = probe();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["store"], "keyring");
  EXPECT_EQ(a.value["platform"], "linux");
  EXPECT_EQ(secret_tool_lookup("__probe__"), "probe");
  EXPECT_EQ(get("__probe__").value, "probe");
}

TEST_F(UnlockedKeyring, DiagnosticsNameTheKeyringAndAnOldFile) {
  auto a = diagnose();
  ASSERT_TRUE(a.ok) << a.err;
  EXPECT_EQ(a.value["store"], "keyring");
  EXPECT_EQ(a.value["reason"], "系统密钥环（Secret Service）可以写入，机密保存在密钥环中");
  EXPECT_EQ(a.value["fallbackFile"], file().string());
  EXPECT_EQ(a.value["fallbackFileExists"], false);
  write_file(R"({"k":"left behind"})");
  a = diagnose();
  EXPECT_EQ(a.value["store"], "keyring");
  EXPECT_EQ(a.value["fallbackFileExists"], true);
  EXPECT_NE(a.value["reason"].get<std::string>().find(file().string() + " 里仍有以前存入的机密"), std::string::npos);
  EXPECT_EQ(a.value.dump().find("left behind"), std::string::npos);
}

TEST_F(UnlockedKeyring, EmptyKey) {
  auto a = store("", "v");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.err, "keyring init failed: Attribute user is invalid: cannot be empty");
  write_file(R"({"":"file value","k":"v"})");
  EXPECT_EQ(get("").value, "file value");
  ASSERT_TRUE(erase("").ok);
  EXPECT_EQ(test::read_file(file()), R"({"k":"v"})");
}

TEST_F(UnlockedKeyring, AwkwardKeysAndValuesRoundTrip) {
  const std::pair<std::string, std::string> rows[] = {
      {"line\nbreak", "value\r\nwith\nbreaks"},
      {"\"quoted\" 'key'", "{\"json\":\"inside\"}"},
      {"云雀.账号", "令牌：全角，标点。🐦"},
      {"empty value", ""},
      {"nul", std::string("before\0after", 12)},
      {"big", std::string(1 << 20, 'v')},
  };
  for (const auto& [key, value] : rows) ASSERT_TRUE(store(key, value).ok) << key;
  for (const auto& [key, value] : rows) EXPECT_EQ(get(key).value, value) << key;
  EXPECT_EQ(secret_tool_lookup("云雀.账号"), "令牌：全角，标点。🐦");
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(UnlockedKeyring, ItemsOfOtherToolsAreFound) {
  auto r = run_process({"secret-tool", "store", "--label=by hand", "service", "LarkwellStudio", "account", "manual"}, {},
                       "typed in");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(get("manual").value, "typed in");
}

TEST_F(UnlockedKeyring, SecretThatIsNotUtf8ReadsTheFileInstead) {
  auto r = run_process({"secret-tool", "store", "--label=binary", "service", "LarkwellStudio", "account", "raw"}, {},
                       std::string("\xff\xfe\x01", 3));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto got = make_platform_credential_store()->get_secret(entry("raw"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, CredentialFailure::Other);
  EXPECT_EQ(got.error().text(), "Data is not UTF-8 encoded");

  EXPECT_EQ(get("raw").value, nullptr);
  write_file(R"({"raw":"from the file"})");
  EXPECT_EQ(get("raw").value, "from the file");
}

TEST_F(UnlockedKeyring, MissingItemsAreNoEntry) {
  auto store = make_platform_credential_store();
  auto got = store->get_secret(entry("absent"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, CredentialFailure::NoEntry);
  EXPECT_EQ(got.error().text(), "No matching entry found in secure storage");
  auto deleted = store->delete_secret(entry("absent"));
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().kind, CredentialFailure::NoEntry);
}

TEST_F(UnlockedKeyring, ThreadsUseTheStoreAtTheSameTime) {
  constexpr int kThreads = 6, kRounds = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRounds; ++i) {
        auto store = make_platform_credential_store();
        const std::string key = "thread" + std::to_string(t) + "." + std::to_string(i);
        EXPECT_TRUE(store->set_secret(entry(key), "value of " + key).ok()) << key;
        auto got = store->get_secret(entry(key));
        EXPECT_TRUE(got.ok() && *got == "value of " + key) << key;
        if (i % 2 == 1) {
          EXPECT_TRUE(store->delete_secret(entry(key)).ok()) << key;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRounds; ++i) {
      const std::string key = "thread" + std::to_string(t) + "." + std::to_string(i);
      EXPECT_EQ(secret_tool_lookup(key), i % 2 == 1 ? std::nullopt : std::optional<std::string>("value of " + key));
    }
}

// ---- a keyring that exists but is locked, with no way to ask for its password ----

class LockedKeyring : public SessionTest {
 protected:
  LockedKeyring() : SessionTest("locked") {}
};

TEST_F(LockedKeyring, SecretsGoToTheFileAndAreReadBackFromIt) {
  ASSERT_TRUE(store("auth.session.token", "tok").ok);
  EXPECT_EQ(test::read_file(file()), R"({"auth.session.token":"tok"})");
  EXPECT_EQ(get("auth.session.token").value, "tok");
  EXPECT_EQ(probe().value["store"], "encryptedfile");
  ASSERT_TRUE(erase("auth.session.token").ok);
  EXPECT_EQ(test::read_file(file()), "{}");
}

TEST_F(LockedKeyring, DiagnosticsNameTheFileAndWhy) {
  auto a = diagnose();
  ASSERT_TRUE(a.ok) << a.err;
  EXPECT_EQ(a.value["store"], "file");
  const std::string reason = a.value["reason"];
  EXPECT_TRUE(reason.starts_with("系统密钥环不可用（Couldn't access platform secure storage: ")) << reason;
  EXPECT_TRUE(reason.ends_with("），机密保存在文件 " + file().string())) << reason;
}

TEST_F(LockedKeyring, IsNoStorageAccess) {
  auto store = make_platform_credential_store();
  auto set = store->set_secret(entry("k"), "v");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().kind, CredentialFailure::NoStorageAccess) << set.error().text();
  auto got = store->get_secret(entry("k"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, CredentialFailure::NoStorageAccess) << got.error().text();
}

// ---- a session bus without any Secret Service ----

class NoSecretService : public SessionTest {
 protected:
  NoSecretService() : SessionTest("bare") {}
};

TEST_F(NoSecretService, SecretsGoToTheFile) {
  ASSERT_TRUE(store("a", "1").ok);
  ASSERT_TRUE(store("b", "2").ok);
  EXPECT_EQ(get("a").value, "1");
  EXPECT_EQ(probe().value["store"], "encryptedfile");
  ASSERT_TRUE(erase("a").ok);
  EXPECT_EQ(test::read_file(file()), R"({"b":"2"})");

  auto diagnosed = diagnose();
  EXPECT_EQ(diagnosed.value["store"], "file");
  EXPECT_EQ(diagnosed.value["fallbackFileExists"], true);
  EXPECT_TRUE(diagnosed.value["reason"].get<std::string>().starts_with("系统密钥环不可用（Couldn't access platform secure storage: "))
      << diagnosed.value["reason"];

  auto set = make_platform_credential_store()->set_secret(entry("a"), "1");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().kind, CredentialFailure::NoStorageAccess);
  EXPECT_EQ(set.error().text().rfind("Couldn't access platform secure storage: ", 0), 0u) << set.error().text();
}

// A service that owns the Secret Service's name on the bus and never answers a call, like a
// keyring waiting on an unlock prompt that nobody sees.
class SilentSecretService {
 public:
  SilentSecretService() {
    GError* error = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!conn_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    g_dbus_connection_add_filter(conn_, &SilentSecretService::swallow_calls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    EXPECT_EQ(result, 1u);  // primary owner
  }
  ~SilentSecretService() {
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
  }

 private:
  // Runs on GDBus's worker thread: incoming method calls are dropped, so no reply is ever sent.
  static GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }
  GDBusConnection* conn_ = nullptr;
};

class HangingSecretService : public SessionTest {
 protected:
  HangingSecretService() : SessionTest("bare") {}
};

TEST_F(HangingSecretService, EveryCallGivesUpAtItsDeadline) {
  SilentSecretService silent;
  auto store = make_platform_credential_store(std::chrono::milliseconds(500));
  const std::string expected = "Couldn't access platform secure storage: the Secret Service did not answer within 500 ms";
  auto set = store->set_secret(entry("k"), "v");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().kind, CredentialFailure::NoStorageAccess);
  EXPECT_EQ(set.error().text(), expected);
  auto got = store->get_secret(entry("k"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), expected);
  auto deleted = store->delete_secret(entry("k"));
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().text(), expected);
}

}  // namespace
}  // namespace lark
