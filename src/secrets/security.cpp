/*
 * Decrypts Fernet tokens step by step: decode_either turns the trimmed text into bytes, the
 * HMAC-SHA256 tag in the last 32 bytes is checked in constant time, and only then is the cipher
 * text decrypted and its PKCS#7 padding removed by hand. keys() reads LARK_FERNET_KEY on every
 * call and passes its text to derive(), which takes padded or unpadded base64 and requires exactly
 * 32 bytes. The decoded key bytes and the decrypted buffer are wiped with OPENSSL_cleanse once
 * their contents are copied out.
 */
#include "secrets/security.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "base/utf8.h"

namespace lark::security {
namespace {

using Bytes = std::vector<unsigned char>;

// Bounds on the trimmed text, checked before any decoding. The smallest token (73 bytes) needs 98
// characters unpadded, so 80 only rejects what could never decode to a full token.
constexpr std::size_t kMinTokenText = 80;
constexpr std::size_t kMaxTokenText = 8192;
// Byte 0 is the version, bytes 1..8 the timestamp and bytes 9..24 the IV, which is why decryption
// reads the IV at offset 9.
constexpr std::size_t kHeader = 1 + 8 + 16;  // version, timestamp, IV
constexpr std::size_t kMac = 32;
// 25 + 32 + 16 = 73 bytes, so cipher_size below is at least 16.
constexpr std::size_t kMinToken = kHeader + kMac + 16;  // at least one cipher block
constexpr unsigned char kVersion = 0x80;

constexpr const char* kBadBase64 = "必须是 urlsafe-base64（44 字符，含末尾 '='）";

CryptoError malformed() { return {CryptoError::Kind::MalformedToken, {}}; }

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// URL-safe base64. With `padded`, the text must carry canonical padding (a multiple of four
// characters, "=" only as the last one or two); without, no "=" may appear. Either way the unused
// low bits of the last character must be zero, so every byte string has exactly one text form.
std::optional<Bytes> decode_urlsafe(std::string_view text, bool padded) {
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two '=' are stripped; a third stays in the text and makes sextet() fail.
    for (int i = 0; i < 2 && !text.empty() && text.back() == '='; ++i) text.remove_suffix(1);
  }
  // One leftover character holds only 6 bits, never a whole byte. Two leftover characters give one
  // byte and three give two.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
    }
  }
  // Example: "QQ" gives 12 bits, so one byte is written and 4 bits are left, and those must be
  // zero. bits is always below 8 here, so the shift is in range.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;  // stray bits
  return out;
}

// The padded form is tried first. Unpadded text whose length is a multiple of four decodes the
// same way in both passes.
std::optional<Bytes> decode_either(std::string_view text) {
  if (auto bytes = decode_urlsafe(text, true)) return bytes;
  return decode_urlsafe(text, false);
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// AES-128-CBC without padding removal; nullopt only when OpenSSL itself fails.
std::optional<Bytes> aes128_cbc_decrypt(const unsigned char* key, const unsigned char* iv,
                                        const unsigned char* data, std::size_t size) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1) return std::nullopt;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);  // PKCS#7 is checked by hand, as a malformed token
  Bytes out(size + 16);
  int n = 0, tail = 0;
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &n, data, static_cast<int>(size)) != 1) return std::nullopt;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1) return std::nullopt;
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

}  // namespace

std::string CryptoError::display() const {
  switch (kind) {
    case Kind::MalformedToken: return "密文格式不合法";
    case Kind::AuthenticationFailed: return "密钥不匹配或密文被篡改";
    case Kind::Expired: return "密文已过期";
    case Kind::KeyConfiguration: break;
  }
  return "LARK_FERNET_KEY 配置有误: " + reason;
}

Result<FernetKey> derive(std::string_view text) {
  auto bytes = decode_either(trim_unicode_space(text));
  if (!bytes) return fail(kBadBase64);
  // FernetKey{}.size() is 32. A wrong length is wiped before the error is returned, and only its
  // count is reported.
  if (bytes->size() != FernetKey{}.size()) {
    const std::size_t n = bytes->size();
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return fail("解码后 " + std::to_string(n) + " 字节，必须是 32 字节（Python: Fernet.generate_key()）");
  }
  FernetKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

CryptoResult<FernetKey> keys() {
  const char* raw = std::getenv("LARK_FERNET_KEY");
  // An unset variable and a value that is not UTF-8 report the same reason.
  if (raw == nullptr || !is_valid_utf8(raw)) return CryptoError{CryptoError::Kind::KeyConfiguration, "未设置"};
  if (trim_unicode_space(raw).empty()) return CryptoError{CryptoError::Kind::KeyConfiguration, "为空"};
  auto key = derive(raw);
  if (!key) return CryptoError{CryptoError::Kind::KeyConfiguration, key.error()};
  return *key;
}

CryptoResult<std::string> decrypt_with(const FernetKey& key, std::string_view token) {
  const std::string_view text = trim_unicode_space(token);
  if (text.size() < kMinTokenText || text.size() > kMaxTokenText) return malformed();
  auto decoded = decode_either(text);
  if (!decoded) return malformed();
  const Bytes& data = *decoded;
  if (data.size() < kMinToken || data[0] != kVersion) return malformed();

  // The tag covers the header and the cipher text. The HMAC takes the first 16 key bytes.
  const std::size_t signed_size = data.size() - kMac;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  if (HMAC(EVP_sha256(), key.data(), 16, data.data(), signed_size, mac, &mac_size) == nullptr || mac_size != kMac)
    return CryptoError{CryptoError::Kind::AuthenticationFailed, {}};
  if (CRYPTO_memcmp(mac, data.data() + signed_size, kMac) != 0)
    return CryptoError{CryptoError::Kind::AuthenticationFailed, {}};

  // Block alignment is checked only after the MAC, so a token signed with another key fails as
  // AuthenticationFailed, not as malformed.
  const std::size_t cipher_size = signed_size - kHeader;
  if (cipher_size % 16 != 0) return malformed();
  auto plain = aes128_cbc_decrypt(key.data() + 16, data.data() + 9, data.data() + kHeader, cipher_size);
  if (!plain) return malformed();

  const unsigned char pad = plain->empty() ? 0 : plain->back();
  // Example: a last byte of 4 requires the final four bytes all to be 4. Zero, values over 16, or
  // values longer than the plaintext are rejected.
  bool padding_ok = pad >= 1 && pad <= 16 && pad <= plain->size();
  for (std::size_t i = 0; padding_ok && i < pad; ++i) padding_ok = (*plain)[plain->size() - 1 - i] == pad;
  if (!padding_ok) {
    OPENSSL_cleanse(plain->data(), plain->size());
    return malformed();
  }
  // Example: 32 decrypted bytes ending in twelve bytes of 12 yield a 20-byte string.
  std::string result(plain->begin(), plain->end() - pad);
  OPENSSL_cleanse(plain->data(), plain->size());
  if (!is_valid_utf8(result)) return malformed();
  return result;
}

}  // namespace lark::security
