/*
 * Gathers facts about this machine for three diagnostics commands. Local helpers follow libcurl's
 * choice of proxy from the environment. scheme_and_host extracts a lower-cased scheme and host,
 * no_proxy_names matches the host against a no_proxy list, and proxy_for_url tries the proxy
 * variables in turn. cmd_diagnostics combines paths, backups, database facts, the proxy and the
 * key status. cmd_diagnostics_cloud times one GET through the relay, and
 * cmd_diagnostics_credential_store reports where secrets go by trying a write to the keyring.
 * Every address returned is passed through mask_credentials first.
 */
#include "app/diagnostics.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "store/backup.h"
#include "store/database.h"
#include "base/build_target.h"
#include "cloudlink/cloud_relay.h"
#include "secrets/credential_store.h"
#include "secrets/secret_file.h"
#include "secrets/security.h"

namespace lark {
namespace {

namespace fs = std::filesystem;

// The timeout given to the one request of cmd_diagnostics_cloud.
constexpr std::uint64_t kCloudCheckSecs = 5;

// The variable's value when it is set and not empty (libcurl skips empty ones too).
std::optional<std::string> env_value(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// ASCII-only case mapping: bytes outside A–Z are left unchanged, so multibyte UTF-8 passes through
// and the result does not depend on the locale. upper below works the same way.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return out;
}

// Scheme and host of a URL ("https", "example.com"); the host without port, brackets or user.
std::pair<std::string, std::string> scheme_and_host(std::string_view url) {
  // When the text has no "://", both parts are returned empty.
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // A bracketed IPv6 host "[::1]:443" gives "::1". The plain colon search would instead cut it at
  // its first colon.
  if (rest.starts_with('[')) {
    rest = rest.substr(1, rest.find(']') - 1);
  } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    rest = rest.substr(0, colon);
  }
  return {lower(url.substr(0, sep)), lower(rest)};
}

// Entries are split on commas and spaces, and the empty entries from ", " are skipped. A leading
// dot is stripped, so ".example.com" matches both "example.com" and "a.example.com". The suffix
// test needs a dot boundary, so "badexample.com" does not match. The loop ends when start passes
// the list's size; an empty list returns false.
bool no_proxy_names(std::string_view list, const std::string& host) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(", ", start);
    if (end == std::string_view::npos) end = list.size();
    std::string entry = lower(list.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.front() == '.') entry.erase(0, 1);
    if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry))) return true;
  }
  return false;
}

// "bytes" is the main file plus its "-wal" file when one exists; a failed size read of the main
// file counts as 0. On an open or query failure, "drafts" becomes null and "error" holds the
// message.
json database_facts(const fs::path& file) {
  std::error_code ec;
  json out{{"bytes", 0}, {"drafts", 0}, {"error", nullptr}, {"path", file.string()}};
  if (!fs::exists(file, ec)) return out;  // not made yet: the first store command makes it
  std::uintmax_t bytes = fs::file_size(file, ec);
  if (ec) bytes = 0;
  const std::uintmax_t wal = fs::file_size(fs::path(file.string() + "-wal"), ec);
  if (!ec) bytes += wal;
  out["bytes"] = bytes;
  auto conn = db::open(file);
  if (!conn) {
    out["drafts"] = nullptr;
    out["error"] = conn.error();
    return out;
  }
  auto stmt = conn->prepare("SELECT count(*) FROM drafts");
  // A prepare failure is folded into row, so a single branch reports either failure.
  Result<bool> row = stmt ? stmt->step() : Result<bool>(stmt.take_error());
  if (!row) {
    out["drafts"] = nullptr;
    out["error"] = row.error();
  } else {
    out["drafts"] = stmt->column_int64(0);
  }
  return out;
}

}  // namespace

std::string mask_credentials(std::string_view url) {
  const auto sep = url.find("://");
  const size_t start = sep == std::string_view::npos ? 0 : sep + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + "***" + std::string(url.substr(start + at));
}

