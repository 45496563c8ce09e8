// A --ber point beyond its exact sum: the strata of the lines left out and
// their probabilities, lines drawn conditioned on a stratum, a lone heavy
// chip's clean patterns, and the stratified estimate against lines drawn
// plainly and against the exact rates of the strata the sum holds.
#include "ddr5/stack.h"
#include "ecc.h"
#include "exact/line.h"
#include "model/line_strata.h"
#include "model/line_trial.h"
#include "scenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using engine::ddr5::ChipError;
using engine::ddr5::Fault;
using engine::ddr5::kChips;
using engine::ddr5::kLineBytes;
using engine::ddr5::Line;

int weight(const ChipError& e)
{
    return __builtin_popcountll(e.data[0]) + __builtin_popcountll(e.data[1]) + __builtin_popcount(e.check);
}

long double binomial(int n, int k, long double p)
{
    long double c = 1;
    for (int i = 0; i < k; i++) {
        c = c * static_cast<long double>(n - i) / static_cast<long double>(i + 1);
    }
    return c * std::pow(p, static_cast<long double>(k)) * std::pow(1 - p, static_cast<long double>(n - k));
}

void count_within_4_sigma(std::uint64_t count, std::uint64_t n, double p, const std::string& what)
{
    const double mean = static_cast<double>(n) * p;
    const double sd = std::sqrt(static_cast<double>(n) * p * (1 - p));
    EXPECT_LE(std::abs(static_cast<double>(count) - mean), 4 * sd + 1e-9)
        << what << ": " << count << " of " << n << ", expected " << mean;
}

// [line rule][rule][outcome] counts of lines, decided as the trials decide.
struct Counts {
    std::uint64_t n[2][2][4] = {};
    std::uint64_t lines = 0;
};

void decide(const engine::Scenario& s, ChipError chips[kChips], int half, Counts& c)
{
    // One decoder per matrix, kept (a test uses two).
    static std::vector<std::pair<engine::ddr5::Columns, engine::ddr5::Decoder>> decoders;
    auto it = std::find_if(decoders.begin(), decoders.end(),
                           [&](const auto& d) { return d.first == s.on_die.columns; });
    if (it == decoders.end()) {
        decoders.emplace_back(s.on_die.columns, engine::ddr5::Decoder(s.on_die.columns));
        it = decoders.end() - 1;
    }
    const engine::ddr5::Decoder& decoder = it->second;
    if (s.on_die.present) {
        for (int i = 0; i < kChips; i++) {
            decoder.decode(chips[i]);
        }
    }
    std::uint8_t errors[kLineBytes][kChips];
    engine::ddr5::line_errors(chips, half, errors);
    const engine::ddr5::LineVerdicts v = engine::ddr5::decide_line(errors);
    for (int lr = 0; lr < 2; lr++) {
        for (int r = 0; r < 2; r++) {
            c.n[lr][r][static_cast<int>(v[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)])]++;
        }
    }
    c.lines++;
}

std::string what(const std::string& p, bool on_die, int lr, int r, int o)
{
    return p + (on_die ? " on die " : " without ") + engine::ddr5::line_rule_name(lr) + " rule " +
           std::to_string(r) + " " + engine::ddr5::line_outcome_name(static_cast<Line>(o));
}

const char* const kPoints[] = {"1e-12", "1e-9", "1e-7", "1e-5", "1e-4", "1e-3", "1e-2", "0.1", "0.5"};

