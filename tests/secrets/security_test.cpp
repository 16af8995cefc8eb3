// Fernet decryption against tokens of a standard implementation (Python's cryptography package),
// the published test vectors, and hand-built tokens that break one rule at a time.
#include "secrets/security.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/json.h"
#include "support/process.h"

namespace lark::security {
namespace {

using Bytes = std::vector<unsigned char>;
using Kind = CryptoError::Kind;

constexpr const char* kMalformed = "密文格式不合法";
constexpr const char* kTampered = "密钥不匹配或密文被篡改";
constexpr const char* kBadBase64 = "必须是 urlsafe-base64（44 字符，含末尾 '='）";

std::string b64url(const Bytes& data, bool pad = true) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  if (!pad) out.erase(out.find_last_not_of('=') + 1);
  return out;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

FernetKey key_of(const std::string& text) {
  auto key = derive(text);
  EXPECT_TRUE(key.ok()) << text << ": " << (key ? "" : key.error());
  return key ? *key : FernetKey{};
}

// The display text of a decryption, or "ok:" and the plaintext.
std::string outcome(const FernetKey& key, std::string_view token) {
  auto r = decrypt_with(key, token);
  return r ? "ok:" + *r : r.error().display();
}

// Appends the HMAC of `body` under the signing half of `key`.
Bytes seal(const FernetKey& key, Bytes body) {
  unsigned char mac[32];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), 16, body.data(), body.size(), mac, &n);
  body.insert(body.end(), mac, mac + n);
  return body;
}

// Raw AES-128-CBC over whole blocks under the encryption half of `key`, no padding added.
Bytes encrypt_blocks(const FernetKey& key, const Bytes& iv, const Bytes& blocks) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data() + 16, iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(blocks.size() + 16);
  int n = 0, tail = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, blocks.data(), static_cast<int>(blocks.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

// version, timestamp, IV, then the cipher bytes.
Bytes body_of(unsigned char version, const Bytes& cipher) {
  Bytes body{version, 0, 0, 0, 0, 0x1d, 0xc0, 0x9e, 0xb0};
  for (int i = 0; i < 16; ++i) body.push_back(static_cast<unsigned char>(i));
  body.insert(body.end(), cipher.begin(), cipher.end());
  return body;
}

Bytes iv() {
  Bytes v;
  for (int i = 0; i < 16; ++i) v.push_back(static_cast<unsigned char>(i));
  return v;
}

// A block of plaintext ending in the given bytes, as PKCS#7 padding would (or would not) leave it.
Bytes block_ending(const Bytes& tail) {
  Bytes block(16 - tail.size(), 'k');
  block.insert(block.end(), tail.begin(), tail.end());
  return block;
}

json read_vectors(const std::string& name) {
  std::ifstream in(std::string(LARK_SOURCE_DIR) + "/tests/secrets/testdata/" + name);
  std::stringstream text;
  text << in.rdbuf();
  json doc = parse_json(text.str());
  EXPECT_TRUE(doc.is_array()) << name;
  return doc;
}

// ---- keys and derive ----

const std::string kKey44 = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";

TEST(Derive, AcceptsUrlSafeKeysWithOrWithoutPadding) {
  const FernetKey expected = key_of(kKey44);
  for (const std::string& text : {kKey44, kKey44.substr(0, 43), " \t" + kKey44 + "\n", "\u3000" + kKey44.substr(0, 43) + "\r\n"}) {
    auto key = derive(text);
    ASSERT_TRUE(key.ok()) << text;
    EXPECT_EQ(*key, expected) << text;
  }
}

TEST(Derive, RefusesWhatIsNotAUrlSafeKey) {
  const std::string sixteen = b64url(Bytes(16, 7));  // 24 characters
  const struct {
    std::string text;
    std::string reason;
  } rows[] = {
      {sixteen, "解码后 16 字节，必须是 32 字节（Python: Fernet.generate_key()）"},
      {b64url(Bytes(33, 1)), "解码后 33 字节，必须是 32 字节（Python: Fernet.generate_key()）"},
      {"", "解码后 0 字节，必须是 32 字节（Python: Fernet.generate_key()）"},
      {"cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4=", kBadBase64},  // standard alphabet
      {kKey44.substr(0, 43) + "f=", kBadBase64},                       // stray bits in the last character
      {kKey44 + "=", kBadBase64},                                      // too much padding
      {kKey44.substr(0, 43) + "==", kBadBase64},
      {kKey44.substr(0, 20) + "=" + kKey44.substr(20), kBadBase64},  // padding inside
      {kKey44.substr(0, 42), kBadBase64},                            // 42 characters: stray bits
      {"云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀", kBadBase64},
      {std::string("\xff\xfe", 2), kBadBase64},
  };
  for (const auto& row : rows) {
    auto key = derive(row.text);
    ASSERT_FALSE(key.ok()) << row.text;
    EXPECT_EQ(key.error(), row.reason) << row.text;
  }
}

class KeysFromEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("LARK_FERNET_KEY")) saved_ = v;
  }
  void TearDown() override {
    if (saved_) setenv("LARK_FERNET_KEY", saved_->c_str(), 1);
    else unsetenv("LARK_FERNET_KEY");
  }
  std::optional<std::string> saved_;
};

