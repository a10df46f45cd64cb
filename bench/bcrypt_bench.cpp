// Cost of one password hash and one check at the service's work factor. Run with
// --benchmark_filter=.../threads:2 to see what two cores can do at most: sign-up
// and sign-in throughput cannot exceed that rate.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "source/utils/crypto.hpp"

namespace {

void BM_EncryptPassword(benchmark::State& state) {
    for (auto _ : state) {
        auto hash = utils::EncryptPassword("Secreto1!");
        if (!hash) {
            state.SkipWithError(hash.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(hash->data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CheckPassword(benchmark::State& state) {
    static const std::string stored = [] {
        auto h = utils::EncryptPassword("Secreto1!");
        if (!h) std::abort();
        return *h;
    }();
    for (auto _ : state) {
        bool ok = utils::CheckPassword(stored, "Secreto1!");
        if (!ok) {
            state.SkipWithError("password did not match its own hash");
            break;
        }
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}

// A malformed stored text must be refused without hashing.
void BM_CheckPasswordMalformed(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(utils::CheckPassword("$2a$10$short", "Secreto1!"));
}

}  // namespace

BENCHMARK(BM_EncryptPassword)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(2);
BENCHMARK(BM_CheckPassword)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(2);
BENCHMARK(BM_CheckPasswordMalformed);
