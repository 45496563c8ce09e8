// The CPU time rs-lifetime's fast method and plain lifetimes each need to
// reach a 1% relative half-width on P(failure by year 7) under symbol-count,
// for the default module, side by side. The ratio of the two is the speed-up.
// With weak cells (--cell-ber 1e-8 and 1e-7), under as-built, and beyond two
// parity bytes (RS(36,32) at 1e-7).
#include "estimate/estimators.h"
#include "module/module.h"

#include <benchmark/benchmark.h>

namespace {

using namespace lifetime;

void to_one_percent(benchmark::State& state, Method method, double cell_ber = 0, int devices = 18, int parity = 2,
                    int correct = -1)
{
    Module m;
    m.cell_ber = cell_ber;
    m.devices = devices;
    m.parity = parity;
    m.correct = correct;
    const int rule = cell_ber > 0 ? as_built : symbol_count;
    for (auto _ : state) {
        Sums s(m.years, m.rules());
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
// as-built and the free line rule (slot 0), with and without the layer
// (lifetimes of two faults summed, once per process), and with marking.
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

void ddr5_to_one_percent(benchmark::State& state, Method method, bool layer, double cell_ber = 0, bool mark = false)
{
    Module m = ddr5_module(layer);
    m.cell_ber = cell_ber;
    m.marking = mark;
    m.mark = Mode::bank;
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
// With --mark bank the lifetimes of two faults are still drawn, not summed.
void BM_Ddr5FastToOnePercentMarkBank(benchmark::State& state) { ddr5_to_one_percent(state, Method::fast, true, 0, true); }
BENCHMARK(BM_Ddr5FastToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Ddr5FastToOnePercentNoLayer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Ddr5FastToOnePercentMarkBank)->Unit(benchmark::kMillisecond)->Iterations(1);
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

// At high rates (2e-4, 3e-4 and 1e-3, as parts per 10^6) weak cells fail
// the start of service of every lifetime, with hundreds to millions of able
// words: 1,024 lifetimes of each method, read only until every slot fails.
void ddr5_weak_chunk(benchmark::State& state, Method method)
{
    Module m = ddr5_module(true);
    m.cell_ber = static_cast<double>(state.range(0)) * 1e-6;
    for (auto _ : state) {
        const Sums s = run_chunk(m, method, 1, 0, kFastChunk);
        state.counters["p_failure"] = estimate(m, method, s, 0, 1, 2).p;
        benchmark::DoNotOptimize(s);
    }
}
void BM_Ddr5WeakHighFastChunk(benchmark::State& state) { ddr5_weak_chunk(state, Method::fast); }
void BM_Ddr5WeakHighPlainChunk(benchmark::State& state) { ddr5_weak_chunk(state, Method::plain); }
BENCHMARK(BM_Ddr5WeakHighFastChunk)->Arg(200)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Ddr5WeakHighPlainChunk)->Arg(200)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Once each, in a fresh process: the fast method's time includes its one-off
// exact sum over two faults and the codec's decision tables.
BENCHMARK(BM_FastToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlainToOnePercent)->Unit(benchmark::kSecond)->Iterations(1);
// --cell-ber 1e-8 and 1e-7, as parts per 10^9.
BENCHMARK(BM_WeakFastToOnePercent)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WeakPlainToOnePercent)->Arg(10)->Arg(100)->Unit(benchmark::kSecond)->Iterations(1);

// Beyond two parity bytes: RS(36,32) chipkill (--devices 36 --parity 4
// --correct 2) at --cell-ber 1e-7, the fast method.
void BM_WeakFastToOnePercentRs36(benchmark::State& state) { to_one_percent(state, Method::fast, 1e-7, 36, 4, 2); }
BENCHMARK(BM_WeakFastToOnePercentRs36)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