TEST_F(KeysFromEnvironment, ReadsTheVariableAfreshAtEveryCall) {
  const struct {
    std::optional<std::string> value;
    std::string display;  // empty: usable
  } rows[] = {
      {std::nullopt, "LARK_FERNET_KEY 配置有误: 未设置"},
      {std::string("\xff\xfe", 2), "LARK_FERNET_KEY 配置有误: 未设置"},  // not Unicode
      {"", "LARK_FERNET_KEY 配置有误: 为空"},
      {" \t\n", "LARK_FERNET_KEY 配置有误: 为空"},
      {"not+a/key", std::string("LARK_FERNET_KEY 配置有误: ") + kBadBase64},
      {b64url(Bytes(16, 3)), "LARK_FERNET_KEY 配置有误: 解码后 16 字节，必须是 32 字节（Python: Fernet.generate_key()）"},
      {kKey44, ""},
      {"  " + kKey44.substr(0, 43) + "\n", ""},
  };
  for (const auto& row : rows) {
    if (row.value) setenv("LARK_FERNET_KEY", row.value->c_str(), 1);
    else unsetenv("LARK_FERNET_KEY");
    auto key = keys();
    if (row.display.empty()) {
      ASSERT_TRUE(key.ok()) << *row.value;
      EXPECT_EQ(*key, key_of(kKey44));
    } else {
      ASSERT_FALSE(key.ok()) << row.display;
      EXPECT_EQ(key.error().kind, Kind::KeyConfiguration);
      EXPECT_EQ(key.error().display(), row.display);
    }
  }
}

// ---- the published vectors ----

TEST(FernetVectors, GenerateAndVerifyEntriesDecrypt) {
  for (const char* file : {"generate.json", "verify.json"}) {
    for (const auto& entry : read_vectors(file)) {
      const FernetKey key = key_of(entry["secret"].get<std::string>());
      EXPECT_EQ(outcome(key, entry["token"].get<std::string>()), "ok:" + entry["src"].get<std::string>()) << file;
    }
  }
}

TEST(FernetVectors, InvalidEntriesFailAsTheirRuleSays) {
  // No timestamp is examined, so the two entries about time decrypt.
  const std::map<std::string, std::string> expected = {
      {"incorrect mac", kTampered},
      {"too short", kMalformed},
      {"invalid base64", kMalformed},
      {"payload size not multiple of block size", kMalformed},
      {"payload padding error", kMalformed},
      {"far-future TS (unacceptable clock skew)", "ok:"},
      {"expired TTL", "ok:"},
      {"incorrect IV (causes padding error)", kMalformed},
  };
  const json entries = read_vectors("invalid.json");
  ASSERT_EQ(entries.size(), expected.size());
  for (const auto& entry : entries) {
    const std::string desc = entry["desc"].get<std::string>();
    ASSERT_TRUE(expected.count(desc)) << desc;
    const FernetKey key = key_of(entry["secret"].get<std::string>());
    EXPECT_EQ(outcome(key, entry["token"].get<std::string>()), expected.at(desc)) << desc;
  }
}

