/*
 * Builds Fernet tokens with OpenSSL. parse_fernet_key turns the operator's base64 text into the
 * 32-byte key. fernet_encrypt lays out the header, encrypts with the key's second half, signs with
 * its first half and encodes the result. Both functions use one URL-safe base64 alphabet, decoding
 * with it in one and encoding in the other. Every OpenSSL failure becomes a failed Result with a
 * short message.
 */
#include "cloud/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

namespace lark::cloud {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr unsigned char kVersion = 0x80;
constexpr const char* kKeyForm = "must be URL-safe base64 of 32 bytes (44 characters ending in \"=\")";

// Only ASCII white space is dropped; all-blank text becomes empty and is then refused by the
// length check.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto start = s.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(kSpace) - start + 1);
}

// Bits gather in acc and leave six at a time, and only the low bits are ever masked out, so bits
// shifted past 32 do not matter. One byte gives two characters plus "==", and an 89-byte token
// gives 120 characters ending in one "=".
std::string base64url_padded(const Bytes& data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : data) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3F]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3F]);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

Result<FernetKey> parse_fernet_key(std::string_view text) {
  text = trim(text);
  // The padding "=" is optional; after this step both accepted forms are the same 43 significant
  // characters.
  if (text.size() == 44 && text.back() == '=') text.remove_suffix(1);
  if (text.size() != 43) return fail(kKeyForm);
  FernetKey key{};
  std::size_t n = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const auto v = kAlphabet.find(c);
    if (v == std::string_view::npos) return fail(kKeyForm);
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // 258 bits yield exactly 32 whole bytes, so n stops at 32 and stays within key.
      key[n++] = static_cast<unsigned char>((acc >> bits) & 0xFF);
    }
  }
  // 43 characters carry 258 bits: the last two must be zero.
  if ((acc & ((1u << bits) - 1)) != 0) {
    // Wipes the decoded bytes before refusing, so no partly decoded key is left in memory.
    OPENSSL_cleanse(key.data(), key.size());
    return fail(kKeyForm);
  }
  return key;
}

Result<std::string> fernet_encrypt(const FernetKey& key, std::string_view plaintext, std::int64_t now) {
  Bytes token(1 + 8 + 16);
  token[0] = kVersion;
  // i = 0 shifts by 56, so the most significant byte comes first, which makes the time big-endian.
  for (int i = 0; i < 8; ++i) token[1 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(now) >> (56 - 8 * i));
  unsigned char* iv = token.data() + 9;
  if (RAND_bytes(iv, 16) != 1) return fail("the random generator failed");

  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data() + 16, iv) != 1)
    return fail("the cipher could not be set up");
  // PKCS#7 padding is OpenSSL's default for CBC: always 1 to 16 bytes, a whole block at most.
  const std::size_t header = token.size();
  // Leaves room for the largest padding. For 20 bytes of plaintext the cipher writes 32, and the
  // resize below cuts the token back to 25 + 32 bytes.
  token.resize(header + plaintext.size() + 16);
  int n = 0, tail = 0;
  if (EVP_EncryptUpdate(ctx.get(), token.data() + header, &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), token.data() + header + n, &tail) != 1)
    return fail("encryption failed");
  token.resize(header + static_cast<std::size_t>(n + tail));

  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  // The MAC covers version, time, IV and ciphertext and is keyed with the first 16 key bytes.
  // SHA-256 must give 32 bytes, which are appended before encoding.
  if (HMAC(EVP_sha256(), key.data(), 16, token.data(), token.size(), mac, &mac_size) == nullptr || mac_size != 32)
    return fail("signing failed");
  token.insert(token.end(), mac, mac + mac_size);
  return base64url_padded(token);
}

}  // namespace lark::cloud
