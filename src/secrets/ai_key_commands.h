// The AI key commands: decryption of a cloud-issued Fernet token with the key in LARK_FERNET_KEY,
// and a check of that key. Event-loop commands: short, local, stateless.
#pragma once

#include "command/command.h"

namespace lark {

// decrypt_ai_key {keyCipher} → the plain provider key, or "解密失败（检查云端 Fernet 密钥配置）: {why}".
Result<json> cmd_decrypt_ai_key(const Args& args, CommandContext& ctx);
// probe_fernet_key → null when LARK_FERNET_KEY is usable, else the key-configuration text; never fails.
Result<json> cmd_probe_fernet_key(const Args& args, CommandContext& ctx);

}  // namespace lark
