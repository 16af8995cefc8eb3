// The cost of the password hash that every login and registration pays.
#include <benchmark/benchmark.h>

#include "cloud/password.h"

namespace {

void BM_HashPassword(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lark::cloud::hash_password("correct horse 1"));
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_VerifyPassword(benchmark::State& state) {
  std::string stored = lark::cloud::hash_password("correct horse 1");
  for (auto _ : state) benchmark::DoNotOptimize(lark::cloud::verify_password("correct horse 1", stored));
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
