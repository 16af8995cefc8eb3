// Fernet tokens: how a provider key travels to the client, readable only with the Fernet key
// that the operator gives both the service and the client.
//
// A token is version byte 0x80, the time of making (8 bytes, big-endian seconds), a random
// 16-byte IV, the AES-128-CBC ciphertext of the plaintext with PKCS#7 padding, and an
// HMAC-SHA256 over all of that; the whole in URL-safe base64 with padding. The key's first 16
// bytes sign, its last 16 encipher. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lark::cloud {

using FernetKey = std::array<unsigned char, 32>;

// The 32 bytes of a key's text form: URL-safe base64, 44 characters ending in "=" or the same 43
// without it, white space around ignored. Only the canonical form is taken (no stray bits in the
// last character), as the client takes no other.
Result<FernetKey> parse_fernet_key(std::string_view text);

// A fresh token for `plaintext`, stamped with `now` (seconds since 1970). Fails only when
// OpenSSL's generator or cipher does.
Result<std::string> fernet_encrypt(const FernetKey& key, std::string_view plaintext, std::int64_t now);

}  // namespace lark::cloud
