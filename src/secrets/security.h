// security: decryption of the AI provider keys that the cloud hands out as Fernet tokens
// (AES-128-CBC with PKCS#7 padding, authenticated with HMAC-SHA256, in URL-safe base64).
//
// The Fernet key comes from the environment variable LARK_FERNET_KEY, read afresh at every call;
// nothing is kept, and no token's timestamp is examined. Every function is safe on any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/result.h"

namespace lark::security {

// 32 bytes: the signing key (HMAC-SHA256) in the first 16, the encryption key (AES-128) in the last 16.
using FernetKey = std::array<unsigned char, 32>;

struct CryptoError {
  enum class Kind {
    MalformedToken,        // "密文格式不合法"
    AuthenticationFailed,  // "密钥不匹配或密文被篡改": another key, or an altered token
    Expired,               // "密文已过期"; never produced, since no timestamp is examined
    KeyConfiguration,      // "LARK_FERNET_KEY 配置有误: {reason}"
  };
  Kind kind;
  std::string reason;  // only for KeyConfiguration

  std::string display() const;
};

template <class T>
using CryptoResult = Expected<T, CryptoError>;

// The key from LARK_FERNET_KEY, or a KeyConfiguration error: "未设置" when the variable is unset or
// not UTF-8, "为空" when it is blank, else the reason from derive().
CryptoResult<FernetKey> keys();

// The 32 bytes of a key's text form (URL-safe base64, padded or not, whitespace around ignored),
// or the reason why it is not usable.
Result<FernetKey> derive(std::string_view text);

// The plaintext of a token, checked in this order: text length 80..8192 after trimming, base64,
// decoded length and version byte, HMAC, whole cipher blocks, PKCS#7 padding, UTF-8.
CryptoResult<std::string> decrypt_with(const FernetKey& key, std::string_view token);

}  // namespace lark::security
