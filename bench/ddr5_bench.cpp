// Costs of the DDR5 stack: a chunk of simulated lines per item, beside a
// chunk of codewords of three byte errors (the target: 10^6 lines in the time
// of 10^7 codewords), and each item's exact rates computed afresh.
#include "exact/line.h"
#include "model/line_plan.h"
#include "ecc.h"
#include "model/plan.h"
#include "model/trial.h"
#include "run/pool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
    // --ber 1e-3 as rs-sweep runs it: the lines beyond the sum, by strata.
    std::vector<engine::Scenario> points = {state.range(0) < 9 ? item(kItems[state.range(0)]) : ber("1e-3")};
    engine::mark_line_rest(points);
    const engine::Scenario& s = points.front();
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

// A --ber point of the grid 1e-12 .. 1e-2 as the goal asks for it: P(due)
// and P(sdc) of every rule and line rule with a 95 % half-width of at most
// 1 % of the rate. An exact point needs its sum alone (its bound below 1 %
// of every rate); a stratified one a pilot of drawn remainder lines, from
// whose shares follow the lines the goal needs (half-width 1.96 rest
// sqrt(f (1 - f) / n)) and their time on every core of this machine.
// Counters: sum_s the sum's time (its chip-fault rates kept from the first
// point), line_us a drawn line's, lines the lines needed, point_s the whole
// point's time on all cores (exact points: sum_s).
void BM_ber_point(benchmark::State& state)
{
    initialize_ecc();
    const bool on_die = state.range(1) != 0;
    static const char* const grid[] = {"1e-12", "1e-11", "1e-10", "1e-9", "1e-8", "1e-7",
                                       "1e-6",  "1e-5",  "1e-4",  "1e-3", "1e-2"};
    engine::LineOptions o;
    o.ber = grid[state.range(0)];
    o.on_die = on_die ? "sec" : "none";
    std::vector<engine::Scenario> points = engine::line_scenarios(o);
    engine::mark_line_rest(points);  // the chip-fault rates computed, and kept
    const engine::Scenario& s = points.at(0);
    state.SetLabel(engine::label(s) + (on_die ? "" : ", no on-die"));
    constexpr std::uint64_t kPilot = 1ULL << 18;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<engine::BerRates> rates = engine::compute_line_ber_rates(s);
        const double sum_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["sum_s"] = sum_s;
        if (rates->exact) {
            state.counters["point_s"] = sum_s;
            continue;
        }
        // The pilot: the point's own stratified trials.
        const auto drawn = std::chrono::steady_clock::now();
        const engine::PointCounts pc = engine::run_chunk(1, s, 0, kPilot);
        const double line_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - drawn).count() / kPilot;
        const double rest = rates->rest.get_d();
        double lines = 0;
        for (int lr = 0; lr < engine::ddr5::kLineRules; lr++) {
            for (int r = 0; r < engine::kRules; r++) {
                const engine::Tally& t = lr == 0 ? pc.rule[r] : pc.one_chip[r];
                const std::uint64_t counts[] = {t.due, t.dme};
                for (int i = 0; i < 2; i++) {
                    const double f = static_cast<double>(counts[i]) / kPilot;
                    const double rate = rates->sum[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)]
                                                  [static_cast<std::size_t>(2 + i)]
                                                      .get_d() +
                                        rest * f;
                    const double need = 1.96 * rest * std::sqrt(f * (1 - f)) / (0.01 * rate);
                    lines = std::max(lines, need * need);
                }
            }
        }
        state.counters["line_us"] = line_s * 1e6;
        state.counters["lines"] = lines;
        state.counters["point_s"] = sum_s + lines * line_s / engine::available_cores();
    }
}
BENCHMARK(BM_ber_point)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 10, 1), {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