// Every stratum of the line by chips not quiet (m) and heavy (h) has weight
// C(10, m) C(m, h) Q^(10-m) L^(m-h) H^h; the ones the sum holds (m <= 1, and
// two light chips) and the remainder's add up to 1, and the remainder's
// total is the exact sum's rest, computed there as a complement in exact
// fractions.
TEST(Ddr5Strata, ProbabilitiesSumToOneWithTheExactPart)
{
    for (const bool on_die : {true, false}) {
        for (const char* p : kPoints) {
            const engine::Scenario s = ddr5_ber_scenario(p, on_die);
            const engine::Strata st = engine::line_strata(s);
            const std::string at = std::string(p) + (on_die ? " on die" : " without");
            const int n = on_die ? 136 : 128;
            const long double x = std::strtold(p, nullptr);
            EXPECT_NEAR(st.quiet + st.light + st.heavy, 1.0L, 1e-15L) << at;
            EXPECT_NEAR(st.light, on_die ? binomial(n, 2, x) : binomial(n, 1, x) + binomial(n, 2, x),
                        st.light * 1e-15L)
                << at;
            ASSERT_EQ(st.rest.size(), 62U) << at;  // m = 2..10, h = 0..m, but (2, 0)
            long double rest = 0;
            for (const engine::Stratum& x2 : st.rest) {
                EXPECT_TRUE(x2.chips >= 2 && x2.heavy <= x2.chips && !(x2.chips == 2 && x2.heavy == 0)) << at;
                EXPECT_EQ(x2.least_heavy, on_die && x2.chips == 2 && x2.heavy == 1 ? 4 : 3) << at;
                rest += x2.weight;
            }
            EXPECT_NEAR(rest, st.total, st.total * 1e-15L) << at;
            const long double q = st.quiet;
            // On die the sum also holds a DE chip beside one of three flips.
            const long double summed = std::pow(q, 10.0L) + 10 * std::pow(q, 9.0L) * (st.light + st.heavy) +
                                       45 * std::pow(q, 8.0L) * st.light * st.light +
                                       (on_die ? 90 * std::pow(q, 8.0L) * st.light * binomial(n, 3, x) : 0);
            EXPECT_NEAR(summed + st.total, 1.0L, 1e-15L) << at;
            const std::optional<engine::BerRates>& rates = engine::line_ber_rates(s);
            ASSERT_TRUE(rates.has_value());
            EXPECT_NEAR(static_cast<long double>(rates->rest.get_d()), st.total, st.total * 1e-12L) << at;
        }
    }
}

// Lines drawn for the remainder hold the stratum they were drawn for (their
// chips' weights before the on-die decoder, sorted into quiet, light and
// heavy, heavy ones of four flips or more beside one light on die), the
// strata come by their weights, heavy chips by the binomial given three (or
// four) or more flips, light ones (without the layer) one or two flips
// by their odds, and chips, bits and halves uniform.
TEST(Ddr5Strata, DrawnLinesHoldTheirStratumAndComeByItsWeight)
{
    constexpr std::uint64_t kLines = 60000;
    for (const bool on_die : {true, false}) {
        for (const char* p : {"1e-3", "2e-2"}) {
            const engine::Scenario s = ddr5_ber_scenario(p, on_die);
            const engine::Strata st = engine::line_strata(s);
            const std::string at = std::string(p) + (on_die ? " on die" : " without");
            const int n = on_die ? 136 : 128;
            const long double x = std::strtold(p, nullptr);
            pcg32_rng rng;
            pcg32_srandom_r(&rng, 42, on_die ? 1 : 2);
            engine::StrataDraws d;
            std::vector<std::uint64_t> by_stratum(st.rest.size(), 0);
            std::uint64_t chip_hits[kChips] = {};
            std::vector<std::uint64_t> bit_hits(static_cast<std::size_t>(n), 0);
            std::uint64_t heavy_chips = 0;
            std::uint64_t heavy_three = 0;
            double three_expected = 0;  // the heavy chips of three flips, by their strata
            double three_variance = 0;
            long double heavy_total = 0;
            for (int w = 3; w <= n; w++) {
                heavy_total += binomial(n, w, x);
            }
            const double p3 = static_cast<double>(binomial(n, 3, x) / heavy_total);
            std::uint64_t light_chips = 0;
            std::uint64_t light_one = 0;
            std::uint64_t upper = 0;
            std::uint64_t flips = 0;
            std::uint64_t wrong = 0;
            for (std::uint64_t i = 0; i < kLines; i++) {
                ChipError chips[kChips];
                int drawn = -1;
                upper += static_cast<std::uint64_t>(engine::draw_remainder_line(&rng, st, d, chips, &drawn));
                ASSERT_GE(drawn, 0);
                by_stratum[static_cast<std::size_t>(drawn)]++;
                int not_quiet = 0;
                int heavy = 0;
                for (int c = 0; c < kChips; c++) {
                    const int w = weight(chips[c]);
                    not_quiet += w >= st.least_light ? 1 : 0;
                    heavy += w >= 3 ? 1 : 0;
                    chip_hits[c] += w >= st.least_light ? 1 : 0;
                    heavy_chips += w >= 3 ? 1 : 0;
                    heavy_three += w == 3 ? 1 : 0;
                    light_chips += w >= st.least_light && w <= 2 ? 1 : 0;
                    light_one += w == 1 ? 1 : 0;
                    for (int b = 0; b < n; b++) {
                        ChipError one;
                        engine::ddr5::flip(one, b);
                        const bool set = b < 128 ? (chips[c].data[b / 64] & one.data[b / 64]) != 0
                                                 : (chips[c].check & one.check) != 0;
                        bit_hits[static_cast<std::size_t>(b)] += set ? 1 : 0;
                        flips += set ? 1 : 0;
                    }
                }
                const engine::Stratum& want = st.rest[static_cast<std::size_t>(drawn)];
                int least = 200;
                for (int c = 0; c < kChips; c++) {
                    least = weight(chips[c]) >= 3 ? std::min(least, weight(chips[c])) : least;
                }
                wrong += not_quiet == want.chips && heavy == want.heavy && (heavy == 0 || least >= want.least_heavy)
                             ? 0
                             : 1;
                const double p_three = want.least_heavy == 3 ? p3 : 0;
                three_expected += want.heavy * p_three;
                three_variance += want.heavy * p_three * (1 - p_three);
            }
            EXPECT_EQ(wrong, 0U) << at << ": lines outside the stratum they were drawn for";
            for (std::size_t i = 0; i < st.rest.size(); i++) {
                count_within_4_sigma(by_stratum[i], kLines, static_cast<double>(st.rest[i].weight / st.total),
                                     at + " stratum " + std::to_string(st.rest[i].chips) + "/" +
                                         std::to_string(st.rest[i].heavy));
            }
            EXPECT_GT(heavy_chips, 0U) << at;
            EXPECT_LE(std::abs(static_cast<double>(heavy_three) - three_expected), 4 * std::sqrt(three_variance) + 1e-9)
                << at << ": heavy chips of three flips " << heavy_three << ", expected " << three_expected;
            if (!on_die) {
                count_within_4_sigma(light_one, light_chips,
                                     static_cast<double>(binomial(n, 1, x) / (binomial(n, 1, x) + binomial(n, 2, x))),
                                     at + " light chips of one flip");
            }
            std::uint64_t hits = 0;
            for (const std::uint64_t h : chip_hits) {
                hits += h;
            }
            for (int c = 0; c < kChips; c++) {
                count_within_4_sigma(chip_hits[c], hits, 0.1, at + " chip " + std::to_string(c));
            }
            for (int b = 0; b < n; b += 7) {
                count_within_4_sigma(bit_hits[static_cast<std::size_t>(b)], flips, 1.0 / n,
                                     at + " bit " + std::to_string(b));
            }
            count_within_4_sigma(upper, kLines, 0.5, at + " upper half");
        }
    }
}

