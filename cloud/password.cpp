/*
 * Turns passwords into a self-describing stored string and checks them against it, and makes
 * random tokens and hex digests. hash_password draws a fresh salt, runs PBKDF2-HMAC-SHA256 through
 * derive and joins scheme, count, salt and key with '$'. verify_password splits that string,
 * bounds each field and derives again with the stored salt and count, so rows written under an
 * older kPasswordIterations still verify.
 */
#include "cloud/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <stdexcept>
#include <vector>

namespace lark::cloud {
namespace {

constexpr std::string_view kScheme = "pbkdf2_sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void random_bytes(unsigned char* out, std::size_t n) {
  // A failing generator must never yield a predictable salt or token.
  if (RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("random generator failed");
}

// Inverse of base64url: each character adds 6 bits and a byte is emitted once 8 are pending, so
// trailing bits that fill no byte are dropped and 22 characters (132 bits) give back 16 bytes. Any
// character outside kAlphabet fails, '=' padding included.
bool decode_base64url(std::string_view text, std::vector<unsigned char>& out) {
  out.clear();
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    auto pos = kAlphabet.find(c);
    if (pos == std::string_view::npos) return false;
    buffer = (buffer << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFF));
    }
  }
  return true;
}

void derive(std::string_view password, const unsigned char* salt, std::size_t salt_size, int iterations,
            unsigned char* key, std::size_t key_size) {
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                        static_cast<int>(salt_size), iterations, EVP_sha256(), static_cast<int>(key_size),
                        key) != 1)
    throw std::runtime_error("password hashing failed");
}

}  // namespace

std::string base64url(const unsigned char* data, std::size_t size) {
  std::string out;
  // Four characters per three bytes, rounded up: 16 bytes reserve 22, which is 21 full characters
  // plus one for the 2 leftover bits, zero-filled on the right below with no '=' after.
  out.reserve((size * 4 + 2) / 3);
  unsigned buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    buffer = (buffer << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
  return out;
}

std::string hash_password(std::string_view password) {
  unsigned char salt[kSaltBytes];
  unsigned char key[kKeyBytes];
  random_bytes(salt, sizeof salt);
  derive(password, salt, sizeof salt, kPasswordIterations, key, sizeof key);
  return std::string(kScheme) + "$" + std::to_string(kPasswordIterations) + "$" +
         base64url(salt, sizeof salt) + "$" + base64url(key, sizeof key);
}

bool verify_password(std::string_view password, std::string_view stored) {
  // scheme$iterations$salt$key
  std::string_view parts[4];
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // The first three fields must each end at a '$' and the fourth takes the rest, so a form with
    // fewer than three '$' fails; a '$' inside the last field reaches decode_base64url and fails
    // there.
    std::size_t end = i < 3 ? stored.find('$', start) : stored.size();
    if (end == std::string_view::npos) return false;
    parts[i] = stored.substr(start, end - start);
    start = end + 1;
  }
  if (parts[0] != kScheme) return false;
  int iterations = 0;
  auto [p, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  // The whole field must be a number from 1 to 10,000,000, which bounds the work one stored row
  // can demand; "600000x" fails on the end-pointer check.
  if (ec != std::errc() || p != parts[1].data() + parts[1].size() || iterations < 1 ||
      iterations > 10'000'000)
    return false;
  std::vector<unsigned char> salt, expected;
  // The 64-byte cap keeps the derived key inside key[] below; its length comes from the stored
  // key, not from kKeyBytes.
  if (!decode_base64url(parts[2], salt) || !decode_base64url(parts[3], expected) || salt.empty() ||
      expected.empty() || expected.size() > 64)
    return false;
  unsigned char key[64];
  derive(password, salt.data(), salt.size(), iterations, key, expected.size());
  // CRYPTO_memcmp takes the same time wherever the bytes first differ.
  return CRYPTO_memcmp(key, expected.data(), expected.size()) == 0;
}

std::string random_token(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  random_bytes(raw.data(), raw.size());
  return base64url(raw.data(), raw.size());
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  // High nibble first: byte 0xA5 becomes "a5", 64 characters for the whole digest.
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace lark::cloud
