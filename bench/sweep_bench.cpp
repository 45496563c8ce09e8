// Costs of the sweep: one chunk of trials per number of errors, the codec's
// verdict on all 65,536 syndrome pairs behind the exact rates, and the test
// --precision applies after each chunk beside the chunk it follows.
#include "ecc.h"
#include "exact/codeword.h"
#include "exact/line.h"
#include "model/line_plan.h"
#include "model/plan.h"
#include "model/trial.h"
#include "precision.h"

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

// A stratified DDR5 --ber point (0.01, on-die SEC, both line rules) with
// one chunk's counts, its exact sum computed once.
sweep::SweepResult stratified_point()
{
    initialize_ecc();
    engine::LineOptions o;
    o.ber = "0.01";
    sweep::SweepResult r;
    r.plan.points = engine::line_scenarios(o);
    engine::line_ber_rates(r.plan.points[0]);
    engine::mark_line_rest(r.plan.points);
    r.plan.precision = 0.01;
    r.plan.seed = 1;
    r.points = {engine::run_chunk(1, r.plan.points[0], 0, engine::kChunkTrials)};
    return r;
}

// What the stopping rule adds per chunk: every shown rate's interval.
void BM_precision_check(benchmark::State& state)
{
    const sweep::SweepResult r = stratified_point();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sweep::precise(r, 0));
    }
}
BENCHMARK(BM_precision_check)->Unit(benchmark::kMicrosecond);

// The chunk the check follows.
void BM_stratified_chunk(benchmark::State& state)
{
    const sweep::SweepResult r = stratified_point();
    std::uint64_t chunk = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine::run_chunk(1, r.plan.points[0], chunk++, engine::kChunkTrials));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(engine::kChunkTrials));
}
BENCHMARK(BM_stratified_chunk)->Unit(benchmark::kMillisecond);

}  // namespace