// The weight-w patterns of a chip alone that leave the line clean, counted
// by syndromes, against every pattern of weight 1, 2 and 3 run through the
// on-die decoder and the line's bytes (the default matrix and one with two
// columns swapped), and of weight 3 without the layer.
TEST(Ddr5Strata, CleanPatternsOfAChipAloneEqualEveryPatternEnumerated)
{
    engine::ddr5::Columns swapped = engine::ddr5::default_columns();
    std::swap(swapped[3], swapped[100]);
    std::swap(swapped[64], swapped[130]);
    struct Case {
        bool on_die;
        const engine::ddr5::Columns* h;
        int most;
    };
    const Case cases[] = {{true, &engine::ddr5::default_columns(), 3}, {true, &swapped, 3}, {false, nullptr, 3}};
    for (const Case& c : cases) {
        engine::Scenario s = ddr5_ber_scenario("1e-3", c.on_die);
        if (c.h != nullptr) {
            s.on_die.columns = *c.h;
        }
        const std::vector<mpz_class> counts = engine::line_clean_alone_counts(s);
        const int n = engine::ddr5::chip_bits(s.on_die);
        ASSERT_EQ(counts.size(), static_cast<std::size_t>(n + 1));
        EXPECT_EQ(counts[0], 2);
        const engine::ddr5::Decoder decoder(s.on_die.columns);
        std::uint64_t clean[4] = {};
        auto visit = [&](ChipError e, int w) {
            if (c.on_die) {
                decoder.decode(e);
            }
            for (int half = 0; half < 2; half++) {
                clean[w] += e.data[half] == 0 ? 1 : 0;
            }
        };
        for (int i = 0; i < n; i++) {
            ChipError a;
            engine::ddr5::flip(a, i);
            visit(a, 1);
            for (int j = i + 1; j < n; j++) {
                ChipError b = a;
                engine::ddr5::flip(b, j);
                visit(b, 2);
                for (int k = j + 1; k < n; k++) {
                    ChipError t = b;
                    engine::ddr5::flip(t, k);
                    visit(t, 3);
                }
            }
        }
        for (int w = 1; w <= c.most; w++) {
            EXPECT_EQ(counts[static_cast<std::size_t>(w)], static_cast<unsigned long>(clean[w]))
                << (c.on_die ? "on die" : "without") << " weight " << w;
        }
    }
}

