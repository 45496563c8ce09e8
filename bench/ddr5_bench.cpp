// Costs of the DDR5 stack: a chunk of simulated lines per item, beside a
// chunk of codewords of three byte errors (the target: 10^6 lines in the time
// of 10^7 codewords), and each item's exact rates computed afresh.
#include "exact/line.h"
#include "model/line_plan.h"
#include "ecc.h"
#include "model/plan.h"
#include "model/trial.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

engine::Scenario item(const char* faults, bool on_die = true)
{
    engine::LineOptions o;
    o.chip_faults = faults;
    o.on_die = on_die ? "sec" : "none";
    return engine::line_scenarios(o).at(0);
}

engine::Scenario ber(const char* p)
{
    engine::LineOptions o;
    o.ber = p;
    return engine::line_scenarios(o).at(0);
}

const char* const kItems[] = {"SE", "SE+SE", "DE", "DE+DE", "DE+DE+DE", "CK", "CK+SE", "CK+DE", "CK+CK"};

void BM_line_chunk(benchmark::State& state)
{
    initialize_ecc();
    const engine::Scenario s = state.range(0) < 9 ? item(kItems[state.range(0)]) : ber("1e-3");
    state.SetLabel(engine::label(s));
    std::uint64_t chunk = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine::run_chunk(1, s, chunk++, engine::kChunkTrials));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(engine::kChunkTrials));
}
BENCHMARK(BM_line_chunk)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

// Ten codewords of three byte errors per line: the yardstick of the target.
void BM_codeword_chunk_x10(benchmark::State& state)
{
    initialize_ecc();
    engine::Scenario s;
    s.k = 3;
    std::uint64_t chunk = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10; i++) {
            benchmark::DoNotOptimize(engine::run_chunk(1, s, chunk++, engine::kChunkTrials));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(engine::kChunkTrials));
}
BENCHMARK(BM_codeword_chunk_x10)->Unit(benchmark::kMillisecond);

const char* const kExact[] = {"SE", "SE+SE", "DE", "CK", "CK+SE", "CK+DE", "CK+CK", "SE+DE", "CK+CK+DE", "DE+DE", "SE+DE+DE"};

void BM_line_exact(benchmark::State& state)
{
    const bool on_die = state.range(1) != 0;
    const engine::Scenario s = item(kExact[state.range(0)], on_die);
    state.SetLabel(engine::label(s) + (on_die ? "" : ", no on-die"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine::compute_line_exact_rates(s));
    }
}
BENCHMARK(BM_line_exact)->ArgsProduct({benchmark::CreateDenseRange(0, 10, 1), {1, 0}})->Unit(benchmark::kMillisecond);

// A --ber point's sum and bound, the chip-fault rates it weighs (DE, DE+DE,
// and SE, SE+SE, SE+DE without the layer) computed by the first iteration
// and kept: their cost is BM_line_exact's.
const char* const kBer[] = {"1e-12", "1e-9", "1e-3"};

void BM_line_ber(benchmark::State& state)
{
    const bool on_die = state.range(1) != 0;
    engine::Scenario s;
    s.stack = engine::Stack::ddr5;
    s.length = engine::ddr5::kChips;
    s.model = engine::Model::ber;
    s.ber = kBer[state.range(0)];
    s.p = std::strtod(s.ber.c_str(), nullptr);
    s.on_die.present = on_die;
    state.SetLabel(engine::label(s) + (on_die ? "" : ", no on-die"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine::compute_line_ber_rates(s));
    }
}
BENCHMARK(BM_line_ber)->ArgsProduct({benchmark::CreateDenseRange(0, 2, 1), {1, 0}})->Unit(benchmark::kMillisecond);

}  // namespace
