// Password hashing and random secrets.
//
// Passwords are stored as "pbkdf2_sha256$<iterations>$<salt>$<key>" (salt and key in unpadded
// URL-safe base64): PBKDF2-HMAC-SHA256 with a 16-byte random salt and 600,000 iterations, about
// 150 ms on one core by design, so that a stolen table is slow to attack. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lark::cloud {

inline constexpr int kPasswordIterations = 600'000;

// The stored form of a new password.
std::string hash_password(std::string_view password);
// True when `password` matches the stored form (compared in constant time). A malformed stored
// form never matches.
bool verify_password(std::string_view password, std::string_view stored);

// `bytes` random bytes from OpenSSL's generator, as unpadded URL-safe base64.
std::string random_token(std::size_t bytes);
// Lower-case hex SHA-256 of the text: how session tokens are kept.
std::string sha256_hex(std::string_view text);

std::string base64url(const unsigned char* data, std::size_t size);

}  // namespace lark::cloud
