#include "secrets/ai_key_commands.h"

#include "secrets/security.h"

namespace lark {
namespace {

constexpr const char* kDecryptFailed = "解密失败（检查云端 Fernet 密钥配置）: ";

}  // namespace

Result<json> cmd_decrypt_ai_key(const Args& args, CommandContext&) {
  // The key is examined before the token: with an unusable key the token is not looked at.
  auto key = security::keys();
  if (!key) return fail(kDecryptFailed + key.error().display());
  auto plain = security::decrypt_with(*key, args.str("keyCipher"));
  if (!plain) return fail(kDecryptFailed + plain.error().display());
  return json(std::move(plain).value());
}

Result<json> cmd_probe_fernet_key(const Args&, CommandContext&) {
  auto key = security::keys();
  if (!key) return json(key.error().display());
  return json(nullptr);
}

}  // namespace lark
