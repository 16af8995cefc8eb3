// Costs of the secret store and of AI key decryption.
//
//   tests/secrets/session.sh unlocked build/bench/secrets/secrets_bench
//
// Outside such a session the Secret Service cases report an error and the others still run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "secrets/credential_store.h"
#include "secrets/secret_file.h"
#include "secrets/security.h"

namespace {

using namespace lark;

// A key and a 1985 token of "hello" from the published Fernet vectors.
constexpr const char* kKey = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
constexpr const char* kToken =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";

void BM_DecryptWith(benchmark::State& state) {
  const auto key = *security::derive(kKey);
  for (auto _ : state) {
    auto plain = security::decrypt_with(key, kToken);
    benchmark::DoNotOptimize(plain);
  }
}
BENCHMARK(BM_DecryptWith);

// One fallback write (lock, read, rewrite to a temporary file, fsync, rename) into a file that
// already holds `range(0)` keys.
void BM_SecretFilePut(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("lark-bench-" + std::to_string(::getpid()));
  SecretFile file(dir);
  for (int i = 0; i < state.range(0); ++i) (void)file.put("key" + std::to_string(i), std::string(64, 'v'));
  for (auto _ : state) {
    if (!file.put("auth.session.token", std::string(64, 't'))) state.SkipWithError("write failed");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SecretFilePut)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

bool in_unlocked_session() {
  const char* mode = std::getenv("LARK_TEST_SESSION");
  return mode && std::string(mode) == "unlocked";
}

void BM_SecretServiceStore(benchmark::State& state) {
  if (!in_unlocked_session()) return state.SkipWithError("run under tests/secrets/session.sh unlocked");
  auto entry = *CredentialEntry::make(kCredentialService, "bench.store");
  for (auto _ : state) {
    auto store = make_platform_credential_store();  // as every command makes its own
    if (!store->set_secret(entry, std::string(64, 't'))) state.SkipWithError("store failed");
  }
}
BENCHMARK(BM_SecretServiceStore)->Unit(benchmark::kMillisecond);

void BM_SecretServiceLookup(benchmark::State& state) {
  if (!in_unlocked_session()) return state.SkipWithError("run under tests/secrets/session.sh unlocked");
  auto entry = *CredentialEntry::make(kCredentialService, "bench.lookup");
  (void)make_platform_credential_store()->set_secret(entry, std::string(64, 't'));
  for (auto _ : state) {
    auto got = make_platform_credential_store()->get_secret(entry);
    if (!got) state.SkipWithError("lookup failed");
  }
}
BENCHMARK(BM_SecretServiceLookup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
