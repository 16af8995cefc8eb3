#include "secrets/secret_commands.h"

#include "base/build_target.h"
#include "secrets/credential_store.h"
#include "secrets/secret_file.h"

namespace lark {
namespace {

// The account of the item that the probe writes.
constexpr const char* kProbeAccount = "__probe__";

}  // namespace

Result<json> cmd_store_secret(const Args& args, CommandContext& ctx) {
  const std::string key = args.str("key");
  const std::string value = args.str("value");
  auto entry = CredentialEntry::make(kCredentialService, key);
  if (!entry) return fail("keyring init failed: " + entry.error().text());
  auto stored = make_platform_credential_store()->set_secret(*entry, value);
  if (stored) return json(nullptr);  // a copy an earlier fallback left in the file stays there
  const CredentialFailure kind = stored.error().kind;
  if (kind != CredentialFailure::NoStorageAccess && kind != CredentialFailure::PlatformFailure)
    return fail("set_password: " + stored.error().text());

  auto dir = ctx.paths.data_dir();
  if (!dir) return fail("app_data_dir: " + dir.error());
  if (auto put = SecretFile(*dir).put(key, value); !put) return put.take_error();
  return json(nullptr);
}

Result<json> cmd_get_secret(const Args& args, CommandContext& ctx) {
  const std::string key = args.str("key");
  if (auto entry = CredentialEntry::make(kCredentialService, key)) {
    auto got = make_platform_credential_store()->get_secret(*entry);
    if (got) return json(*got);
    // The store answered that it has no such item: the file is not consulted.
    if (got.error().kind == CredentialFailure::NoEntry) return json(nullptr);
  }
  auto dir = ctx.paths.data_dir();
  if (!dir) return dir.take_error();
  auto value = SecretFile(*dir).get(key);
  return value ? json(*value) : json(nullptr);
}

Result<json> cmd_delete_secret(const Args& args, CommandContext& ctx) {
  const std::string key = args.str("key");
  if (auto entry = CredentialEntry::make(kCredentialService, key)) {
    (void)make_platform_credential_store()->delete_secret(*entry);  // no item is fine, so is no store
  }
  auto dir = ctx.paths.data_dir();
  if (!dir) return dir.take_error();
  (void)SecretFile(*dir).erase(key);  // a failed rewrite is not the caller's concern
  return json(nullptr);
}

Result<json> cmd_probe_credential_store(const Args&, CommandContext&) {
  auto entry = CredentialEntry::make(kCredentialService, kProbeAccount);
  // The probe item stays in the store: removing it would be one more call that can hang or fail.
  const bool keyring = entry && make_platform_credential_store()->set_secret(*entry, "probe").ok();
  return json{{"arch", kBuildArch}, {"platform", kBuildPlatform}, {"store", keyring ? "keyring" : "encryptedfile"}};
}

}  // namespace lark