// ---- tokens made by Python's cryptography package at test time ----

class PythonTokens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* script = R"PY(
import json, time
from cryptography.fernet import Fernet
key = Fernet.generate_key()
f = Fernet(key)
plains = ["sk-ant-api03-AbC_123", "", "密钥🔑 key", "x" * 15, "y" * 16, "z" * 1000]
times = [0, 1, 499162800, int(time.time()), 4102444800, 2**64 - 1]
print(json.dumps({
  "key": key.decode(),
  "other": Fernet.generate_key().decode(),
  "tokens": [{"plain": p, "token": f.encrypt_at_time(p.encode(), t).decode()} for p in plains for t in times],
  "not_utf8": f.encrypt(b"\xff\xfe\x00abc").decode(),
  "largest": f.encrypt(b"a" * 6079).decode(),
  "too_long": f.encrypt(b"a" * 6080).decode(),
}))
)PY";
    auto r = test::run_process({"python3", "-c", script});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    made_ = new json(parse_json(r.out));
    ASSERT_TRUE(made_->is_object()) << r.out;
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }
  static const json& made() { return *made_; }
  static FernetKey key() { return key_of(made()["key"].get<std::string>()); }
  static std::string token(std::size_t i) { return made()["tokens"][i]["token"].get<std::string>(); }

  static json* made_;
};
json* PythonTokens::made_ = nullptr;

TEST_F(PythonTokens, DecryptWhateverTheirTimestamp) {
  ASSERT_FALSE(made()["tokens"].empty());
  for (const auto& t : made()["tokens"]) {
    const std::string token = t["token"].get<std::string>();
    EXPECT_EQ(outcome(key(), token), "ok:" + t["plain"].get<std::string>()) << token;
  }
}

TEST_F(PythonTokens, DecryptWithWhiteSpaceAround) {
  const std::string plain = made()["tokens"][0]["plain"].get<std::string>();
  for (const std::string& wrapped : {token(0) + "\n", "  " + token(0) + " \t", "\r\n" + token(0) + "\u3000"}) {
    EXPECT_EQ(outcome(key(), wrapped), "ok:" + plain) << wrapped;
  }
}

TEST_F(PythonTokens, AnotherKeyIsAnAuthenticationFailure) {
  const FernetKey other = key_of(made()["other"].get<std::string>());
  auto r = decrypt_with(other, token(0));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::AuthenticationFailed);
  EXPECT_EQ(r.error().display(), kTampered);
}

TEST_F(PythonTokens, PlaintextThatIsNotUtf8IsMalformed) {
  EXPECT_EQ(outcome(key(), made()["not_utf8"].get<std::string>()), kMalformed);
}

TEST_F(PythonTokens, TextLengthIsBoundedAfterTrimming) {
  const std::string largest = made()["largest"].get<std::string>();
  const std::string too_long = made()["too_long"].get<std::string>();
  ASSERT_EQ(largest.size(), 8184u);
  ASSERT_GT(too_long.size(), 8192u);
  EXPECT_EQ(outcome(key(), std::string(300, ' ') + largest + std::string(300, '\n')), "ok:" + std::string(6079, 'a'));
  EXPECT_EQ(outcome(key(), too_long), kMalformed);  // a genuine token, refused for its size alone
}

TEST_F(PythonTokens, ALetterReplacedInTheMiddleIsAnAuthenticationFailure) {
  std::string altered = token(3);
  const std::size_t mid = altered.size() / 2;
  altered[mid] = altered[mid] == 'A' ? 'B' : 'A';
  EXPECT_EQ(outcome(key(), altered), kTampered);
}