// The sum's term of a DE chip beside three flips, on a vendor's matrix (the
// default's data columns in reverse order): the two fixed chips' count over
// every DE pattern and every pattern of three flips, each run through that
// matrix's decoder here, at all 90 ordered placements.
TEST(Ddr5Strata, ADeChipBesideThreeFlipsIsCountedOnTheRunsMatrix)
{
    initialize_ecc();
    engine::Scenario s = ddr5_ber_scenario("1e-6", true);
    std::reverse(s.on_die.columns.begin(), s.on_die.columns.begin() + 128);
    const engine::ddr5::Decoder decoder(s.on_die.columns);
    std::vector<ChipError> de;
    std::vector<ChipError> three;
    for (int i = 0; i < 136; i++) {
        for (int j = i + 1; j < 136; j++) {
            ChipError e;
            engine::ddr5::flip(e, i);
            engine::ddr5::flip(e, j);
            ChipError d = e;
            decoder.decode(d);
            de.push_back(d);
            for (int k = j + 1; k < 136; k++) {
                ChipError t = e;
                engine::ddr5::flip(t, k);
                decoder.decode(t);
                three.push_back(t);
            }
        }
    }
    std::vector<std::pair<int, int>> placements;
    for (int a = 0; a < kChips; a++) {
        for (int b = 0; b < kChips; b++) {
            if (a != b) {
                placements.emplace_back(a, b);
            }
        }
    }
    EXPECT_EQ(engine::line_de_beside_three_rates(s), engine::two_fixed_chip_rates(de, three, placements));
}

// The stratified draws of the strata the sum holds give the sum's own exact
// rates: two light chips (DE+DE on die; without the layer SE+SE, SE+DE and
// DE+DE by the odds of one and two flips), and a heavy chip alone (never
// due nor sdc, clean by its counted patterns).
TEST(Ddr5Strata, StrataTheSumHoldsDrawnAgreeWithTheirExactRates)
{
    initialize_ecc();
    constexpr std::uint64_t kLines = 20000;
    for (const bool on_die : {true, false}) {
        const std::string p = on_die ? "1e-3" : "2e-2";
        const engine::Scenario s = ddr5_ber_scenario(p, on_die);
        const engine::Strata st = engine::line_strata(s);
        auto item = [&](std::vector<Fault> faults) {
            engine::Scenario i;
            i.stack = engine::Stack::ddr5;
            i.length = kChips;
            i.model = engine::Model::pattern;
            i.chip_faults = std::move(faults);
            i.on_die = s.on_die;
            return *engine::line_exact_rates(i);
        };
        const double a = on_die ? 0 : st.light_single;
        engine::LineRates expected = item({Fault::DE, Fault::DE});
        if (!on_die) {
            const engine::LineRates se_se = item({Fault::SE, Fault::SE});
            const engine::LineRates se_de = item({Fault::SE, Fault::DE});
            for (int lr = 0; lr < 2; lr++) {
                for (int r = 0; r < 2; r++) {
                    for (int o = 0; o < 4; o++) {
                        auto& e = expected[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)]
                                          [static_cast<std::size_t>(o)];
                        const auto at = [&](const engine::LineRates& x) {
                            return x[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)]
                                    [static_cast<std::size_t>(o)]
                                        .get_d();
                        };
                        e = a * a * at(se_se) + 2 * a * (1 - a) * at(se_de) + (1 - a) * (1 - a) * e.get_d();
                    }
                }
            }
        }
        pcg32_rng rng;
        pcg32_srandom_r(&rng, 7, on_die ? 3 : 4);
        engine::StrataDraws d;
        Counts pair;
        Counts alone;
        for (std::uint64_t i = 0; i < kLines; i++) {
            ChipError chips[kChips];
            int half = engine::draw_in_stratum(&rng, st, 2, 0, 3, d, chips);
            decide(s, chips, half, pair);
            half = engine::draw_in_stratum(&rng, st, 1, 1, 3, d, chips);
            decide(s, chips, half, alone);
        }
        // A heavy chip's chance of a clean line, from the counted patterns.
        const int n = engine::ddr5::chip_bits(s.on_die);
        const std::vector<mpz_class> clean = engine::line_clean_alone_counts(s);
        const long double x = std::strtold(p.c_str(), nullptr);
        long double heavy = 0;
        long double heavy_clean = 0;
        for (int w = 3; w <= n; w++) {
            mpz_class all;
            mpz_bin_uiui(all.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(w));
            heavy += binomial(n, w, x);
            heavy_clean += binomial(n, w, x) * static_cast<long double>(clean[static_cast<std::size_t>(w)].get_d()) /
                           (2 * static_cast<long double>(all.get_d()));
        }
        for (int lr = 0; lr < 2; lr++) {
            for (int r = 0; r < 2; r++) {
                for (int o = 0; o < 4; o++) {
                    count_within_4_sigma(pair.n[lr][r][o], kLines,
                                         expected[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)]
                                                 [static_cast<std::size_t>(o)]
                                                     .get_d(),
                                         "two light chips " + what(p, on_die, lr, r, o));
                }
                EXPECT_EQ(alone.n[lr][r][static_cast<int>(Line::due)] + alone.n[lr][r][static_cast<int>(Line::sdc)], 0U);
                count_within_4_sigma(alone.n[lr][r][static_cast<int>(Line::clean)], kLines,
                                     static_cast<double>(heavy_clean / heavy),
                                     "a heavy chip alone " + what(p, on_die, lr, r, 0));
            }
        }
    }
}

