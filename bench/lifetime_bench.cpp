// The CPU time rs-lifetime's fast method and plain lifetimes each need to
// reach a 1% relative half-width on P(failure by year 7) under symbol-count,
// for the default module, side by side. The ratio of the two is the speed-up.
// With weak cells (--cell-ber 1e-8 and 1e-7), under as-built.
#include "estimate/estimators.h"
#include "module/module.h"

#include <benchmark/benchmark.h>

namespace {

using namespace lifetime;

void to_one_percent(benchmark::State& state, Method method, double cell_ber = 0)
{
    Module m;
    m.cell_ber = cell_ber;
    const int rule = cell_ber > 0 ? as_built : symbol_count;
    for (auto _ : state) {
        Sums s(m.years);
        Estimate e;
        for (std::uint64_t c = 0;; c++) {
            s.add(run_chunk(m, method, 1, c, chunk_size(method)));
            e = estimate(m, method, s, rule, m.years, 2);
            if (e.p > 0 && (e.high - e.low) / 2 < 0.01 * e.p) {
                break;
            }
        }
        state.counters["lifetimes"] = static_cast<double>(s.samples);
        state.counters["p_failure"] = e.p;
        benchmark::DoNotOptimize(e);
    }
}

void BM_FastToOnePercent(benchmark::State& state) { to_one_percent(state, Method::fast); }
void BM_PlainToOnePercent(benchmark::State& state) { to_one_percent(state, Method::plain); }

void BM_WeakFastToOnePercent(benchmark::State& state) { to_one_percent(state, Method::fast, static_cast<double>(state.range(0)) * 1e-9); }
void BM_WeakPlainToOnePercent(benchmark::State& state) { to_one_percent(state, Method::plain, static_cast<double>(state.range(0)) * 1e-9); }

// The DDR5 stack's default module (10 chips, 32 banks x 65536 rows x 2048
// columns) at field rates: the same interval on P(failure by year 7) under
// as-built and the free line rule (slot 0), with and without the layer.
Module ddr5_module(bool layer)
{
    Module m;
    m.ddr5 = true;
    m.devices = 10;
    m.banks = 32;
    m.rows = 65536;
    m.on_die.present = layer;
    return m;
}

void ddr5_to_one_percent(benchmark::State& state, Method method, bool layer, double cell_ber = 0)
{
    Module m = ddr5_module(layer);
    m.cell_ber = cell_ber;
    for (auto _ : state) {
        Sums s(m.years, m.rules());
        Estimate e;
        for (std::uint64_t c = 0;; c++) {
            s.add(run_chunk(m, method, 1, c, chunk_size(method)));
            e = estimate(m, method, s, 0, m.years, 2);
            if (e.p > 0 && (e.high - e.low) / 2 < 0.01 * e.p) {
                break;
            }
        }
        state.counters["lifetimes"] = static_cast<double>(s.samples);
        state.counters["p_failure"] = e.p;
        benchmark::DoNotOptimize(e);
    }
}

void BM_Ddr5FastToOnePercent(benchmark::State& state) { ddr5_to_one_percent(state, Method::fast, true); }
void BM_Ddr5FastToOnePercentNoLayer(benchmark::State& state) { ddr5_to_one_percent(state, Method::fast, false); }
void BM_Ddr5PlainToOnePercent(benchmark::State& state) { ddr5_to_one_percent(state, Method::plain, true); }
BENCHMARK(BM_Ddr5FastToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Ddr5FastToOnePercentNoLayer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Ddr5PlainToOnePercent)->Unit(benchmark::kSecond)->Iterations(1);

// With weak cells at --cell-ber 1e-6 and 1e-5 (parts per 10^9): the fast
// method sums the lifetimes of one fault (its time includes the weak
// patterns' one-off enumeration) and draws the others; plain lifetimes
// follow every lifetime, at 1e-6 only (1e-5 takes about 20 minutes).
void BM_Ddr5WeakFastToOnePercent(benchmark::State& state)
{
    ddr5_to_one_percent(state, Method::fast, true, static_cast<double>(state.range(0)) * 1e-9);
}
void BM_Ddr5WeakPlainToOnePercent(benchmark::State& state) { ddr5_to_one_percent(state, Method::plain, true, 1e-6); }
BENCHMARK(BM_Ddr5WeakFastToOnePercent)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Ddr5WeakPlainToOnePercent)->Unit(benchmark::kSecond)->Iterations(1);

// Once each, in a fresh process: the fast method's time includes its one-off
// exact sum over two faults and the codec's decision tables.
BENCHMARK(BM_FastToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlainToOnePercent)->Unit(benchmark::kSecond)->Iterations(1);
// --cell-ber 1e-8 and 1e-7, as parts per 10^9.
BENCHMARK(BM_WeakFastToOnePercent)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WeakPlainToOnePercent)->Arg(10)->Arg(100)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