TEST_F(PythonTokens, EveryFlippedBitOfTheDecodedTokenIsRefused) {
  const std::string original = token(0);
  // The bytes of Python's token, decoded by OpenSSL rather than by the code under test.
  Bytes bytes(original.size());
  {
    std::string standard = original;
    for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(standard.data()),
                                  static_cast<int>(standard.size()));
    ASSERT_GT(n, 0);
    bytes.resize(static_cast<std::size_t>(n) - (original.size() - original.find_last_not_of('=') - 1));
  }
  ASSERT_EQ(b64url(bytes), original);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes flipped = bytes;
      flipped[i] ^= static_cast<unsigned char>(1u << bit);
      // The version byte is checked before the HMAC; every other byte is covered by it.
      EXPECT_EQ(outcome(key(), b64url(flipped)), i == 0 ? kMalformed : kTampered) << "byte " << i << " bit " << bit;
    }
  }
}

TEST_F(PythonTokens, EveryFlippedBitOfTheTokenTextIsRefused) {
  const std::string original = token(4);
  for (std::size_t i = 0; i < original.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = original;
      flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
      auto r = decrypt_with(key(), flipped);
      ASSERT_FALSE(r.ok()) << "char " << i << " bit " << bit;
      EXPECT_TRUE(r.error().kind == Kind::MalformedToken || r.error().kind == Kind::AuthenticationFailed);
    }
  }
}

// ---- hand-built tokens, one broken rule each ----

TEST(BuiltTokens, EachCheckInItsOrder) {
  const FernetKey key = key_of(kKey44);
  const Bytes hello = encrypt_blocks(key, iv(), block_ending(bytes_of("hello\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b")));
  const struct {
    const char* name;
    std::string token;
    std::string expected;
  } rows[] = {
      {"well formed", b64url(seal(key, body_of(0x80, hello))), "ok:hello"},
      {"well formed, unpadded text", b64url(seal(key, body_of(0x80, hello)), false), "ok:hello"},
      {"79 bytes of text", std::string(79, 'A'), kMalformed},
      {"8193 bytes of text", std::string(8193, 'A'), kMalformed},
      {"not base64", std::string(100, '%'), kMalformed},
      {"standard base64 alphabet", std::string(100, '+'), kMalformed},
      {"Chinese text", std::string(30, ' ') + "云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀云雀", kMalformed},
      {"version 0x81", b64url(seal(key, body_of(0x81, hello))), kMalformed},
      {"version 0x81, wrong MAC too", b64url(body_of(0x81, Bytes(48, 1))), kMalformed},
      {"72 bytes once decoded", b64url(seal(key, body_of(0x80, Bytes(15, 1)))), kMalformed},
      {"cipher not whole blocks", b64url(seal(key, body_of(0x80, Bytes(17, 1)))), kMalformed},
      {"cipher not whole blocks, wrong MAC", b64url(body_of(0x80, Bytes(17 + 32, 1))), kTampered},
      {"padding byte 0", b64url(seal(key, body_of(0x80, encrypt_blocks(key, iv(), block_ending({0}))))), kMalformed},
      {"padding byte 17", b64url(seal(key, body_of(0x80, encrypt_blocks(key, iv(), block_ending({17}))))), kMalformed},
      {"padding bytes differ", b64url(seal(key, body_of(0x80, encrypt_blocks(key, iv(), block_ending({3, 2, 3}))))), kMalformed},
      {"a whole block of padding", b64url(seal(key, body_of(0x80, encrypt_blocks(key, iv(), Bytes(16, 16))))), "ok:"},
      {"plaintext not UTF-8", b64url(seal(key, body_of(0x80, encrypt_blocks(key, iv(), block_ending({0xC0, 0xAF, 2, 2}))))), kMalformed},
      {"plaintext with a surrogate", b64url(seal(key, body_of(0x80, encrypt_blocks(key, iv(), block_ending({0xED, 0xA0, 0x80, 1}))))), kMalformed},
  };
  for (const auto& row : rows) EXPECT_EQ(outcome(key, row.token), row.expected) << row.name;
}

}  // namespace
}  // namespace lark::security