ProxyChoice proxy_for_url(std::string_view url) {
  const auto [scheme, host] = scheme_and_host(url);
  // Only the first of no_proxy and NO_PROXY that is set and non-empty is consulted. Because of the
  // break, NO_PROXY is not read once no_proxy is set, even when no_proxy does not name the host.
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (auto list = env_value(name)) {
      if (no_proxy_names(*list, host)) return {};
      break;
    }
  }
  // The variables are tried in order, and the first set and non-empty one wins. For https this is
  // https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY; for http it is http_proxy, all_proxy,
  // ALL_PROXY.
  std::vector<std::string> names{scheme + "_proxy"};
  // libcurl ignores HTTP_PROXY: in a CGI program it could be set by a request header.
  if (scheme != "http") names.push_back(upper(scheme) + "_PROXY");
  names.push_back("all_proxy");
  names.push_back("ALL_PROXY");
  for (const auto& name : names) {
    if (auto v = env_value(name)) return {std::move(v), name};
  }
  return {};
}

Result<json> cmd_diagnostics(const Args&, CommandContext& ctx) {
  auto data = ctx.paths.data_dir();
  if (!data) return data.take_error();
  auto logs = ctx.paths.log_dir();
  // A failed log directory does not stop the report; "logDir" is then null.
  auto store = db::db_path(ctx.paths);
  if (!store) return store.take_error();

  // "latest" is the created_at of the first entry that list_backups returns, and null when there
  // are none.
  const auto backups = db::list_backups(db::backup_dir(*store));
  const std::string base = cloud_base_from_env();
  const ProxyChoice proxy = proxy_for_url(base);
  auto key = security::keys();
  return json{
      {"arch", kBuildArch},
      {"backups",
       {{"count", backups.size()},
        {"directory", db::backup_dir(*store).string()},
        {"latest", backups.empty() ? json(nullptr) : json(backups.front().created_at)}}},
      {"cloudBase", mask_credentials(base)},
      {"dataDir", data->string()},
      {"database", database_facts(*store)},
      {"fernetKey", {{"configured", key.ok()}, {"problem", key ? json(nullptr) : json(key.error().display())}}},
      {"logDir", logs ? json(logs->string()) : json(nullptr)},
      {"platform", kBuildPlatform},
      {"proxy",
       {{"address", proxy.address ? json(mask_credentials(*proxy.address)) : json(nullptr)},
        {"enabled", proxy.address.has_value()},
        {"variable", proxy.address ? json(proxy.variable) : json(nullptr)}}},
      {"version", LARK_VERSION},
  };
}

Result<json> cmd_diagnostics_cloud(const Args&, CommandContext&) {
  const std::string base = cloud_base_from_env();
  CloudCall call;
  call.method = "GET";
  call.path = "/api/v1/plans";
  call.timeout_secs = kCloudCheckSecs;
  // A steady clock is used, so changes to the wall clock do not distort elapsedMs. The time is
  // reported whether or not the request succeeded.
  const auto start = std::chrono::steady_clock::now();
  auto response = cloud_request(base, std::move(call));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return json{{"base", mask_credentials(base)},
              {"elapsedMs", elapsed},
              {"error", response ? json(nullptr) : json(response.error())},
              {"reachable", response.ok()},
              {"status", response ? json(response->status) : json(nullptr)}};
}

Result<json> cmd_diagnostics_credential_store(const Args&, CommandContext& ctx) {
  auto data = ctx.paths.data_dir();
  if (!data) return data.take_error();
  const fs::path file = SecretFile(*data).path();
  std::error_code ec;
  const bool file_exists = fs::exists(file, ec);

  // The same write that store_secret tries first; its failure is what sends secrets to the file.
  auto entry = CredentialEntry::make(kCredentialService, "__probe__");
  // store starts as "keyring" and becomes "file" on either failure: the entry cannot be made, or
  // the write of "probe" to it fails.
  std::string store = "keyring", reason;
  if (!entry) {
    store = "file";
    reason = "系统密钥环不可用（" + entry.error().text() + "），机密保存在文件 " + file.string();
  } else if (auto set = make_platform_credential_store()->set_secret(*entry, "probe"); set) {
    reason = "系统密钥环（Secret Service）可以写入，机密保存在密钥环中";
    if (file_exists) reason += "；备用文件 " + file.string() + " 里仍有以前存入的机密";
  } else {
    store = "file";
    reason = "系统密钥环不可用（" + set.error().text() + "），机密保存在文件 " + file.string();
  }
  return json{{"fallbackFile", file.string()},
              {"fallbackFileExists", file_exists},
              {"reason", reason},
              {"store", store}};
}

}  // namespace lark