// The estimate of a stratified point (the sum plus rest times the share of
// the remainder's lines, run as the trials run it) against lines drawn
// plainly, with the default matrix, a vendor's, and without the layer: each
// plain count within 4 standard deviations of the binomial with the
// estimate's rate, widened by the estimate's own.
TEST(Ddr5Strata, StratifiedPointsAgreeWithPlainlyDrawnLines)
{
    initialize_ecc();
    constexpr std::uint64_t kPlain = 150000;
    constexpr std::uint64_t kDrawn = 30000;
    // A vendor's matrix: the default's data columns in reverse order.
    engine::ddr5::Columns swapped = engine::ddr5::default_columns();
    std::reverse(swapped.begin(), swapped.begin() + 128);
    const struct {
        const char* p;
        bool on_die;
        const engine::ddr5::Columns& h;
    } points[] = {{"1e-3", true, engine::ddr5::default_columns()},  {"1e-2", true, engine::ddr5::default_columns()},
                  {"3e-3", true, swapped},                          {"1e-4", false, engine::ddr5::default_columns()},
                  {"1e-3", false, engine::ddr5::default_columns()}, {"1e-2", false, engine::ddr5::default_columns()}};
    std::uint64_t seed = 300;
    for (const auto& [p, on_die, h] : points) {
        engine::Scenario s = ddr5_ber_scenario(p, on_die);
        s.on_die.columns = h;
        ASSERT_TRUE(engine::line_stratified(s)) << p;
        s.draw_rest = true;  // as the front ends mark it
        const engine::BerRates& rates = *engine::line_ber_rates(s);
        const engine::PointCounts drawn = engine::run_line_chunk(seed++, s, 0, kDrawn);
        pcg32_rng rng;
        pcg32_srandom_r(&rng, seed++, 5);
        unsigned char order[kChips];
        for (int c = 0; c < kChips; c++) {
            order[c] = static_cast<unsigned char>(c);
        }
        Counts plain;
        for (std::uint64_t i = 0; i < kPlain; i++) {
            ChipError chips[kChips];
            const int half = engine::draw_line(&rng, s, order, chips);
            decide(s, chips, half, plain);
        }
        const double rest = rates.rest.get_d();
        for (int lr = 0; lr < 2; lr++) {
            for (int r = 0; r < 2; r++) {
                const engine::Tally& t = lr == 0 ? drawn.rule[r] : drawn.one_chip[r];
                const std::uint64_t counts[] = {t.clean, t.dce, t.due, t.dme};
                for (int o = 0; o < 4; o++) {
                    const double share = static_cast<double>(counts[o]) / kDrawn;
                    const double estimate =
                        rates.sum[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)][static_cast<std::size_t>(o)]
                            .get_d() +
                        rest * share;
                    const double sd_estimate = rest * std::sqrt(share * (1 - share) / kDrawn);
                    const double sd_plain = std::sqrt(estimate * (1 - estimate) / kPlain);
                    const double rate = static_cast<double>(plain.n[lr][r][o]) / kPlain;
                    EXPECT_LE(std::abs(rate - estimate), 4 * std::hypot(sd_estimate, sd_plain) + 1e-12)
                        << what(p, on_die, lr, r, o) << ": plain " << rate << ", stratified " << estimate;
                }
            }
        }
    }
}

}  // namespace
