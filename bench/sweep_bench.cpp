// Costs of the sweep: one chunk of trials per number of errors, and the
// codec's verdict on all 65,536 syndrome pairs behind the exact rates.
#include "ecc.h"
#include "exact/codeword.h"
#include "model/plan.h"
#include "model/trial.h"

#include <benchmark/benchmark.h>

namespace {

void BM_sweep_chunk(benchmark::State& state)
{
    initialize_ecc();
    engine::Scenario s;
    s.k = static_cast<int>(state.range(0));
    std::uint64_t chunk = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine::run_chunk(1, s, chunk++, engine::kChunkTrials));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(engine::kChunkTrials));
}
BENCHMARK(BM_sweep_chunk)->Arg(1)->Arg(3)->Arg(18)->Unit(benchmark::kMillisecond);

void BM_verdict_table(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine::verdict_table(18));
    }
}
BENCHMARK(BM_verdict_table)->Unit(benchmark::kMillisecond);

}  // namespace
